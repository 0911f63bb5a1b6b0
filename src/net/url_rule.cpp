#include "net/url_rule.hpp"

#include <cstdint>
#include <utility>


#include <re2/re2.h>
#include <re2/set.h>

#include "util/base64.hpp"
#include "util/text.hpp"

namespace tansel::net {

namespace {

// Room for two rules on each of the 61 ports and for the texts replaced since;
// the bytes bound keeps a few very long patterns from holding hundreds of MB
// (RE2's program and DFA grow with the pattern).
constexpr std::size_t kStoredRuleEntries = 256;
constexpr std::size_t kStoredRuleBytes = 16 * 1024 * 1024;

// Room for the largest lists: RE2's default budget (8 MiB) holds a few
// thousand short patterns; a set that still does not fit is matched one by one.
constexpr std::int64_t kSetMemory = 64 << 20;

// Past this a pattern is compiled alone: a set's automaton for it grows with
// the square of its length.
constexpr std::size_t kSetPatternBytes = 512;

RE2::Options AloneOptions(bool plain_text) {
  RE2::Options options;
  // A pattern that is not an expression is still a valid rule (plain text):
  // nothing to report.
  options.set_log_errors(false);
  if (plain_text) {
    // Bytes as typed, whatever their encoding.
    options.set_literal(true);
    options.set_encoding(RE2::Options::EncodingLatin1);
  }
  return options;
}

std::unique_ptr<RE2::Set> NewSet(bool plain_text) {
  RE2::Options options = AloneOptions(plain_text);
  options.set_max_mem(kSetMemory);
  return std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
}

}  // namespace

struct CompiledUrlPattern::Sets {
  std::unique_ptr<RE2::Set> expressions;
  std::unique_ptr<RE2::Set> texts;
  std::vector<std::unique_ptr<const RE2>> alone;
};

CompiledUrlPattern::CompiledUrlPattern(std::string pattern)
    : CompiledUrlPattern(std::vector<std::string>{std::move(pattern)}) {}

CompiledUrlPattern::CompiledUrlPattern(std::vector<std::string> patterns) {
  auto expressions = NewSet(false);
  auto texts = NewSet(true);
  int expression_count = 0;
  int text_count = 0;
  sets_ = std::make_unique<Sets>();
  for (auto& pattern : patterns) {
    if (pattern.empty()) {
      has_empty_ = true;
      continue;
    }
    if (pattern.size() > kSetPatternBytes) {
      auto re = std::make_unique<const RE2>(pattern, AloneOptions(false));
      if (!re->ok()) re = std::make_unique<const RE2>(pattern, AloneOptions(true));
      if (re->ok()) {
        sets_->alone.push_back(std::move(re));
      } else {
        one_by_one_ = true;
      }
    } else if (expressions->Add(pattern, nullptr) >= 0) {
      ++expression_count;
    } else if (texts->Add(pattern, nullptr) >= 0) {
      ++text_count;
    } else {
      one_by_one_ = true;  // not even a literal (cannot happen): checked alone
    }
    pattern_bytes_ += pattern.size();
    patterns_.push_back(std::move(pattern));
  }
  if (expression_count > 0 && !one_by_one_) {
    if (expressions->Compile()) {
      sets_->expressions = std::move(expressions);
    } else {
      one_by_one_ = true;
    }
  }
  if (text_count > 0 && !one_by_one_) {
    if (texts->Compile()) {
      sets_->texts = std::move(texts);
    } else {
      one_by_one_ = true;
    }
  }
}

CompiledUrlPattern::~CompiledUrlPattern() = default;

bool CompiledUrlPattern::MatchesOneByOne(std::string_view url) const {
  const RE2::Options options = AloneOptions(false);
  const RE2::Options literal = AloneOptions(true);
  for (const auto& pattern : patterns_) {
    if (const RE2 re(pattern, options); re.ok()) {
      if (RE2::PartialMatch(url, re)) return true;
    } else if (const RE2 text(pattern, literal); text.ok()) {
      if (RE2::PartialMatch(url, text)) return true;
    } else if (url.find(pattern) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool CompiledUrlPattern::Matches(std::string_view url, EmptyPattern empty) const {
  if (has_empty_ && empty == EmptyPattern::kMatchesEverything) return true;
  if (one_by_one_) return MatchesOneByOne(url);
  for (const auto* set : {sets_->expressions.get(), sets_->texts.get()}) {
    if (!set) continue;
    RE2::Set::ErrorInfo error{RE2::Set::kNoError};
    if (set->Match(url, nullptr, &error)) return true;
    if (error.kind != RE2::Set::kNoError) return MatchesOneByOne(url);
  }
  for (const auto& re : sets_->alone) {
    if (RE2::PartialMatch(url, *re)) return true;
  }
  return false;
}

UrlRuleCache::UrlRuleCache(std::size_t max_entries, std::size_t max_pattern_bytes)
    : max_entries_(max_entries), max_pattern_bytes_(max_pattern_bytes) {}

std::size_t UrlRuleCache::Cost(const Entry& e) const { return e.stored.size() + e.compiled->PatternSize(); }

std::shared_ptr<const CompiledUrlPattern> UrlRuleCache::Get(std::string_view stored) {
  {
    const std::lock_guard lock(mutex_);
    if (const auto it = index_.find(stored); it != index_.end()) {
      recent_.splice(recent_.begin(), recent_, it->second);
      return it->second->compiled;
    }
  }
  // Compiling a long pattern takes milliseconds: the other threads keep
  // looking up meanwhile. Two threads may compile the same text; one keeps it.
  std::vector<std::string> patterns;
  for (std::size_t start = 0;;) {
    const std::size_t end = stored.find('\n', start);
    patterns.push_back(util::Base64DecodePrefix(stored.substr(start, end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto compiled = std::make_shared<const CompiledUrlPattern>(std::move(patterns));
  const std::lock_guard lock(mutex_);
  ++compilations_;
  if (const auto it = index_.find(stored); it != index_.end()) return it->second->compiled;
  recent_.push_front(Entry{std::string(stored), compiled});
  index_.emplace(recent_.front().stored, recent_.begin());
  bytes_ += Cost(recent_.front());
  while (recent_.size() > 1 && (recent_.size() > max_entries_ || bytes_ > max_pattern_bytes_)) {
    bytes_ -= Cost(recent_.back());
    index_.erase(recent_.back().stored);
    recent_.pop_back();
  }
  return compiled;
}

std::size_t UrlRuleCache::Size() const {
  const std::lock_guard lock(mutex_);
  return recent_.size();
}

std::size_t UrlRuleCache::Compilations() const {
  const std::lock_guard lock(mutex_);
  return compilations_;
}

UrlRuleCache& StoredUrlRules() {
  static UrlRuleCache cache(kStoredRuleEntries, kStoredRuleBytes);
  return cache;
}

bool UrlPatternMatches(std::string_view pattern, std::string_view url, EmptyPattern empty) {
  return CompiledUrlPattern(std::string(pattern)).Matches(url, empty);
}

std::string StoredUrlRuleListKey(const std::vector<std::string_view>& base64Patterns) {
  std::size_t size = base64Patterns.size();
  for (const auto stored : base64Patterns) size += stored.size();
  std::string key;
  key.reserve(size);
  for (std::size_t i = 0; i < base64Patterns.size(); ++i) {
    if (i > 0) key += '\n';
    key.append(base64Patterns[i]);
  }
  return key;
}

bool StoredUrlRuleListMatches(std::string_view key, std::string_view url) {
  return StoredUrlRules().Get(key)->Matches(url, EmptyPattern::kMatchesEverything);
}

bool StoredUrlRuleMatches(std::string_view base64Pattern, std::string_view url) {
  return StoredUrlRules().Get(base64Pattern)->Matches(url, EmptyPattern::kMatchesEverything);
}

void PrepareStoredUrlRule(std::string_view base64Pattern) { StoredUrlRules().Get(base64Pattern); }

bool IsUrlActionType(std::string_view actionType) { return util::EqualsIgnoreCase(actionType, "url"); }

}  // namespace tansel::net

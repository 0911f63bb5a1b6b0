#include "net/url_rule.hpp"

#include <utility>

#include <re2/re2.h>

#include <boost/beast/core/string.hpp>

#include "util/base64.hpp"

namespace tansel::net {

namespace {

// Room for two rules on each of the 61 ports and for the texts replaced since;
// the bytes bound keeps a few very long patterns from holding hundreds of MB
// (RE2's program and DFA grow with the pattern).
constexpr std::size_t kStoredRuleEntries = 256;
constexpr std::size_t kStoredRuleBytes = 16 * 1024 * 1024;

}  // namespace

CompiledUrlPattern::CompiledUrlPattern(std::string pattern) : pattern_(std::move(pattern)) {
  if (pattern_.empty()) return;
  RE2::Options options;
  // A pattern that is not an expression is still a valid rule (plain text):
  // nothing to report.
  options.set_log_errors(false);
  auto re = std::make_unique<const RE2>(pattern_, options);
  if (re->ok()) re_ = std::move(re);
}

CompiledUrlPattern::~CompiledUrlPattern() = default;

bool CompiledUrlPattern::Matches(std::string_view url, EmptyPattern empty) const {
  if (pattern_.empty()) return empty == EmptyPattern::kMatchesEverything;
  if (re_) return RE2::PartialMatch(url, *re_);
  return url.find(pattern_) != std::string_view::npos;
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
  auto compiled = std::make_shared<const CompiledUrlPattern>(util::Base64DecodePrefix(stored));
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

bool StoredUrlRuleMatches(std::string_view base64Pattern, std::string_view url) {
  return StoredUrlRules().Get(base64Pattern)->Matches(url, EmptyPattern::kMatchesEverything);
}

void PrepareStoredUrlRule(std::string_view base64Pattern) { StoredUrlRules().Get(base64Pattern); }

bool IsUrlActionType(std::string_view actionType) { return boost::beast::iequals(actionType, "url"); }

}  // namespace tansel::net

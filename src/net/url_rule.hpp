#pragma once
// The URL rule's matcher, shared by the engine's access check and the port
// test: a pattern in RE2 syntax searched anywhere in the URL, or, when it does
// not compile, the pattern as plain text. A stored rule is compiled once, when
// it is set or loaded or at its first use, and kept in a cache keyed by its
// stored text, so a connection never pays for a compilation and a rule changed
// through the API (a new text) applies to the next check.
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <vector>

namespace tansel::net {

// The longest pattern the API stores (in bytes, as typed): a longer one costs
// tens of milliseconds to compile and megabytes to hold.
inline constexpr std::size_t kMaxUrlPatternBytes = 64 * 1024;

// What an empty pattern means differs by caller. A stored rule with an empty
// pattern matches the empty text and so every URL: the engine refuses every
// connection of the port. A port test sent without a pattern has no rule to
// apply: it matches nothing.
enum class EmptyPattern { kMatchesEverything, kMatchesNothing };

// One pattern, or a port's list of them matching when any one does, compiled:
// each pattern as an expression when it is one, else as plain text (an RE2
// literal). Both kinds run as RE2 automata, so a check costs time linear in
// the URL whatever the patterns. Short patterns share one set each of
// expressions and of texts, so one pass over the URL checks thousands; a long
// one (a set has none of RE2's literal shortcuts) stands alone.
// Immutable once built, so threads share it without a lock.
class CompiledUrlPattern {
 public:
  explicit CompiledUrlPattern(std::string pattern);
  explicit CompiledUrlPattern(std::vector<std::string> patterns);
  ~CompiledUrlPattern();
  CompiledUrlPattern(const CompiledUrlPattern&) = delete;
  CompiledUrlPattern& operator=(const CompiledUrlPattern&) = delete;

  // An empty pattern, alone or in a list, means what `empty` says.
  bool Matches(std::string_view url, EmptyPattern empty) const;
  std::size_t PatternSize() const { return pattern_bytes_; }

 private:
  // The patterns one by one, when a set cannot be compiled or run (RE2 ran
  // out of its memory budget): slower, never wrong.
  bool MatchesOneByOne(std::string_view url) const;

  // The short expressions and plain texts (each set null when there is
  // none), and the long patterns one by one.
  struct Sets;

  std::vector<std::string> patterns_;  // the non-empty ones, as typed
  std::size_t pattern_bytes_ = 0;
  bool has_empty_ = false;
  std::unique_ptr<Sets> sets_;
  bool one_by_one_ = false;
};

// Compiled stored rules keyed by their stored (Base64) text, shared by the
// engine's threads: one lock, held only to look up and to insert (a pattern
// is compiled outside it). Bounded by the number of entries and the bytes of
// their patterns; the entry used least recently goes first, and the newest
// entry always stays.
class UrlRuleCache {
 public:
  UrlRuleCache(std::size_t max_entries, std::size_t max_pattern_bytes);

  std::shared_ptr<const CompiledUrlPattern> Get(std::string_view stored);
  std::size_t Size() const;
  // How many patterns were compiled so far (a check that nothing compiles twice).
  std::size_t Compilations() const;

 private:
  struct Entry {
    std::string stored;
    std::shared_ptr<const CompiledUrlPattern> compiled;
  };
  std::size_t Cost(const Entry& e) const;

  const std::size_t max_entries_;
  const std::size_t max_pattern_bytes_;
  mutable std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::map<std::string_view, std::list<Entry>::iterator, std::less<>> index_;  // keys point into recent_
  std::size_t bytes_ = 0;
  std::size_t compilations_ = 0;
};

// The process's cache of stored rules.
UrlRuleCache& StoredUrlRules();

// Whether `pattern` occurs in `url`, as an expression or, failing that, as
// text. Compiles afresh: for one-off checks such as the port test.
bool UrlPatternMatches(std::string_view pattern, std::string_view url, EmptyPattern empty);

// A rule as the configuration stores it: the pattern in standard Base64, used
// as far as it decodes. An empty pattern matches everything. Compiled through
// StoredUrlRules.
bool StoredUrlRuleMatches(std::string_view base64Pattern, std::string_view url);

// Compiles a stored rule into StoredUrlRules ahead of its first use.
void PrepareStoredUrlRule(std::string_view base64Pattern);

// A list of stored rules as one key of StoredUrlRules: the stored texts
// joined by line feeds (which Base64 never holds). A list of one is that
// rule's own stored text.
std::string StoredUrlRuleListKey(const std::vector<std::string_view>& base64Patterns);

// Whether any rule of the list (a StoredUrlRuleListKey) matches `url`; an
// empty pattern in it matches everything. Compiled once per list through
// StoredUrlRules, so a port with thousands of rules costs one pass over the
// URL per connection.
bool StoredUrlRuleListMatches(std::string_view key, std::string_view url);

// Whether a rule's action type names the URL rule ("url" in any letter case).
bool IsUrlActionType(std::string_view actionType);

}  // namespace tansel::net

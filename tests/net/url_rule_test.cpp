#include "net/url_rule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "util/base64.hpp"
#include "util/json_read.hpp"

namespace tansel::net {
namespace {

struct PatternCase {
  const char* name;
  std::string pattern;
  std::string url;
  EmptyPattern empty;
  bool matches;
};

constexpr auto kEverything = EmptyPattern::kMatchesEverything;
constexpr auto kNothing = EmptyPattern::kMatchesNothing;

class UrlPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(UrlPatternTest, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(UrlPatternMatches(c.pattern, c.url, c.empty), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlPatternTest,
    ::testing::Values(
        PatternCase{"RegexAnywhere", "ads\\.", "http://x.ads.example/", kNothing, true},
        PatternCase{"RegexNeedsTheDot", "ads\\.", "http://adsexample/", kNothing, false},
        PatternCase{"DotIsAnyCharacter", "a.s", "http://x/abs", kNothing, true},
        PatternCase{"AnchorsAreHonoured", "^ads", "http://ads/", kNothing, false},
        PatternCase{"InvalidRegexIsPlainText", "[", "http://x/[y", kNothing, true},
        PatternCase{"InvalidRegexPlainTextMisses", "(", "http://x/y", kNothing, false},
        PatternCase{"StarMatchesTheEmptyUrl", "a*", "", kNothing, true},
        PatternCase{"EmptyForTheEngineMatchesAll", "", "", kEverything, true},
        PatternCase{"EmptyForTheEngineMatchesAnyUrl", "", "http://x/", kEverything, true},
        PatternCase{"EmptyForThePortTestMatchesNone", "", "http://x/", kNothing, false},
        PatternCase{"EmptyForThePortTestNotEvenEmptyUrl", "", "", kNothing, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The web page checks URLs against a rule with its own matcher; this table
// is the one both must agree on (the page's browser test reads it too).
TEST(UrlPatternTest, AgreesWithTheTableThePageChecks) {
  const auto text = util::ReadWholeFile(std::string(TANSEL_SOURCE_DIR) + "/tests/net/url_rule_cases.json");
  ASSERT_TRUE(text);
  const auto cases = util::ParseJson(*text);
  ASSERT_TRUE(cases && cases->is_array());
  ASSERT_GT(cases->as_array().size(), 0u);
  for (const auto& c : cases->as_array()) {
    const auto& o = c.as_object();
    const std::string pattern(o.at("pattern").as_string());
    const std::string url(o.at("url").as_string());
    EXPECT_EQ(UrlPatternMatches(pattern, url, kEverything), o.at("match").as_bool())
        << "pattern " << pattern << " url " << url;
  }
}

TEST(StoredUrlRuleTest, DecodesBase64BeforeMatching) {
  EXPECT_TRUE(StoredUrlRuleMatches("YWRzXC4=", "http://x.ads.example/"));  // ads\.
  EXPECT_FALSE(StoredUrlRuleMatches("YWRzXC4=", "http://adsexample/"));
  EXPECT_TRUE(StoredUrlRuleMatches("eHl6", "http://xyz/"));               // xyz
  EXPECT_FALSE(StoredUrlRuleMatches("eHl6", "http://eHl6/"));              // the stored text itself is no pattern
  EXPECT_TRUE(StoredUrlRuleMatches("YWRz!!!!", "http://ads/"));           // used as far as it decodes
  EXPECT_TRUE(StoredUrlRuleMatches("KA==", "http://a/(x"));               // a lone "(": plain text
  EXPECT_TRUE(StoredUrlRuleMatches("", ""));                              // empty: refuses everything
  EXPECT_TRUE(StoredUrlRuleMatches("!!!!", "http://x/"));                 // nothing decodes: empty
}

// A rule costs one compilation, however many connections meet it: a long
// pattern took tens of milliseconds on the engine's thread for each request.
TEST(StoredUrlRuleTest, CompiledOncePerStoredText) {
  const std::string stored = util::Base64Encode("compiled-once-" + std::string(20000, 'x'));
  const std::size_t before = StoredUrlRules().Compilations();
  PrepareStoredUrlRule(stored);
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(StoredUrlRuleMatches(stored, "http://compiled-once/"));
  EXPECT_TRUE(StoredUrlRuleMatches(stored, "http://a/compiled-once-" + std::string(20000, 'x')));
  EXPECT_EQ(StoredUrlRules().Compilations() - before, 1u);
  // A changed rule is a new text: compiled once more, applied at once.
  EXPECT_TRUE(StoredUrlRuleMatches(util::Base64Encode("changed\\.rule"), "http://changed.rule/"));
  EXPECT_EQ(StoredUrlRules().Compilations() - before, 2u);
}

// A port's list matches when any of its patterns does, whatever mix of
// expressions, plain texts (invalid expressions, bytes that are no UTF-8),
// long patterns and empty ones it holds.
struct ListCase {
  const char* name;
  std::vector<std::string> patterns;
  std::string url;
  bool matches;
};

class UrlRuleListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(UrlRuleListTest, MatchesWhenAnyPatternDoes) {
  const auto& c = GetParam();
  std::vector<std::string> stored;
  for (const auto& p : c.patterns) stored.push_back(util::Base64Encode(p));
  const std::vector<std::string_view> views(stored.begin(), stored.end());
  EXPECT_EQ(StoredUrlRuleListMatches(StoredUrlRuleListKey(views), c.url), c.matches);
  // The same as the patterns one by one.
  bool any = false;
  for (const auto& s : stored) any = any || StoredUrlRuleMatches(s, c.url);
  EXPECT_EQ(any, c.matches);
}

const std::string kLong = "long-" + std::string(2000, 'q') + "\\.end";

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlRuleListTest,
    ::testing::Values(
        ListCase{"NoneMatches", {"ads\\.", "(", "^https"}, "http://x/y", false},
        ListCase{"LaterExpression", {"zz", "ads\\.", "^x"}, "http://ads.example/", true},
        ListCase{"PlainTextAmongExpressions", {"zz", "(", "a.b"}, "http://a/(", true},
        ListCase{"PlainTextIsNoExpression", {"x(", "zz"}, "http://xx/", false},
        ListCase{"NonUtf8Bytes", {"zz", "\xff\xfe("}, "http://a/\xff\xfe(", true},
        ListCase{"AnchorKeptInAList", {"^ads", "zz"}, "http://ads/", false},
        ListCase{"LongPatternAlone", {"zz", kLong}, "http://a/long-" + std::string(2000, 'q') + ".end", true},
        ListCase{"LongPatternMisses", {"zz", kLong}, "http://a/long-qq.end", false},
        ListCase{"EmptyPatternRefusesAll", {"zz", ""}, "http://x/", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Ten thousand rules are one compilation and one pass over the URL.
TEST(UrlRuleListTest, TenThousandRulesCompileOnce) {
  std::vector<std::string> stored;
  for (int i = 0; i < 10000; ++i) {
    stored.push_back(util::Base64Encode(i % 2 ? "blocked" + std::to_string(i) + "\\.example/ad[0-9]+"
                                              : "(plain" + std::to_string(i)));
  }
  const std::vector<std::string_view> views(stored.begin(), stored.end());
  const std::string key = StoredUrlRuleListKey(views);
  const std::size_t before = StoredUrlRules().Compilations();
  EXPECT_FALSE(StoredUrlRuleListMatches(key, "https://www.example.org/page"));
  EXPECT_TRUE(StoredUrlRuleListMatches(key, "https://blocked9999.example/ad77"));
  EXPECT_TRUE(StoredUrlRuleListMatches(key, "https://x/(plain4242"));
  EXPECT_FALSE(StoredUrlRuleListMatches(key, "https://blocked9998.example/ad77"));
  EXPECT_EQ(StoredUrlRules().Compilations() - before, 1u);
}

TEST(UrlRuleCacheTest, KeepsTheRecentlyUsedWithinItsBounds) {
  UrlRuleCache cache(2, 1 << 20);
  const auto a = cache.Get("YQ==");  // a
  const auto b = cache.Get("Yg==");  // b
  EXPECT_EQ(cache.Get("YQ=="), a);   // a used again: b is now the oldest
  const auto c = cache.Get("Yw==");  // c
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(cache.Compilations(), 3u);
  EXPECT_EQ(cache.Get("YQ=="), a);
  EXPECT_EQ(cache.Get("Yw=="), c);
  EXPECT_EQ(cache.Compilations(), 3u);
  EXPECT_NE(cache.Get("Yg=="), b);  // b went and is compiled again
  EXPECT_EQ(cache.Compilations(), 4u);
  EXPECT_TRUE(cache.Get("Yg==")->Matches("xbx", EmptyPattern::kMatchesEverything));
}

TEST(UrlRuleCacheTest, BoundedByPatternBytesKeepingTheNewest) {
  // Each entry costs its stored text plus its pattern: 4 + 1 bytes here.
  UrlRuleCache cache(100, 12);
  cache.Get("YQ==");
  cache.Get("Yg==");
  EXPECT_EQ(cache.Size(), 2u);
  cache.Get("Yw==");
  EXPECT_EQ(cache.Size(), 2u);
  // One entry above the bound alone still stays: the rule in use.
  const std::string big = util::Base64Encode(std::string(40, 'z'));
  const auto kept = cache.Get(big);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.Get(big), kept);
}

// The engine's threads share the cache while entries come and go.
TEST(UrlRuleCacheTest, SharedAcrossThreads) {
  UrlRuleCache cache(3, 1 << 20);
  std::vector<std::string> stored;
  for (char c = 'a'; c < 'i'; ++c) stored.push_back(util::Base64Encode(std::string(1, c) + "\\d"));
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::size_t k = static_cast<std::size_t>(i * (t + 1)) % stored.size();
        const std::string hit = std::string(1, static_cast<char>('a' + k)) + "7";
        if (!cache.Get(stored[k])->Matches(hit, EmptyPattern::kMatchesEverything)) ++wrong[t];
        if (cache.Get(stored[k])->Matches("zz", EmptyPattern::kMatchesEverything)) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << t;
  EXPECT_LE(cache.Size(), 3u);
}

TEST(UrlActionTypeTest, AnyLetterCase) {
  for (const char* type : {"url", "URL", "Url", "uRl"}) EXPECT_TRUE(IsUrlActionType(type)) << type;
  for (const char* type : {"", "ur", "urls", "domain", " url"}) EXPECT_FALSE(IsUrlActionType(type)) << type;
}

}  // namespace
}  // namespace tansel::net

#include "net/url_rule.hpp"

#include <gtest/gtest.h>

#include <string>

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

TEST(UrlActionTypeTest, AnyLetterCase) {
  for (const char* type : {"url", "URL", "Url", "uRl"}) EXPECT_TRUE(IsUrlActionType(type)) << type;
  for (const char* type : {"", "ur", "urls", "domain", " url"}) EXPECT_FALSE(IsUrlActionType(type)) << type;
}

}  // namespace
}  // namespace tansel::net

/*
 * Exercises the general helpers: strict integer parsing that yields 0 on any stray character or
 * overflow, HTML entity unescaping, exact list membership, the code-to-layout table of GetTimeStr,
 * and version-4 UUIDs. The time tests run under a fixture that pins TZ to UTC and restores the
 * caller's value afterwards, so expected strings do not depend on the host zone.
 */
#include "util/helpers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "util/uuid.hpp"

namespace tansel::util {
namespace {

TEST(StoITest, AcceptsOnlySignAndDigits) {
  // Each pair is an input and its expected value. One past INT64_MAX gives 0 rather than a clamped
  // or wrapped number, and a lone or doubled sign also gives 0.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},     {"42", 42},  {"-7", -7}, {"+7", 7},  {"12a", 0}, {" 12", 0},
      {"", 0},      {"-", 0},    {"+", 0},   {"1.5", 0}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},   {"9223372036854775808", 0}, {"--1", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(StoI(text), value) << text;
}

TEST(HtmlEsTest, UnescapesSixReferencesAmpLast) {
  EXPECT_EQ(HtmlEs("&lt;b&gt;Tom&#x27;s&lt;/b&gt;"), "<b>Tom's</b>");
  EXPECT_EQ(HtmlEs("&quot;&#x60;&amp;"), "\"`&");
  // The result is "&lt;" and not "<" because &amp; is replaced after the other references, so its
  // output is never unescaped a second time.
  EXPECT_EQ(HtmlEs("&amp;lt;"), "&lt;");
}

TEST(ListHelpersTest, ExactMembership) {
  EXPECT_FALSE(InArrayString("a", {}));
  EXPECT_TRUE(InArrayString("get", {"x", "get"}));
  // Comparison is exact, so a difference only in letter case means not found.
  EXPECT_FALSE(InArrar("GET", {"get"}));
  EXPECT_TRUE(InArrayInt(3, {1, 3}));
  EXPECT_EQ(Mif(true, "y", "n"), "y");
  EXPECT_EQ(Mif(false, "y", "n"), "n");
}

class TimeFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    // had_ tells an unset TZ apart from one set to an empty string, so TearDown can unset it
    // instead of leaving an empty TZ behind.
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ; without it, conversions may keep the zone read earlier.
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(TimeFormatTest, EveryCodeOfTheTable) {
  const std::int64_t t = 1738310709;  // 2025-01-31 08:05:09 UTC
  const std::pair<const char*, const char*> cases[] = {
      {"Y-m-d", "2025-01-31"},
      {"Ymd", "20250131"},
      {"Y-m-d H:i", "2025-01-31 08:05"},
      {"Y-m-d H:i:s", "2025-01-31 08:05:09"},
      {"Y/m/d", "2025/01/31"},
      {"Y-m", "2025-01"},
      {"Ym", "202501"},
      {"m/d", "01/31"},
      {"m.d", "01.31"},
      {"m-d H:i", "01-31 08:05"},
      {"YmdH", "2025013108"},
      {"\xE5\xB9\xB4\xE6\x9C\x88\xE6\x97\xA5", "2025\xE5\xB9\xB4" "01\xE6\x9C\x88" "31\xE6\x97\xA5"},
      {"Y-m-d H:i:s MST", "2025-01-31 08:05:09 UTC"},
      {"whatever", "20250131080509"},
  };
  // A code missing from the table, such as "whatever", falls back to the 14-digit YmdHis layout.
  for (const auto& [code, expected] : cases) EXPECT_EQ(GetTimeStr(t, code), expected) << code;
}

TEST_F(TimeFormatTest, NonPositiveStampMeansNow) {
  const std::string today = GetTimeStr(GetNowInt(), "Ymd");
  EXPECT_EQ(GetTimeStr(0, "Ymd"), today);
  EXPECT_EQ(GetTimeStr(-5, "Ymd"), today);
  // Fourteen characters is that same fallback layout, applied to the current time.
  EXPECT_EQ(GetTimeStr(0, "?").size(), 14u);
  EXPECT_TRUE(std::regex_match(TimesZt(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")));
}

TEST(UuidTest, VersionFourCanonicalAndUnique) {
  std::set<std::string> seen;
  // The fixed 4 is the version digit, and [89ab] holds the variant bits of a version-4 UUID.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 200; ++i) {
    const auto id = GetUuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    // insert reports false for a repeat, so any duplicate among the 200 ids fails the test.
    EXPECT_TRUE(seen.insert(id).second);
  }
}

}  // namespace
}  // namespace tansel::util

/*
 * Checks how an IP-information reply is parsed into address, country, city and organisation, and
 * how the country a port record asks for is normalised and compared with the reported one.
 * ParseIpInfo returns nothing and puts a reason in its out-text when the reply has no ip or is not
 * a JSON object. For each accepted reply here, the reason stays empty.
 */
#include "browser/exit_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tansel::browser {
namespace {

TEST(ExitCheckTest, ServiceAnswers) {
  // Each row pairs a reply body with the fields it should yield; a null ip means no result is
  // expected and why must hold the reason.
  struct Case {
    const char* body;
    const char* ip;
    const char* country;
    const char* city;
    const char* org;
    const char* why;
  };
  const Case cases[] = {
      {R"({"ip":"203.0.113.7","country":"US","city":"Austin","org":"AS64500 Example","region":"TX"})", "203.0.113.7",
       "US", "Austin", "AS64500 Example", ""},
      {R"({"ip":"203.0.113.7","country":"DE"})", "203.0.113.7", "DE", "", "", ""},
      // ip-api.com's spelling.
      {R"({"query":"198.51.100.2","countryCode":"FR","city":"Lyon","isp":"Fibre"})", "198.51.100.2", "FR", "Lyon",
       "Fibre", ""},
      {R"({"ip":"192.0.2.1","country_code":"VN","country":7})", "192.0.2.1", "VN", "", "", ""},
      {R"({"country":"US"})", nullptr, nullptr, nullptr, nullptr, "The IP-information answer has no ip"},
      {R"(<html>blocked</html>)", nullptr, nullptr, nullptr, nullptr, "The IP-information answer is not a JSON object"},
      {R"(["203.0.113.7"])", nullptr, nullptr, nullptr, nullptr, "The IP-information answer is not a JSON object"},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto info = ParseIpInfo(c.body, &why);
    EXPECT_EQ(why, c.why) << c.body;
    // ASSERT rather than EXPECT, since a presence mismatch ends the test before info could be
    // dereferenced; the remaining rows are then not checked.
    ASSERT_EQ(info.has_value(), c.ip != nullptr) << c.body;
    if (!info) continue;
    EXPECT_EQ(info->ip, c.ip);
    EXPECT_EQ(info->country, c.country);
    EXPECT_EQ(info->city, c.city);
    EXPECT_EQ(info->org, c.org);
  }
}

TEST(ExitCheckTest, ExpectedCountryAndMismatch) {
  config::ProxyLists record;
  // Blank input and Global in either letter case ask for no country; other values have their
  // surrounding spaces trimmed, so " us " becomes "us".
  const std::pair<const char*, const char*> expected[] = {{"", ""}, {"Global", ""}, {"global", ""}, {" us ", "us"}};
  for (const auto& [country, want] : expected) {
    record.country = country;
    EXPECT_EQ(ExpectedCountry(record), want) << country;
  }
  EXPECT_FALSE(CountryMismatch("", "US"));  // nothing asked for
  // The comparison ignores letter case, so us matches US.
  EXPECT_FALSE(CountryMismatch("us", "US"));
  EXPECT_TRUE(CountryMismatch("DE", "US"));
  EXPECT_TRUE(CountryMismatch("DE", ""));  // the service did not say: not what was asked for
}

}  // namespace
}  // namespace tansel::browser

/*
 * Checks the port-test helpers: putting an http scheme in front of a bare address, judging whether
 * a text is an http or https URL, matching block rules against a URL, and turning one probe
 * exchange into the JSON capture map and the summary record. Captures and records are compared as
 * serialized text, so key order is part of what is checked.
 */
#include "browser/port_test.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/serialize.hpp>

namespace tansel::browser {
namespace {

TEST(PortTestUrlTest, SchemeAndValidity) {
  EXPECT_EQ(WithScheme("192.0.2.10/x"), "http://192.0.2.10/x");
  // Here the http in the path stops a scheme from being added, and the result is then not accepted
  // as a URL.
  EXPECT_EQ(WithScheme("192.0.2.10/http"), "192.0.2.10/http");
  EXPECT_TRUE(isValidURL("http://192.0.2.10/x"));
  EXPECT_TRUE(isValidURL("HTTPS://example.test"));
  EXPECT_FALSE(isValidURL("192.0.2.10/http"));
  // Only http and https schemes pass, in any letter case, and a scheme with nothing after it
  // fails.
  EXPECT_FALSE(isValidURL("ftp://example.test/http"));
  EXPECT_FALSE(isValidURL("http://"));
}

TEST(PortTestRuleTest, RegexOrPlainText) {
  EXPECT_TRUE(RuleMatches("URL", "ads", "http://x/ads/1"));
  // The trigger name ignores letter case, and the rule text is tried as a regular expression, so
  // a.s matches abs.
  EXPECT_TRUE(RuleMatches("url", "a.s", "http://x/abs"));
  EXPECT_TRUE(RuleMatches("url", "[", "http://x/[y"));  // not an expression: plain text
  EXPECT_FALSE(RuleMatches("url", "[", "http://x/y"));
  // An empty rule does not match, and a trigger other than url, such as host, matches nothing.
  EXPECT_FALSE(RuleMatches("url", "", "http://x/"));
  EXPECT_FALSE(RuleMatches("host", "x", "http://x/"));
}

// A fetch as the probe reports it, turned into the capture map.
TEST(PortTestCaptureTest, FetchedExchange) {
  ProbeExchange ex;
  ex.status_line = "HTTP/1.1 404 Not Found";
  ex.code = 404;
  ex.request_headers = {{"Host", "192.0.2.10:8080"}, {"Accept", "*/*"}, {"X-Twice", "a"}, {"X-Twice", "b"}};
  ex.response_headers = {{"Set-Cookie", "one=1"}, {"Set-Cookie", "two=2"}, {"Host", "from-response"}};
  ex.body = "gone";
  const auto capture = FetchCapture("http://192.0.2.10:8080/x", ex);
  // The response Host replaces the request one, repeated request headers become lists, a repeated
  // response header keeps only its last value, the method is GET, and address and referrer policy
  // stay empty.
  EXPECT_EQ(boost::json::serialize(capture),
            R"({"Request URL":"http://192.0.2.10:8080/x","Status":"404 Not Found","Status Code":"404",)"
            R"("Host":"from-response","Request Method":"GET","Remote Address":"","Referrer Policy":"",)"
            R"("Accept":["*/*"],"X-Twice":["a","b"],"Set-Cookie":"two=2","Body":"gone"})");
}

TEST(PortTestCaptureTest, RuleMatchAndFetchRecords) {
  // A rule hit is reported as status 502 with body Rules match and a time of 0.
  const std::string rule = boost::json::serialize(RuleMatchRecord("http://h/ads"));
  EXPECT_NE(rule.find(R"("Status Code: 502")"), std::string::npos) << rule;
  EXPECT_NE(rule.find(R"("body":"Rules match")"), std::string::npos) << rule;
  EXPECT_NE(rule.find(R"("time":0)"), std::string::npos) << rule;

  ProbeExchange ex;
  ex.status_line = "HTTP/1.1 200 OK";
  ex.code = 200;
  // head_ms is what the record reports as its time.
  ex.head_ms = 37;
  const std::string fetched = boost::json::serialize(FetchRecord("http://h/", ex));
  EXPECT_NE(fetched.find(R"("Status Code: 200")"), std::string::npos) << fetched;
  EXPECT_NE(fetched.find(R"("time":37)"), std::string::npos) << fetched;
}

}  // namespace
}  // namespace tansel::browser

/*
 * Tests parseHTTPRequest, which turns captured bytes into a flat JSON object of fields, and
 * dealRequestMap, which sorts such an object into three titled groups of a detail record. The
 * parser cases are table-driven, and each gives the complete expected map, so an extra or a
 * missing key fails. The dealRequestMap tests read the groups back as unordered title sets through
 * GroupTitles. They check grouping, credential hiding, item keys, the exact empty record and how
 * non-string values are handled.
 */
#include "usage/capture.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/json_write.hpp"

namespace tansel::usage {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One table row: name becomes the gtest case suffix, data is the raw capture, and expected lists
// every field the result must hold.
struct ParseCase {
  const char* name;
  std::string data;
  Fields expected;  // the whole map, in any order
};

// Parameterised over ParseCase, and the instantiation's name generator reuses each row's name.
class ParseHttpRequest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHttpRequest, GivesExactlyTheseFields) {
  const auto& c = GetParam();
  const auto info = parseHTTPRequest(c.data);
  // The size check together with the per-key lookups proves exact equality, because any extra key
  // would raise the size.
  EXPECT_EQ(info.size(), c.expected.size()) << util::JsonCompact(info);
  for (const auto& [k, v] : c.expected) {
    const auto* got = info.if_contains(k);
    ASSERT_NE(got, nullptr) << "missing " << k << " in " << util::JsonCompact(info);
    // Every expected value is a string, so a field parsed as some other JSON type fails here
    // instead of comparing.
    ASSERT_TRUE(got->is_string());
    EXPECT_EQ(std::string(got->get_string()), v) << k;
  }
}

// Built with an explicit length, because a literal "\0" taken as a C string would give an empty
// string.
const std::string kNul("\0", 1);

// The cases pin down the parser's rules. A request line yields method, url and version, and words
// past the third are ignored. A status line yields Status, Status-Text (inner spacing kept) and
// their join, Status Code. Header names keep trailing spaces, values are trimmed and split at the
// first colon, and the last repeat wins. Any spelling of Host also sets a lowercase host key. The
// head ends at a blank line or at the end of data. NUL bytes are dropped from the body, and input
// with no line feed or an empty first line gives an empty map.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHttpRequest,
    ::testing::Values(
        ParseCase{"RequestWithHostAndBody",
                  "GET /a HTTP/1.1\r\nHost: 203.0.113.5\r\nUser-Agent: t\r\n\r\nx=1",
                  {{"Request Method", "GET"},
                   {"Request Url", "/a"},
                   {"httpVersion", "HTTP/1.1"},
                   {"Host", "203.0.113.5"},
                   {"host", "203.0.113.5"},
                   {"User-Agent", "t"},
                   {"Body", "x=1"}}},
        ParseCase{"ConnectLine",
                  "CONNECT 203.0.113.5:443 HTTP/1.1\r\n\r\n",
                  {{"Request Method", "CONNECT"},
                   {"Request Url", "203.0.113.5:443"},
                   {"httpVersion", "HTTP/1.1"},
                   {"Body", ""}}},
        ParseCase{"OneWordRequestLineExtraWordsIgnored",
                  "GET\nX: y z w\n\n",
                  {{"Request Method", "GET"}, {"Request Url", ""}, {"httpVersion", ""}, {"X", "y z w"}, {"Body", ""}}},
        ParseCase{"FourWordsRequestLine",
                  "GET /b HTTP/1.0 extra\n\n",
                  {{"Request Method", "GET"}, {"Request Url", "/b"}, {"httpVersion", "HTTP/1.0"}, {"Body", ""}}},
        ParseCase{"StatusLine",
                  "HTTP/1.1 200 OK\r\nServer: s\r\n\r\nhello",
                  {{"httpVersion", "HTTP/1.1"},
                   {"Status", "200"},
                   {"Status-Text", "OK"},
                   {"Status Code", "200 OK"},
                   {"Server", "s"},
                   {"Body", "hello"}}},
        ParseCase{"ReasonPhraseKeepsInnerSpacing",
                  "  HTTP/1.1   404   Not  Found  \r\n\r\n",
                  {{"httpVersion", "HTTP/1.1"},
                   {"Status", "404"},
                   {"Status-Text", "Not  Found"},
                   {"Status Code", "404 Not  Found"},
                   {"Body", ""}}},
        ParseCase{"StatusWithoutReason",
                  "HTTP/1.1 204\r\n\r\n",
                  {{"httpVersion", "HTTP/1.1"}, {"Status", "204"}, {"Status-Text", ""}, {"Status Code", "204"},
                   {"Body", ""}}},
        ParseCase{"StatusWithoutCode",
                  "HTTP/1.1\r\n\r\n",
                  {{"httpVersion", "HTTP/1.1"}, {"Status", ""}, {"Status-Text", ""}, {"Status Code", ""},
                   {"Body", ""}}},
        ParseCase{"HeadEndsAtEndOfDataLastLineIsHeader",
                  "GET / HTTP/1.1\r\nA: 1\r\nB: 2",
                  {{"Request Method", "GET"}, {"Request Url", "/"}, {"httpVersion", "HTTP/1.1"}, {"A", "1"},
                   {"B", "2"}, {"Body", ""}}},
        ParseCase{"HeadEndsAfterCompleteLineWithoutBlankLine",
                  "GET / HTTP/1.1\r\nA: 1\r\n",
                  {{"Request Method", "GET"}, {"Request Url", "/"}, {"httpVersion", "HTTP/1.1"}, {"A", "1"},
                   {"Body", ""}}},
        ParseCase{"NameKeepsSpaceBeforeColonValueTrimmedSplitAtFirstColon",
                  "HTTP/1.1 200 OK\r\nServer : test\r\nLocation:  http://h:1/p  \r\n\r\n",
                  {{"httpVersion", "HTTP/1.1"}, {"Status", "200"}, {"Status-Text", "OK"}, {"Status Code", "200 OK"},
                   {"Server ", "test"}, {"Location", "http://h:1/p"}, {"Body", ""}}},
        ParseCase{"RepeatedHeaderKeepsLastValue",
                  "GET / HTTP/1.1\r\nX: 1\r\nX: 2\r\n\r\n",
                  {{"Request Method", "GET"}, {"Request Url", "/"}, {"httpVersion", "HTTP/1.1"}, {"X", "2"},
                   {"Body", ""}}},
        ParseCase{"LowercaseHostIsOneKey",
                  "GET / HTTP/1.1\r\nhost: h\r\nHOST: H2\r\n\r\n",
                  {{"Request Method", "GET"}, {"Request Url", "/"}, {"httpVersion", "HTTP/1.1"}, {"host", "H2"},
                   {"HOST", "H2"}, {"Body", ""}}},
        ParseCase{"BlankishAndColonlessLinesSkippedNotEnding",
                  "GET / HTTP/1.1\r\n  \t\r\nnocolon\r\nA: 1\r\n\r\nb",
                  {{"Request Method", "GET"}, {"Request Url", "/"}, {"httpVersion", "HTTP/1.1"}, {"A", "1"},
                   {"Body", "b"}}},
        ParseCase{"BareLineFeedEndsHeadAndNulBytesLeaveBody",
                  "HTTP/1.1 200 OK\nA: 1\n\nab" + kNul + "c" + kNul + kNul,
                  {{"httpVersion", "HTTP/1.1"}, {"Status", "200"}, {"Status-Text", "OK"}, {"Status Code", "200 OK"},
                   {"A", "1"}, {"Body", "abc"}}},
        ParseCase{"BodyKeepsLaterBlankLines",
                  "POST / HTTP/1.1\r\n\r\n\r\nx: y\r\n",
                  {{"Request Method", "POST"}, {"Request Url", "/"}, {"httpVersion", "HTTP/1.1"},
                   {"Body", "\r\nx: y\r\n"}}},
        ParseCase{"Socks5GreetingHasNoLineFeed", std::string("\x05\x01\x00", 3), {}},
        ParseCase{"EmptyData", "", {}},
        ParseCase{"FirstLineWithoutWord", "  \r\nA: 1\r\n\r\n", {}},
        ParseCase{"EmptyFirstLine", "\nA: 1\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The detail record's groups as "title" lists, for comparing without order.
std::vector<std::multiset<std::string>> GroupTitles(const boost::json::value& record) {
  std::vector<std::multiset<std::string>> out;
  // Groups are read in order, so indexes 0, 1 and 2 are General, Request Headers and Response
  // Headers, as the exact empty record below shows.
  for (const auto& g : record.at("headers").as_array()) {
    std::multiset<std::string> titles;
    // A multiset keeps duplicates, so a title that appears twice in one group also counts twice
    // here.
    for (const auto& c : g.at("children").as_array()) titles.insert(std::string(c.at("title").as_string()));
    out.push_back(titles);
  }
  return out;
}

TEST(DealRequestMap, SortsTheSpecExampleIntoGroups) {
  // Request-line fields go to General, request headers to group 2 and nothing to Response Headers,
  // while Body and time are copied to the top level.
  const auto info = parseHTTPRequest("GET /a HTTP/1.1\r\nHost: 203.0.113.5\r\nUser-Agent: t\r\n\r\nx=1");
  const auto record = dealRequestMap(info, 42);
  const auto groups = GroupTitles(record);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (std::multiset<std::string>{"Request Method: GET", "Request Url: /a"}));
  EXPECT_EQ(groups[1], (std::multiset<std::string>{"Host: 203.0.113.5", "host: 203.0.113.5", "User-Agent: t"}));
  EXPECT_TRUE(groups[2].empty());
  EXPECT_EQ(record.at("body"), "x=1");
  EXPECT_EQ(record.at("time"), 42);
}

TEST(DealRequestMap, StatusKeysAndSharedHeadersAndCallerKeys) {
  // For a response, Status Code and the caller-added Username land in General. Connection and
  // Content-Length appear in both header groups, and Status, Status-Text and Date only in the
  // response group. "Server " with its trailing space and Flows land in no group.
  boost::json::object info = parseHTTPRequest(
      "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 3\r\nServer : x\r\nDate: d\r\n\r\nabc");
  info["Username"] = "u1";
  info["Flows"] = 99;
  const auto groups = GroupTitles(dealRequestMap(info, 0));
  EXPECT_EQ(groups[0], (std::multiset<std::string>{"Status Code: 404 Not Found", "Username: u1"}));
  EXPECT_EQ(groups[1], (std::multiset<std::string>{"Connection: close", "Content-Length: 3"}));
  EXPECT_EQ(groups[2], (std::multiset<std::string>{"Status: 404", "Status-Text: Not Found", "Connection: close",
                                                   "Content-Length: 3", "Date: d"}));
}

TEST(DealRequestMap, HidesCredentialValuesOnly) {
  // The Authorization and cookie titles show [redacted] in place of their values, and the secret
  // text appears nowhere in the serialised record.
  boost::json::object info;
  info["Authorization"] = "Basic dTpw";
  info["cookie"] = "sid=secret";
  info["Accept"] = "*/*";
  const auto record = dealRequestMap(info, 1);
  EXPECT_EQ(GroupTitles(record)[1],
            (std::multiset<std::string>{"Authorization: [redacted]", "cookie: [redacted]", "Accept: */*"}));
  EXPECT_EQ(util::JsonCompact(record).find("secret"), std::string::npos);
  EXPECT_EQ(info.at("cookie"), "sid=secret");  // the capture map itself is unchanged
}

TEST(DealRequestMap, EmptyMapGivesExactRecord) {
  // The exact serialised form has ids 1 to 3, string keys "1" to "3", empty children, a null body
  // when Body is absent, and time copied even when it is negative.
  EXPECT_EQ(util::JsonCompact(dealRequestMap({}, -5)),
            R"({"body":null,"headers":[{"id":1,"title":"General","key":"1","children":[]},)"
            R"({"id":2,"title":"Request Headers","key":"2","children":[]},)"
            R"({"id":3,"title":"Response Headers","key":"3","children":[]}],"time":-5})");
}

TEST(DealRequestMap, ItemKeysNumberEachGroupFromOne) {
  // Item keys are "<group id>-<position>", counted per group. Here Accept, Connection and Host
  // make 2-1 to 2-3, and Connection and Server make 3-1 and 3-2.
  boost::json::object info;
  info["Request Url"] = "http://h/";
  info["Accept"] = "a";
  info["Connection"] = "keep-alive";
  info["Host"] = "h";
  info["Server"] = "s";
  const auto record = dealRequestMap(info, 0);
  const std::vector<std::vector<std::string>> want = {{"1-1"}, {"2-1", "2-2", "2-3"}, {"3-1", "3-2"}};
  const auto& headers = record.at("headers").as_array();
  for (size_t g = 0; g < 3; ++g) {
    std::vector<std::string> keys;
    for (const auto& c : headers[g].at("children").as_array()) keys.emplace_back(c.at("key").as_string());
    EXPECT_EQ(keys, want[g]);
  }
}

TEST(DealRequestMap, NonTextValuesDoNotFail) {
  // Arrays are joined with ", ", numbers print as digits, null prints as empty text, and a
  // non-string Body is copied unchanged.
  boost::json::object info;
  info["Accept-Encoding"] = boost::json::array{"gzip", "br"};
  info["Content-Length"] = 12;
  info["From"] = nullptr;
  info["Body"] = 7;
  const auto record = dealRequestMap(info, 0);
  EXPECT_EQ(GroupTitles(record)[1],
            (std::multiset<std::string>{"Accept-Encoding: gzip, br", "Content-Length: 12", "From: "}));
  EXPECT_EQ(record.at("body"), 7);
}

}  // namespace
}  // namespace tansel::usage

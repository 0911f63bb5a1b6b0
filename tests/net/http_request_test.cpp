/*
 * Table-driven tests for reading the head of a proxy request. ParseRequestHead is checked for the
 * method, host and URL it finds and the errors it names; ScanRequestHead and HeadLength are
 * checked for where a head ends, whatever split it arrives in. Smaller tests cover header lookup
 * and SubStr. Each cut test loops over every prefix of the input, so any byte position at which a
 * client's read may stop is exercised.
 */
#include "net/http_request.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tansel::net {
namespace {

struct HeadCase {
  const char* name;
  std::string head;
  std::string method;
  std::string host;
  std::string url;
  // Whether the parse asks for the client connection to be closed; most cases leave it open.
  bool closes = false;
};

class ParseRequestHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ParseRequestHeadTest, FindsMethodAndTarget) {
  const auto& c = GetParam();
  const auto parsed = ParseRequestHead(c.head);
  EXPECT_FALSE(parsed.error) << parsed.error.text;
  EXPECT_EQ(parsed.request.Method, c.method);
  EXPECT_EQ(parsed.request.Host, c.host);
  EXPECT_EQ(parsed.request.URL, c.url);
  EXPECT_EQ(parsed.close_client, c.closes);
  // HeadBuf keeps the whole input, including any bytes after the empty line.
  EXPECT_EQ(parsed.request.HeadBuf.size(), c.head.size());
}

// CONNECT without a port gets :443; other methods get :80. For an absolute URL the host comes from
// the URL, not the Host header. A bare IPv6 address is left without a port. In origin form the URL
// is built from the first Host header, trimmed and matched in any case. Without a Host header,
// Host is ":80" and the URL is empty. With bare line feeds the request line is parsed, but the
// Host header is not found.
INSTANTIATE_TEST_SUITE_P(
    Heads, ParseRequestHeadTest,
    ::testing::Values(
        HeadCase{"ConnectWithPort", "CONNECT 192.0.2.1:443 HTTP/1.1\r\n\r\n", "CONNECT", "192.0.2.1:443", ""},
        HeadCase{"LowerConnectGetsDefaultPort", "connect 192.0.2.1 HTTP/1.1\r\n\r\n", "CONNECT", "192.0.2.1:443",
                 ""},
        HeadCase{"ConnectBracketedIPv6", "CONNECT [::1] HTTP/1.1\r\n", "CONNECT", "[::1]:443", ""},
        HeadCase{"ConnectBracketedIPv6WithPort", "CONNECT [::1]:8443 HTTP/1.1\r\n", "CONNECT", "[::1]:8443", ""},
        HeadCase{"ConnectBareIPv6Unchanged", "CONNECT ::1 HTTP/1.1\r\n", "CONNECT", "::1", ""},
        HeadCase{"AbsoluteUrl", "GET http://192.0.2.1/a HTTP/1.1\r\nHost: other\r\n\r\n", "GET", "192.0.2.1:80",
                 "http://192.0.2.1/a"},
        HeadCase{"AbsoluteUrlWithPort", "GET http://192.0.2.1:8080/a HTTP/1.1\r\n\r\n", "GET", "192.0.2.1:8080",
                 "http://192.0.2.1:8080/a"},
        HeadCase{"AbsoluteUrlUserInfoDropped", "GET http://u:p@192.0.2.1:81/ HTTP/1.1\r\n\r\n", "GET",
                 "192.0.2.1:81", "http://u:p@192.0.2.1:81/"},
        HeadCase{"AbsoluteUrlIPv6", "GET http://[2001:db8::1]/ HTTP/1.1\r\n\r\n", "GET", "[2001:db8::1]:80",
                 "http://[2001:db8::1]/"},
        HeadCase{"AbsoluteUrlNoPath", "GET http://a.example HTTP/1.1\r\n\r\n", "GET", "a.example:80",
                 "http://a.example"},
        HeadCase{"AbsoluteUrlQueryNoPath", "GET http://a.example?x=/y HTTP/1.1\r\n\r\n", "GET", "a.example:80",
                 "http://a.example?x=/y"},
        HeadCase{"OriginFormHostHeaderAnyCase", "GET /a HTTP/1.1\r\nhost:  192.0.2.1 \r\n\r\n", "GET",
                 "192.0.2.1:80", "http://192.0.2.1/a"},
        HeadCase{"OriginFormFirstHostWins", "GET /a HTTP/1.1\r\nHOST: a.example:81\r\nHost: b\r\n\r\n", "GET",
                 "a.example:81", "http://a.example:81/a"},
        HeadCase{"OriginFormWithoutHost", "GET /a HTTP/1.1\r\nAccept: */*\r\n\r\n", "GET", ":80", ""},
        HeadCase{"BareLineFeedsHideHeaders", "GET /a HTTP/1.1\nHost: 192.0.2.1\n\n", "GET", ":80", ""},
        HeadCase{"LowerMethodUpperCased", "post http://a.example/f HTTP/1.1\r\n\r\n", "POST", "a.example:80",
                 "http://a.example/f"},
        HeadCase{"TabsSeparateWords", "GET\thttp://a.example/\tHTTP/1.1\r\n\r\n", "GET", "a.example:80",
                 "http://a.example/"},
        HeadCase{"NoTargetClosesWithoutError", "GET\r\n\r\n", "GET", "", "", true},
        HeadCase{"BlankRequestLineClosesWithoutError", "   \r\n", "", "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string head;
  std::string error;
  bool closes;
};

class ParseRequestHeadErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseRequestHeadErrorTest, NamesTheFailure) {
  const auto& c = GetParam();
  const auto parsed = ParseRequestHead(c.head);
  ASSERT_TRUE(parsed.error);
  EXPECT_EQ(parsed.error.text, c.error);
  EXPECT_EQ(parsed.close_client, c.closes);
}

// With no line feed, the error quotes at most the first 50 bytes of the head: 30 G's fit whole,
// while "GET " plus 76 x's becomes "GET " plus 46 x's. These cases close the client, while URL
// errors leave it open.
INSTANTIATE_TEST_SUITE_P(
    Heads, ParseRequestHeadErrorTest,
    ::testing::Values(
        ErrorCase{"ShortHeadWithoutLineFeed", std::string(30, 'G'),
                  "http decoder data line err:" + std::string(30, 'G'), true},
        ErrorCase{"LongHeadWithoutLineFeedCutAt50", "GET " + std::string(76, 'x'),
                  "http decoder data line err:GET " + std::string(46, 'x'), true},
        ErrorCase{"BadPortKeepsConnectionOpen", "GET http://a.example:8x/ HTTP/1.1\r\n\r\n",
                  "parse \"http://a.example:8x/\": invalid port \":8x\" after host", false},
        ErrorCase{"MissingScheme", "GET :// HTTP/1.1\r\n\r\n", "parse \"://\": missing protocol scheme", false},
        ErrorCase{"UnclosedBracket", "GET http://[::1/ HTTP/1.1\r\n\r\n",
                  "parse \"http://[::1/\": missing ']' in host", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpRequestTest, GetHeaderTrimsAndIgnoresCase) {
  // The text after the empty line is also scanned, so "body: no" reads as a header.
  const auto parsed = ParseRequestHead("GET / HTTP/1.1\r\nX-Thing :  a b \r\nempty:\r\n\r\nbody: no");
  // Both the name and the value are trimmed, so "X-Thing " matches "x-thing", and the value's
  // outer spaces are dropped while the inner one is kept.
  EXPECT_EQ(parsed.request.getHeader("x-thing"), "a b");
  EXPECT_EQ(parsed.request.getHeader("EMPTY"), "");
  EXPECT_EQ(parsed.request.getHeader("missing"), "");
  // Body bytes in the head are lines too.
  EXPECT_EQ(parsed.request.getHeader("Body"), "no");
}

TEST(HttpRequestTest, SubStrCapsTheEnd) {
  // The third argument is an end index, not a length: the range [1, 3) of "abcdef" is "bc".
  EXPECT_EQ(SubStr("abcdef", 1, 3), "bc");
  EXPECT_EQ(SubStr("abc", 1, 50), "bc");
  EXPECT_EQ(SubStr("", 0, 50), "");
  // A start past the end of the string gives an empty result rather than an error.
  EXPECT_EQ(SubStr("abc", 5, 9), "");
}

struct SplitCase {
  const char* name;
  std::string head;  // the whole head, then `body`
  std::string body;
  std::string method;
  std::string host;
  // When this is false, as in origin form, the host is only known once the Host header line has
  // arrived.
  bool host_on_request_line;  // the target is known once the request line is whole
};

class HeadSplitTest : public ::testing::TestWithParam<SplitCase> {};

// A client's single read may end anywhere in its head. Cut at every byte:
// before the first line feed the reader refuses and closes; past it the
// method is known (and a request-line target); the head's length is known
// exactly once its empty line has arrived, and bytes after it never change
// what is read.
TEST_P(HeadSplitTest, EveryCutIsReadConsistently) {
  const auto& c = GetParam();
  const std::string bytes = c.head + c.body;
  // The position just after the first line feed; shorter prefixes have no complete request line.
  const std::size_t line_end = c.head.find('\n') + 1;
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    const std::string_view prefix = std::string_view(bytes).substr(0, cut);
    // HeadLength gives npos until the whole head is present, then exactly the head's length, even
    // when body bytes follow.
    EXPECT_EQ(HeadLength(prefix), cut < c.head.size() ? std::string_view::npos : c.head.size());
    const HeadParse parsed = ParseRequestHead(prefix);
    if (cut < line_end) {
      EXPECT_TRUE(parsed.error);
      EXPECT_TRUE(parsed.close_client);
      EXPECT_TRUE(parsed.error.text.starts_with("http decoder data line err:"));
      continue;
    }
    EXPECT_FALSE(parsed.close_client);
    EXPECT_EQ(parsed.request.Method, c.method);
    // Before the head is complete, an origin-form request may not have its host yet, so the host
    // is checked only once it can be known.
    if (c.host_on_request_line || cut >= c.head.size()) {
      EXPECT_FALSE(parsed.error) << parsed.error.text;
      EXPECT_EQ(parsed.request.Host, c.host);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Heads, HeadSplitTest,
    ::testing::Values(
        SplitCase{"ConnectWithEarlyData", "CONNECT t.example:443 HTTP/1.1\r\nHost: t.example:443\r\n\r\n", "EARLY",
                  "CONNECT", "t.example:443", true},
        SplitCase{"AbsoluteGet", "GET http://a.example/x HTTP/1.1\r\nAccept: */*\r\n\r\n", "", "GET",
                  "a.example:80", true},
        SplitCase{"OriginFormTakesTheHostHeader", "get /p?q=1 HTTP/1.1\r\nHost: b.example:8080\r\n\r\n", "body",
                  "GET", "b.example:8080", false},
        SplitCase{"BareLineFeeds", "POST http://c.example/ HTTP/1.0\nContent-Length: 2\n\n", "hi", "POST",
                  "c.example:80", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScanCase {
  const char* name;
  std::string head;  // a whole head
  std::string after;  // bytes that follow it
};

class ScanRequestHeadTest : public ::testing::TestWithParam<ScanCase> {};

// However a head is split, it is read on until its empty line and then
// complete at its exact length; bytes after it change nothing.
TEST_P(ScanRequestHeadTest, CompleteOnlyAtTheEmptyLine) {
  const auto& c = GetParam();
  const std::string bytes = c.head + c.after;
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    const HeadScan scan = ScanRequestHead(std::string_view(bytes).substr(0, cut));
    if (cut < c.head.size()) {
      // `ended` here means the head is not finished yet, not that the input is invalid.
      EXPECT_EQ(scan.status, HeadStatus::ended);  // more needed
    } else {
      EXPECT_EQ(scan.status, HeadStatus::complete);
      // The length never includes the bytes in `after`.
      EXPECT_EQ(scan.length, c.head.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Heads, ScanRequestHeadTest,
    ::testing::Values(
        ScanCase{"ConnectWithEarlyData", "CONNECT t.example:443 HTTP/1.1\r\nHost: t.example:443\r\n\r\n", "EARLY"},
        ScanCase{"ProxyHeadersLate",
                 "GET http://a.example/x HTTP/1.1\r\nHost: a.example\r\nProxy-Authorization: Basic dTpw\r\n"
                 "Proxy-Connection: keep-alive\r\n\r\n",
                 ""},
        ScanCase{"BareLineFeeds", "POST http://c.example/ HTTP/1.0\nContent-Length: 2\n\n", "hi"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanRequestHeadTest, LongHeadsAndOtherProtocols) {
  // A request line of over 10000 bytes, then padding header lines of about 1009 bytes until the
  // head is within 100 bytes of kMaxHeadSize.
  const std::string line = "GET http://a.example/" + std::string(10000, 'u') + " HTTP/1.1\r\n";
  std::string head = line;
  while (head.size() < kMaxHeadSize - 100) head += "X-Pad: " + std::string(1000, 'p') + "\r\n";
  EXPECT_EQ(ScanRequestHead(head + "\r\n").status, HeadStatus::complete) << "a long head within the limit";
  std::string over = head;
  // Exactly kMaxHeadSize bytes with no empty line is already too large.
  over.resize(kMaxHeadSize, 'p');
  EXPECT_EQ(ScanRequestHead(over).status, HeadStatus::too_large);
  // The empty line arrives only after the limit, so the head is still too large.
  EXPECT_EQ(ScanRequestHead(over + "\r\n\r\n").status, HeadStatus::too_large) << "the end past the limit";
  // A complete first line that is not an HTTP request line is reported as not_http.
  EXPECT_EQ(ScanRequestHead("hello there\r\n").status, HeadStatus::not_http);
  // Two bytes are too few to judge, so the scan asks for more.
  EXPECT_EQ(ScanRequestHead("he").status, HeadStatus::ended);
}

}  // namespace
}  // namespace tansel::net

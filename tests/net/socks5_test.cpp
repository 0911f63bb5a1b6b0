/*
 * Covers both sides of SOCKS5: parsing what a client sends (greeting, user-password
 * sub-negotiation, request) and building the reply, then building what goes to an upstream server
 * and parsing its answer. Each parser reports need_more, done or bad together with need, the byte
 * count it wants or consumed. The split tests cut a message at every shorter length and expect
 * need_more. Whole messages are parsed with extra bytes after them, so need must stop at the
 * message's own end.
 */
#include "net/socks5.hpp"

#include <string>

#include <gtest/gtest.h>

#include "loopback.hpp"

namespace tansel::net::socks5 {
namespace {

using testing::Bytes;

// dstAddr is host and port together, with IPv6 bracketed; dstHost and dstPort are its parts as
// text.
struct RequestCase {
  const char* name;
  std::string bytes;
  std::string dstAddr;
  std::string dstHost;
  std::string dstPort;
};

class RequestParseTest : public ::testing::TestWithParam<RequestCase> {};

// A request split anywhere asks for more until it is whole, and then yields
// the same target; it never asks for a byte past its own end.
TEST_P(RequestParseTest, ParsesAtEverySplit) {
  const auto& c = GetParam();
  // Each cut from 0 to size-1 is a shorter prefix. need must pass the cut so the caller reads on,
  // and stay within the request so it never waits for bytes a client need not send.
  for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
    const auto partial = ParseRequest(std::string_view(c.bytes).substr(0, cut));
    ASSERT_EQ(partial.status, ParseStatus::need_more) << "cut " << cut;
    EXPECT_GT(partial.need, cut);
    EXPECT_LE(partial.need, c.bytes.size());
  }
  const auto whole = ParseRequest(c.bytes);
  ASSERT_EQ(whole.status, ParseStatus::done);
  EXPECT_EQ(whole.need, c.bytes.size());
  EXPECT_EQ(whole.request.dstAddr, c.dstAddr);
  EXPECT_EQ(whole.request.dstHost, c.dstHost);
  EXPECT_EQ(whole.request.dstPort, c.dstPort);
  EXPECT_EQ(whole.request.cmd, kCmdConnect);
}

// The port is two bytes, high first: 1, 187 gives 256 + 187 = 443, and 0xff, 0xff gives 65535. The
// domain carries a length byte of 11 before its name. An IPv6 address of the ::ffff: form is
// reported as the plain IPv4 address, unbracketed.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestParseTest,
    ::testing::Values(
        RequestCase{"Domain",
                    Bytes({5, 1, 0, 3, 11, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', 1, 187}),
                    "example.com:443", "example.com", "443"},
        RequestCase{"IPv4", Bytes({5, 1, 0, 1, 192, 0, 2, 1, 0, 80}), "192.0.2.1:80", "192.0.2.1", "80"},
        RequestCase{"IPv6",
                    Bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 187}),
                    "[2001:db8::1]:443", "2001:db8::1", "443"},
        RequestCase{"IPv4MappedIPv6",
                    Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7, 0, 22}),
                    "192.0.2.7:22", "192.0.2.7", "22"},
        RequestCase{"HighPort", Bytes({5, 1, 0, 1, 10, 0, 0, 1, 0xff, 0xff}), "10.0.0.1:65535", "10.0.0.1",
                    "65535"}),
    [](const auto& info) { return std::string(info.param.name); });

// An IPv4 request is ten bytes (4 header, 4 address, 2 port), so the HTTP text after it is left
// unread and need stays 10.
TEST(RequestParseTest, BytesAfterTheRequestAreNotPartOfIt) {
  const std::string req = Bytes({5, 1, 0, 1, 192, 0, 2, 1, 0, 80}) + "GET / HTTP/1.1\r\n";
  const auto parsed = ParseRequest(req);
  ASSERT_EQ(parsed.status, ParseStatus::done);
  EXPECT_EQ(parsed.need, 10u);
  EXPECT_EQ(parsed.request.dstAddr, "192.0.2.1:80");
}

// Command byte 2 still parses as done; the parser leaves to its caller what to do with a command
// other than connect.
TEST(RequestParseTest, CommandIsReportedNotJudged) {
  const auto bind = ParseRequest(Bytes({5, 2, 0, 1, 192, 0, 2, 1, 0, 80}));
  ASSERT_EQ(bind.status, ParseStatus::done);
  EXPECT_EQ(bind.request.cmd, kCmdBind);
}

// rep is the reply code the parser should give, -1 where none is expected.
struct BadRequestCase {
  const char* name;
  std::string bytes;
  int rep;
};

class BadRequestTest : public ::testing::TestWithParam<BadRequestCase> {};

TEST_P(BadRequestTest, RefusesWithTheReplyCode) {
  const auto parsed = ParseRequest(GetParam().bytes);
  EXPECT_EQ(parsed.status, ParseStatus::bad);
  EXPECT_EQ(parsed.rep, GetParam().rep);
  EXPECT_FALSE(parsed.error.empty());
}

// A version-4 request gets no reply code. Address types 0 and 2 are unsupported. A domain of
// length zero is a general failure, with the port bytes right after the zero length.
INSTANTIATE_TEST_SUITE_P(
    Requests, BadRequestTest,
    ::testing::Values(BadRequestCase{"Version4ClosesSilently", Bytes({4, 1, 0, 1}), -1},
                      BadRequestCase{"AddressType2", Bytes({5, 1, 0, 2}), kRepAddressTypeNotSupported},
                      BadRequestCase{"AddressType0", Bytes({5, 1, 0, 0, 1, 2}), kRepAddressTypeNotSupported},
                      BadRequestCase{"EmptyDomain", Bytes({5, 1, 0, 3, 0, 0, 80}), kRepGeneralFailure}),
    [](const auto& info) { return std::string(info.param.name); });

// method is the one the parser should pick from those offered.
struct GreetingCase {
  const char* name;
  std::string bytes;
  std::uint8_t method;
};

class GreetingParseTest : public ::testing::TestWithParam<GreetingCase> {};

// A greeting split anywhere asks for exactly its own bytes; the method is no
// authentication when offered, else user name and password, else none.
TEST_P(GreetingParseTest, SelectsAMethodTheClientOffered) {
  const auto& c = GetParam();
  for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
    const auto partial = ParseGreeting(std::string_view(c.bytes).substr(0, cut));
    ASSERT_EQ(partial.status, ParseStatus::need_more) << "cut " << cut;
    EXPECT_GT(partial.need, cut);
    EXPECT_LE(partial.need, c.bytes.size());
  }
  // Two bytes of the next message follow; need equal to the greeting's length shows they were not
  // read as methods.
  const auto whole = ParseGreeting(c.bytes + "\x05\x01");  // the request's first bytes stay unread
  ASSERT_EQ(whole.status, ParseStatus::done);
  EXPECT_EQ(whole.need, c.bytes.size());
  EXPECT_EQ(whole.method, c.method);
}

// Builds version 5, then count methods: count - 1 bytes of 0x80 with last at the end. For count
// 255 that is 257 bytes.
std::string ManyMethods(int count, char last) {
  std::string out = Bytes({5, count});
  out.append(static_cast<std::size_t>(count - 1), '\x80');
  out += last;
  return out;
}

// Offered in the order 2, 0, no authentication still wins. A lone method 1 yields
// kMethodNoneAcceptable rather than a bad parse.
INSTANTIATE_TEST_SUITE_P(
    Greetings, GreetingParseTest,
    ::testing::Values(GreetingCase{"NoAuthOnly", Bytes({5, 1, 0}), kMethodNoAuth},
                      GreetingCase{"BothPrefersNoAuth", Bytes({5, 2, 2, 0}), kMethodNoAuth},
                      GreetingCase{"UserPassOnly", Bytes({5, 1, 2}), kMethodUserPass},
                      GreetingCase{"GssapiOnly", Bytes({5, 1, 1}), kMethodNoneAcceptable},
                      GreetingCase{"All255Methods", ManyMethods(255, 0), kMethodNoAuth},
                      GreetingCase{"UserPassLastOf255", ManyMethods(255, 2), kMethodUserPass}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GreetingParseTest, NoMethodsOrWrongVersionIsBad) {
  // A count of zero makes even a two-byte greeting bad, not need_more.
  EXPECT_EQ(ParseGreeting(Bytes({5, 0})).status, ParseStatus::bad);
  EXPECT_EQ(ParseGreeting(Bytes({4, 1, 0})).status, ParseStatus::bad);
}

TEST(AuthParseTest, ReadsExactlyTheSubNegotiationAtEverySplit) {
  // Version 1, name length 3 and bob, password length 2 and pw: 8 bytes in all.
  const std::string auth = Bytes({1, 3, 'b', 'o', 'b', 2, 'p', 'w'});
  for (std::size_t cut = 0; cut < auth.size(); ++cut) {
    const auto partial = ParseAuthRequest(auth.substr(0, cut));
    ASSERT_EQ(partial.status, ParseStatus::need_more) << "cut " << cut;
    EXPECT_GT(partial.need, cut);
    EXPECT_LE(partial.need, auth.size());
  }
  const auto whole = ParseAuthRequest(auth + Bytes({5, 1}));
  EXPECT_EQ(whole.status, ParseStatus::done);
  EXPECT_EQ(whole.need, auth.size());
  EXPECT_EQ(ParseAuthRequest(Bytes({1, 0, 0})).status, ParseStatus::done);  // empty name and password
  // A first byte of 5 is refused, since this exchange's version byte is 1.
  EXPECT_EQ(ParseAuthRequest(Bytes({5, 1, 0})).status, ParseStatus::bad);
}

TEST(RequestParseTest, VersionTextIsTheSystemsOwn) {
  // The error text is pinned byte for byte, so changing its wording breaks this test.
  EXPECT_EQ(ParseRequest(Bytes({4, 1, 0, 1})).error, "sosck version supported");
}

struct ReplyCase {
  const char* name;
  int rep;
  std::string addr;
  std::string bytes;
};

class NewReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(NewReplyTest, BuildsTheReply) {
  const auto& c = GetParam();
  EXPECT_EQ(NewReply(static_cast<std::uint8_t>(c.rep), c.addr), c.bytes);
}

// A reply is version, code, a zero byte, address type and address, then the port high byte first:
// 8080 is 0x1f, 0x90. A mapped IPv6 address goes out as type 1 with four bytes. An address whose
// port does not parse becomes all zeros, while the code is kept.
INSTANTIATE_TEST_SUITE_P(
    Replies, NewReplyTest,
    ::testing::Values(ReplyCase{"Success", 0, "0.0.0.0:0", Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0})},
                      ReplyCase{"Refused", 5, "0.0.0.0:0", Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})},
                      ReplyCase{"BoundIPv4", 0, "192.0.2.1:8080", Bytes({5, 0, 0, 1, 192, 0, 2, 1, 0x1f, 0x90})},
                      ReplyCase{"MappedIsIPv4", 0, "[::ffff:192.0.2.1]:1", Bytes({5, 0, 0, 1, 192, 0, 2, 1, 0, 1})},
                      ReplyCase{"IPv6", 0, "[::1]:2",
                                Bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2})},
                      ReplyCase{"PortNotANumber", 1, "0.0.0.0:x", Bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})}),
    [](const auto& info) { return std::string(info.param.name); });

// address is host:port, with an IPv6 host in brackets.
struct ConnectCase {
  const char* name;
  std::string address;
  std::string bytes;  // empty: refused
};

class ConnectRequestTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectRequestTest, BuildsTheUpstreamRequest) {
  const auto& c = GetParam();
  std::string error;
  EXPECT_EQ(BuildConnectRequest(c.address, error), c.bytes);
  // error is set exactly when the result is empty.
  EXPECT_EQ(error.empty(), !c.bytes.empty()) << error;
}

// A domain goes out as type 3 with a length byte, 9 for a.example. The port must be a number of at
// most 65535 and the host non-empty. An IPv6 literal needs brackets to part it from its port.
INSTANTIATE_TEST_SUITE_P(
    Targets, ConnectRequestTest,
    ::testing::Values(
        ConnectCase{"IPv4Literal", "192.0.2.1:443", Bytes({5, 1, 0, 1, 192, 0, 2, 1, 1, 187})},
        ConnectCase{"IPv6Literal", "[2001:db8::1]:80",
                    Bytes({5, 1, 0, 4, 0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})},
        ConnectCase{"DomainName", "a.example:8080",
                    Bytes({5, 1, 0, 3, 9, 'a', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0x1f, 0x90})},
        ConnectCase{"MissingPort", "a.example", ""}, ConnectCase{"PortNotANumber", "a.example:http", ""},
        ConnectCase{"PortTooLarge", "a.example:65536", ""}, ConnectCase{"EmptyHost", ":80", ""},
        ConnectCase{"UnbracketedIPv6", "::1:80", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The domain length travels in one byte, so 255 characters is the longest accepted.
TEST(ConnectRequestTest, DomainLongerThan255IsRefused) {
  std::string error;
  EXPECT_TRUE(BuildConnectRequest(std::string(256, 'a') + ":80", error).empty());
  EXPECT_FALSE(BuildConnectRequest(std::string(255, 'a') + ":80", error).empty());
}

// The output is version 1, then name and password, each after a length byte. An empty password is
// allowed; an empty name or a 256-byte password is refused, and error then holds the text checked
// last.
TEST(AuthRequestTest, FollowsRfc1929) {
  std::string error;
  EXPECT_EQ(BuildAuthRequest("user", "pw", error), Bytes({1, 4, 'u', 's', 'e', 'r', 2, 'p', 'w'}));
  EXPECT_EQ(BuildAuthRequest("user", "", error), Bytes({1, 4, 'u', 's', 'e', 'r', 0}));
  EXPECT_TRUE(BuildAuthRequest("", "pw", error).empty());
  EXPECT_TRUE(BuildAuthRequest("user", std::string(256, 'p'), error).empty());
  EXPECT_EQ(error, "invalid username/password");
}

struct ServerReplyCase {
  const char* name;
  std::string bytes;
  int rep;
};

class ConnectReplyTest : public ::testing::TestWithParam<ServerReplyCase> {};

TEST_P(ConnectReplyTest, ReadsExactlyTheReplyAtEverySplit) {
  const auto& c = GetParam();
  for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
    const auto partial = ParseConnectReply(std::string_view(c.bytes).substr(0, cut));
    ASSERT_EQ(partial.status, ParseStatus::need_more) << "cut " << cut;
    EXPECT_GT(partial.need, cut);
    EXPECT_LE(partial.need, c.bytes.size());
  }
  // The appended payload must stay unread: need stops at the reply's end.
  const auto whole = ParseConnectReply(c.bytes + "data");
  ASSERT_EQ(whole.status, ParseStatus::done);
  EXPECT_EQ(whole.need, c.bytes.size());
  EXPECT_EQ(whole.rep, c.rep);
}

// The domain reply is 8 bytes: header 4, length 1, one letter, port 2.
INSTANTIATE_TEST_SUITE_P(
    Replies, ConnectReplyTest,
    ::testing::Values(ServerReplyCase{"SuccessIPv4", Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}), 0},
                      ServerReplyCase{"SuccessIPv6", Bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 1, 0, 1}),
                                      0},
                      ServerReplyCase{"SuccessDomain", Bytes({5, 0, 0, 3, 1, 'h', 0, 1}), 0},
                      // A failure needs no bound address: servers close right after the code.
                      ServerReplyCase{"HostUnreachable", Bytes({5, 4}), 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectReplyTest, WrongVersionOrAddressTypeIsBad) {
  EXPECT_EQ(ParseConnectReply(Bytes({4, 0})).status, ParseStatus::bad);
  // Address type 9 is none of 1, 3 or 4, so the reply is bad rather than waiting for an address.
  EXPECT_EQ(ParseConnectReply(Bytes({5, 0, 0, 9})).status, ParseStatus::bad);
}

TEST(ReplyTextTest, NamesEveryCode) {
  EXPECT_EQ(ReplyText(1), "general SOCKS server failure");
  EXPECT_EQ(ReplyText(2), "connection not allowed by ruleset");
  EXPECT_EQ(ReplyText(4), "host unreachable");
  EXPECT_EQ(ReplyText(5), "connection refused");
  EXPECT_EQ(ReplyText(8), "address type not supported");
  // A code with no name falls back to text holding its number.
  EXPECT_EQ(ReplyText(42), "unknown code: 42");
}

}  // namespace
}  // namespace tansel::net::socks5

/*
 * End-to-end tests of the connection handler through the EngineTest harness. Each test runs the
 * front listener (ServeOne), an optional scripted SOCKS5 upstream (Upstream) and a client
 * coroutine together with Run. It then inspects the upstream fields, the use log (UseLog) and the
 * port record (PortRecord). SOCKS5 tests cover method selection, CONNECT through the upstream,
 * failure replies and refusals before dialling. HTTP tests cover CONNECT tunnels, plain requests
 * forwarded in origin form, head reading and refusals. Upstream time limits and the intake of
 * unknown protocols come last.
 */
#include "engine/handler.hpp"

#include <string>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace tansel::engine {
namespace {

namespace asio = boost::asio;
using testing::Bytes;
using testing::ConnectTo;
using testing::ReadAll;
using testing::ReadExactly;
using testing::UpstreamScript;
using testing::WriteAll;
using tcp = asio::ip::tcp;

// A non-string JSON value gives "", so a wrong type shows up as a failed comparison instead of an
// exception.
std::string Str(const boost::json::value& v) { return v.is_string() ? std::string(v.get_string()) : ""; }

const std::string kGreeting = Bytes({5, 1, 0});
const std::string kNoAuth = Bytes({5, 0});
// Builds a ten-byte SOCKS5 reply in which only the reply code varies; the tests compare whole
// replies with it.
std::string Reply(int rep) { return Bytes({5, rep, 0, 1, 0, 0, 0, 0, 0, 0}); }
// A complete CONNECT request that names example.com:443 by domain name, as the upstream checks in
// ConnectThroughTheUpstream confirm.
const std::string kConnectExample =
    Bytes({5, 1, 0, 3, 11, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', 1, 187});

// A SOCKS5 client of the front past the method selection (no authentication).
asio::awaitable<tcp::socket> GreetSocks5(asio::io_context& io, tcp::acceptor& front) {
  tcp::socket s = co_await ConnectTo(io, front);
  co_await WriteAll(s, kGreeting);
  // The server's two-byte answer must be exactly kNoAuth before the client sends anything more.
  EXPECT_EQ(co_await ReadExactly(s, 2), kNoAuth);
  co_return s;
}

// The same with `request` sent whole.
asio::awaitable<tcp::socket> OpenSocks5(asio::io_context& io, tcp::acceptor& front, const std::string& request) {
  // The greeting and the request go in separate writes, so the handler must accept a request that
  // arrives after its method answer.
  tcp::socket s = co_await GreetSocks5(io, front);
  co_await WriteAll(s, request);
  co_return s;
}

class Socks5Test : public testing::EngineTest {};

// The request arrives in two segments; the success reply is sent only once
// the upstream has answered; bytes flow both ways; counters and record follow.
TEST_F(Socks5Test, ConnectThroughTheUpstream) {
  UpstreamScript script;
  script.target = [&](tcp::socket& s) -> asio::awaitable<void> {
    EXPECT_EQ(co_await ReadExactly(s, 4), "ping");
    // A change made through the API while the tunnel is open survives it.
    ChangePort([](config::ProxyLists& r) { r.password = "changed"; });
    co_await WriteAll(s, "pong!");
  };
  // The request is split after five bytes, before the domain name itself, so the handler must wait
  // for the rest before acting.
  const std::string first_part = kConnectExample.substr(0, 5);
  const std::string second_part = kConnectExample.substr(5);
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await OpenSocks5(io, front, first_part);
    // The 30 ms pause makes the two parts arrive as separate reads on the server.
    asio::steady_timer pause(io, std::chrono::milliseconds(30));
    co_await pause.async_wait(asio::use_awaitable);
    co_await WriteAll(c, second_part);
    EXPECT_EQ(co_await ReadExactly(c, 10), Reply(0));
    // Checked right after the success reply: upstream_target must already be set at this point.
    EXPECT_FALSE(upstream_target.empty()) << "success only after the upstream answered";
    co_await WriteAll(c, "ping");
    EXPECT_EQ(co_await ReadAll(c), "pong!");
  };
  Run(ServeOne(), Upstream(script), client());

  EXPECT_EQ(upstream_target, "example.com:443");
  EXPECT_EQ(upstream_atyp, net::socks5::kAtypDomain);
  EXPECT_EQ(upstream_credentials, "user:pass");
  const auto log = UseLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("code").as_int64(), 200);
  EXPECT_EQ(Str(log[0].at("use_protocol")), "socks5");
  EXPECT_EQ(Str(log[0].at("host")), "example.com:443");
  EXPECT_EQ(Str(log[0].at("url")), "example.com:443");
  // 9 flows are the 4 bytes sent plus the 5 received; only tunnel payload counts, not the SOCKS5
  // exchange.
  EXPECT_EQ(log[0].at("flows").as_int64(), 9);
  EXPECT_TRUE(log[0].at("result").is_object());
  const auto record = PortRecord();
  EXPECT_EQ(record.connect_num, 1);
  EXPECT_EQ(record.connect_success, 1);
  EXPECT_EQ(record.connect_flows, 9);
  EXPECT_EQ(record.password, "changed");
}

TEST_F(Socks5Test, TunnelThatMovedNothingStillCounts) {
  UpstreamScript script;
  script.target = [](tcp::socket& s) -> asio::awaitable<void> {
    s.close();
    co_return;
  };
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await OpenSocks5(io, front, kConnectExample);
    // The upstream closes at once, yet the client still gets the success reply and then end of
    // stream. The attempt is recorded with zero flows and an empty bandwidth field.
    EXPECT_EQ(co_await ReadAll(c), Reply(0));
  };
  Run(ServeOne(), Upstream(script), client());
  const auto record = PortRecord();
  EXPECT_EQ(record.connect_num, 1);
  EXPECT_EQ(record.connect_flows, 0);
  EXPECT_EQ(Str(UseLog(1).at(0).at("bandwidth")), "");
}

// One failed dial: the upstream's method, authentication and connect answers, the reply code the
// client must get, and the end of the logged troubleshooting text.
struct DialFailureCase {
  const char* name;
  std::string method_reply;
  std::string auth_reply;
  std::string connect_reply;
  int rep;
  std::string troubleshooting_tail;
};

class Socks5DialFailureTest : public testing::EngineTest, public ::testing::WithParamInterface<DialFailureCase> {};

// A SOCKS5 client learns why the upstream failed in its own protocol.
TEST_P(Socks5DialFailureTest, AnswersWithAFailureReply) {
  const auto& c = GetParam();
  UpstreamScript script;
  script.method_reply = c.method_reply;
  script.auth_reply = c.auth_reply;
  script.connect_reply = c.connect_reply;
  // kNoAuth is prepended on both sides, so the check amounts to the handler sending exactly
  // Reply(c.rep) after its method answer and then closing.
  const std::string expected = kNoAuth + Reply(c.rep);
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket s = co_await OpenSocks5(io, front, kConnectExample);
    EXPECT_EQ(kNoAuth + co_await ReadAll(s), expected);
  };
  Run(ServeOne(), Upstream(script), client());
  const auto log = UseLog(1);
  ASSERT_EQ(log.size(), 1u);
  // A failed dial is logged with code -1 and an empty result, with the reason in troubleshooting.
  EXPECT_EQ(log[0].at("code").as_int64(), -1);
  EXPECT_EQ(Str(log[0].at("use_protocol")), "socks5");
  const std::string t = Str(log[0].at("troubleshooting"));
  EXPECT_TRUE(t.ends_with(c.troubleshooting_tail)) << t;
  EXPECT_EQ(Str(log[0].at("result")), "");
  // The attempt counts; only a relayed connection is a success.
  EXPECT_EQ(PortRecord().connect_num, 1);
  EXPECT_EQ(PortRecord().connect_success, 0);
}

// The first two rows show the upstream's own reply code passed on to the client. The last two show
// authentication failures at the upstream becoming code 1.
INSTANTIATE_TEST_SUITE_P(
    Upstreams, Socks5DialFailureTest,
    ::testing::Values(
        DialFailureCase{"HostUnreachable", Bytes({5, 2}), Bytes({1, 0}), Bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0}), 4,
                        "->example.com:443: host unreachable"},
        DialFailureCase{"NotAllowedByUpstream", Bytes({5, 0}), Bytes({1, 0}), Bytes({5, 2}), 2,
                        "connection not allowed by ruleset"},
        DialFailureCase{"WrongPassword", Bytes({5, 2}), Bytes({1, 1}), Bytes({5, 0}), 1,
                        "username/password authentication failed"},
        DialFailureCase{"NoAcceptableMethod", Bytes({5, 0xff}), Bytes({1, 0}), Bytes({5, 0}), 1,
                        "no acceptable authentication methods"}),
    [](const auto& info) { return std::string(info.param.name); });

// An upstream that cannot be reached is a general failure: REP 5 would tell
// the client that its target refused.
TEST_F(Socks5Test, RefusedUpstreamConnectionIsRep1) {
  // Closing the upstream acceptor makes the dial itself fail, and the troubleshooting text then
  // contains "dial tcp".
  upstream_acceptor.close();
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket s = co_await OpenSocks5(io, front, kConnectExample);
    EXPECT_EQ(co_await ReadAll(s), Reply(1));
  };
  Run(ServeOne(), client());
  EXPECT_NE(Str(UseLog(1).at(0).at("troubleshooting")).find("dial tcp"), std::string::npos);
}

TEST_F(Socks5Test, PortWithoutUpstreamIsRep1AndRecorded) {
  config::Registries().EraseUpstream(kPort);
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket s = co_await OpenSocks5(io, front, kConnectExample);
    EXPECT_EQ(co_await ReadAll(s), Reply(1));
  };
  Run(ServeOne(), client());
  const auto log = UseLog(1);
  // With no upstream for the port the attempt is still logged, with the cause as result and "-" as
  // troubleshooting.
  EXPECT_EQ(Str(log.at(0).at("result")), "No IP selected for this port");
  EXPECT_EQ(Str(log.at(0).at("host")), "example.com:443");
  EXPECT_EQ(Str(log.at(0).at("troubleshooting")), "-");
}

TEST_F(Socks5Test, UpstreamThatCannotBeDialledIsRep1WithoutRecord) {
  config::UserConnectInfo info;
  // A server text without a port cannot be dialled. Unlike the missing-upstream case, this leaves
  // no log entry at all.
  info.Server = "no-port-here";
  config::Registries().SetUpstream(kPort, info);
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket s = co_await OpenSocks5(io, front, kConnectExample);
    EXPECT_EQ(co_await ReadAll(s), Reply(1));
  };
  Run(ServeOne(), client());
  EXPECT_TRUE(UseLog(0).empty());
}

struct RequestRefusalCase {
  const char* name;
  std::string request;
  std::string answer;  // after 5, 0
  bool recorded;
};

class Socks5RequestRefusalTest : public testing::EngineTest,
                                 public ::testing::WithParamInterface<RequestRefusalCase> {};

// Refused before the upstream is contacted: the client hears why in SOCKS5.
TEST_P(Socks5RequestRefusalTest, NeverReachesTheUpstream) {
  const auto& c = GetParam();
  ChangePort([](config::ProxyLists& r) {
    r.black_white.ip_enable = true;
    r.black_white.ip_mode = 2;
    r.black_white.ip_black = "192.0.2.1";
  });
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket s = co_await OpenSocks5(io, front, c.request);
    // Half-closing lets the ClosedMidRequest row end: the handler sees end of stream instead of
    // waiting for the missing bytes.
    s.shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(co_await ReadAll(s), c.answer);
  };
  Run(ServeOne(), client());
  EXPECT_EQ(UseLog(c.recorded ? 1 : 0).size(), c.recorded ? 1u : 0u);
  EXPECT_TRUE(upstream_target.empty());
}

// Unsupported commands get Reply(7), an unsupported address type Reply(8), a wrong version or a
// cut-off request a silent close. Only the blacklist refusal, Reply(2), is logged.
INSTANTIATE_TEST_SUITE_P(
    Requests, Socks5RequestRefusalTest,
    ::testing::Values(
        RequestRefusalCase{"Bind", Bytes({5, 2, 0, 1, 10, 0, 0, 1, 0, 80}), Reply(7), false},
        RequestRefusalCase{"UdpAssociate", Bytes({5, 3, 0, 1, 10, 0, 0, 1, 0, 80}), Reply(7), false},
        RequestRefusalCase{"UndefinedCommand", Bytes({5, 4, 0, 1, 10, 0, 0, 1, 0, 80}), Reply(7), false},
        RequestRefusalCase{"AddressType2", Bytes({5, 1, 0, 2, 10, 0, 0, 1, 0, 80}), Reply(8), false},
        RequestRefusalCase{"Version4ClosesSilently", Bytes({4, 1, 0, 1, 10, 0, 0, 1, 0, 80}), "", false},
        RequestRefusalCase{"ClosedMidRequest", Bytes({5, 1, 0, 3, 20, 'a'}), "", false},
        RequestRefusalCase{"TargetOnIpBlacklist", Bytes({5, 1, 0, 1, 192, 0, 2, 1, 0, 80}), Reply(2), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Socks5Test, BlacklistRecordNamesTheTarget) {
  ChangePort([](config::ProxyLists& r) {
    r.black_white.ip_enable = true;
    r.black_white.ip_mode = 2;
    r.black_white.ip_black = "192.0.2.1";
  });
  const std::string request = Bytes({5, 1, 0, 1, 192, 0, 2, 1, 0, 80});
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket s = co_await OpenSocks5(io, front, request);
    co_await ReadAll(s);
  };
  Run(ServeOne(), client());
  const auto log = UseLog(1);
  // For an IPv4 target, host and url are both the bare address without its port, and result and
  // troubleshooting both carry the list's message.
  EXPECT_EQ(Str(log.at(0).at("host")), "192.0.2.1");
  EXPECT_EQ(Str(log.at(0).at("url")), "192.0.2.1");
  EXPECT_EQ(Str(log.at(0).at("troubleshooting")), "On the ip blacklist");
  EXPECT_EQ(Str(log.at(0).at("result")), "On the ip blacklist");
}

// greeting is the client's first bytes and selection the expected two-byte method answer. auth is
// the sub-negotiation to send. request_with_greeting puts the CONNECT request in the same write as
// the greeting.
struct MethodCase {
  const char* name;
  std::string greeting;
  std::string selection;
  std::string auth;  // sent after the selection; empty when none is asked
  bool request_with_greeting = false;
};

const std::string kAuthSucceeded = Bytes({1, 0});

class Socks5MethodTest : public testing::EngineTest, public ::testing::WithParamInterface<MethodCase> {};

// The method selected is one the client offered; user name and password are
// accepted whatever they are.
TEST_P(Socks5MethodTest, SelectsAnOfferedMethod) {
  const auto& c = GetParam();
  UpstreamScript script;
  script.target = [](tcp::socket& s) -> asio::awaitable<void> { co_await WriteAll(s, "hi"); };
  // The second selection byte tells whether a method was accepted. With '\xff' the handler closes,
  // and no upstream coroutine is started because nothing would connect to it.
  const bool accepted = c.selection[1] != '\xff';
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket s = co_await ConnectTo(io, front);
    std::string first = c.greeting;
    if (c.request_with_greeting) first += kConnectExample;
    co_await WriteAll(s, first);
    EXPECT_EQ(co_await ReadExactly(s, 2), c.selection);
    if (!accepted) {
      EXPECT_EQ(co_await ReadAll(s), "");
      co_return;
    }
    if (!c.auth.empty()) {
      co_await WriteAll(s, c.auth);
      // Any credentials, even empty ones, get the success answer.
      EXPECT_EQ(co_await ReadExactly(s, 2), kAuthSucceeded);
    }
    if (!c.request_with_greeting) co_await WriteAll(s, kConnectExample);
    EXPECT_EQ(co_await ReadAll(s), Reply(0) + "hi");
  };
  if (accepted) {
    Run(ServeOne(), Upstream(script), client());
  } else {
    Run(ServeOne(), client());
  }
  // Only an accepted greeting leads to a log entry.
  EXPECT_EQ(UseLog(accepted ? 1 : 0).size(), accepted ? 1u : 0u);
}

// Builds a greeting offering 255 methods: 254 filler bytes and then `last`. The handler must read
// the full list to find the acceptable method at its end.
std::string Offer255(char last) {
  std::string out = Bytes({5, 255});
  out.append(254, '\x80');
  return out + last;
}

INSTANTIATE_TEST_SUITE_P(
    Greetings, Socks5MethodTest,
    ::testing::Values(MethodCase{"NoAuth", Bytes({5, 1, 0}), Bytes({5, 0}), ""},
                      MethodCase{"OnlyUserPass", Bytes({5, 1, 2}), Bytes({5, 2}), Bytes({1, 1, 'u', 1, 'p'})},
                      MethodCase{"EmptyCredentials", Bytes({5, 1, 2}), Bytes({5, 2}), Bytes({1, 0, 0})},
                      MethodCase{"NothingAcceptable", Bytes({5, 1, 1}), Bytes({5, 0xff}), ""},
                      MethodCase{"All255Methods", Offer255('\0'), Bytes({5, 0}), ""},
                      MethodCase{"GreetingAndRequestInOneSegment", Bytes({5, 1, 0}), Bytes({5, 0}), "", true}),
    [](const auto& info) { return std::string(info.param.name); });

class HttpProxyTest : public testing::EngineTest {};

// Bytes sent with the CONNECT head reach the target; the answer comes only
// once the upstream connection stands.
TEST_F(HttpProxyTest, ConnectTunnelCarriesEarlyData) {
  UpstreamScript script;
  script.target = [](tcp::socket& s) -> asio::awaitable<void> {
    EXPECT_EQ(co_await ReadExactly(s, 5), "EARLY");
    co_await WriteAll(s, "reply");
  };
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    // The head and five bytes of early data go in one write, so the handler must pass on what
    // follows the head instead of dropping it.
    co_await WriteAll(c, "CONNECT t.example:443 HTTP/1.1\r\nHost: t.example:443\r\n\r\nEARLY");
    // 39 bytes is the full length of the status line plus the blank line.
    EXPECT_EQ(co_await ReadExactly(c, 39), "HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_FALSE(upstream_target.empty());
    EXPECT_EQ(co_await ReadAll(c), "reply");
  };
  Run(ServeOne(), Upstream(script), client());
  EXPECT_EQ(upstream_target, "t.example:443");
  const auto log = UseLog(1);
  EXPECT_EQ(log.at(0).at("code").as_int64(), 200);
  EXPECT_EQ(Str(log.at(0).at("use_protocol")), "https");
  EXPECT_EQ(Str(log.at(0).at("url")), "t.example:443");
  // 10 flows are the 5 early bytes plus the 5-byte reply; the CONNECT head and the 200 answer are
  // not counted.
  EXPECT_EQ(log.at(0).at("flows").as_int64(), 10);
  EXPECT_EQ(PortRecord().connect_flows, 10);
}

TEST_F(HttpProxyTest, ConnectUpstreamFailureIsTheRefusalWithoutA200) {
  UpstreamScript script;
  script.connect_reply = Bytes({5, 4});
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    // A lowercase method and a target without a port: the expected refusal text shows that port
    // 443 was added.
    co_await WriteAll(c, "connect 192.0.2.1 HTTP/1.1\r\n\r\n");
    const std::string answer = co_await ReadAll(c);
    // After a CONNECT dial failure the client gets the 502 refusal with the upstream error, never
    // a 200.
    EXPECT_EQ(answer, RefusalText(502, "socks connect tcp " + UpstreamServer() + "->192.0.2.1:443: host unreachable"));
  };
  Run(ServeOne(), Upstream(script), client());
  EXPECT_EQ(UseLog(1).at(0).at("code").as_int64(), -1);
}

TEST_F(HttpProxyTest, ConnectRefusedByListsGetsNothing) {
  ChangePort([](config::ProxyLists& r) {
    r.black_white.domain_enable = true;
    r.black_white.domain_mode = 2;
    r.black_white.domain_black = "t.example";
  });
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    co_await WriteAll(c, "CONNECT t.example:443 HTTP/1.1\r\n\r\n");
    // A list refusal closes the connection without any answer but is still logged, with protocol
    // https.
    EXPECT_EQ(co_await ReadAll(c), "");
  };
  Run(ServeOne(), client());
  const auto log = UseLog(1);
  EXPECT_EQ(Str(log.at(0).at("troubleshooting")), "On the domain blacklist");
  EXPECT_EQ(Str(log.at(0).at("host")), "t.example:443");
  EXPECT_EQ(Str(log.at(0).at("use_protocol")), "https");
}

// The origin sees the origin-form request line and a single-use connection.
TEST_F(HttpProxyTest, PlainGetIsForwardedInOriginForm) {
  std::string origin_saw;
  UpstreamScript script;
  script.target = [&](tcp::socket& s) -> asio::awaitable<void> {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) head += co_await ReadExactly(s, 1);
    origin_saw = head;
    // The origin's answer has no Connection header; the client's copy must get "Connection: close"
    // right after the status line.
    co_await WriteAll(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nServer: t\r\n\r\nok");
  };
  // The client is told that the connection ends with this answer.
  const std::string response = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\nServer: t\r\n\r\nok";
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    co_await WriteAll(c,
                      "GET http://o.example/x?y=1 HTTP/1.1\r\nHost: o.example\r\nProxy-Connection: Keep-Alive\r\n"
                      "Cookie: secret=1\r\n\r\n");
    EXPECT_EQ(co_await ReadAll(c), response);
  };
  Run(ServeOne(), Upstream(script), client());
  EXPECT_EQ(upstream_target, "o.example:80");
  // The origin sees a path-only request line, Proxy-Connection removed, "Connection: close" first,
  // and the other headers in their order.
  EXPECT_EQ(origin_saw, "GET /x?y=1 HTTP/1.1\r\nConnection: close\r\nHost: o.example\r\nCookie: secret=1\r\n\r\n");
  const auto log = UseLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("code").as_int64(), 200);
  EXPECT_EQ(Str(log[0].at("use_protocol")), "http");
  EXPECT_EQ(Str(log[0].at("url")), "http://o.example/x?y=1");
  EXPECT_EQ(Str(log[0].at("host")), "o.example:80");
  const std::string result = boost::json::serialize(log[0].at("result"));
  EXPECT_NE(result.find("Status Code: 200 OK"), std::string::npos) << result;
  EXPECT_NE(result.find("Request Method: GET"), std::string::npos) << result;
  EXPECT_NE(result.find("Username: user"), std::string::npos) << result;
  // The cookie header is forwarded to the origin, but its value must not appear in the logged
  // result.
  EXPECT_EQ(result.find("secret"), std::string::npos) << "cookie values stay out of the log";
}

TEST_F(HttpProxyTest, PlainRequestUpstreamFailureIsTheRefusal) {
  config::Registries().EraseUpstream(kPort);
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    co_await WriteAll(c, "GET http://o.example/ HTTP/1.1\r\n\r\n");
    // A plain request that finds no upstream is answered with the 502 refusal, and the log keeps
    // the full URL.
    EXPECT_EQ(co_await ReadAll(c), RefusalText(502, "No IP selected for this port"));
  };
  Run(ServeOne(), client());
  const auto log = UseLog(1);
  EXPECT_EQ(Str(log.at(0).at("url")), "http://o.example/");
  EXPECT_EQ(Str(log.at(0).at("result")), "No IP selected for this port");
}

TEST_F(HttpProxyTest, HeadCutShortIsRefusedWithoutRecord) {
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    co_await WriteAll(c, "GET http://o.example/ HTTP/1.1\r\nHost: o");
    c.shutdown(tcp::socket::shutdown_send);
    // A head cut short by end of stream gets a 400 and leaves no log entry.
    EXPECT_EQ(co_await ReadAll(c), RefusalText(400, "incomplete request head"));
  };
  Run(ServeOne(), client());
  EXPECT_TRUE(UseLog(0).empty());
}

// However a client splits its head, the whole head is read: the proxy's own
// lines never reach the origin, and nothing of the head enters a tunnel.
TEST_F(HttpProxyTest, SplitHeadsAreReadWhole) {
  const std::string connect =
      "CONNECT t.example:443 HTTP/1.1\r\nHost: t.example:443\r\nProxy-Connection: keep-alive\r\n\r\nEARLY";
  const std::string get =
      "GET http://o.example/p HTTP/1.1\r\nHost: o.example\r\nProxy-Authorization: Basic dTpw\r\n"
      "Proxy-Connection: keep-alive\r\n\r\n";
  // The last cut splits the CONNECT head's final line ending after its carriage return; the same
  // positions are applied to the longer GET head.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{9}, std::size_t{40}, connect.size() - 8}) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    for (const std::string* head : {&connect, &get}) {
      std::string origin_saw;
      UpstreamScript script;
      script.target = [&](tcp::socket& s) -> asio::awaitable<void> {
        if (head == &connect) {
          origin_saw = co_await ReadExactly(s, 5);
        } else {
          while (origin_saw.find("\r\n\r\n") == std::string::npos) origin_saw += co_await ReadExactly(s, 1);
        }
        co_await WriteAll(s, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      };
      auto client = [&]() -> asio::awaitable<void> {
        tcp::socket c = co_await ConnectTo(io, front);
        // The first part, a 20 ms pause, then the rest, so the handler reads the head in at least
        // two pieces.
        co_await WriteAll(c, head->substr(0, cut));
        asio::steady_timer pause(io, std::chrono::milliseconds(20));
        co_await pause.async_wait(asio::use_awaitable);
        co_await WriteAll(c, head->substr(cut));
        co_await ReadAll(c);
      };
      Run(ServeOne(), Upstream(script), client());
      // For CONNECT the origin must see only the early data. For GET it must see the rewritten
      // head without the Proxy-Authorization and Proxy-Connection lines.
      EXPECT_EQ(origin_saw, head == &connect ? std::string("EARLY")
                                             : "GET /p HTTP/1.1\r\nConnection: close\r\nHost: o.example\r\n\r\n");
    }
  }
}

TEST_F(HttpProxyTest, HeadOver64KiBIsA431AndRecorded) {
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    // A 70000-byte header line pushes the head past 64 KiB (65536 bytes) before its end is found.
    co_await WriteAll(c, "GET http://o.example/big HTTP/1.1\r\nX-Pad: " + std::string(70000, 'p') + "\r\n\r\n");
    EXPECT_EQ(co_await ReadAll(c), RefusalText(431, "Request Header Fields Too Large"));
  };
  Run(ServeOne(), client());
  const auto log = UseLog(1);
  ASSERT_EQ(log.size(), 1u);
  // The request line was read before the size refusal, so the log has the URL, status "431" and
  // code -1, and no upstream was dialled.
  EXPECT_EQ(log[0].at("code").as_int64(), -1);
  EXPECT_EQ(Str(log[0].at("url")), "http://o.example/big");
  EXPECT_EQ(Str(log[0].at("status")), "431");
  EXPECT_TRUE(upstream_target.empty());
}

// The record's URL is the request's, its status the answer's, however long
// the answer; the body shown is the answer's first 1500 bytes.
TEST_F(HttpProxyTest, LongAnswerKeepsTheUrlAndGivesItsStatus) {
  std::string body;
  while (body.size() < 5000) body += "function(){ here }\n";
  const std::string answer =
      "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  UpstreamScript script;
  script.target = [&](tcp::socket& s) -> asio::awaitable<void> {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) head += co_await ReadExactly(s, 1);
    co_await WriteAll(s, answer);
    co_await ReadAll(s);
  };
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    co_await WriteAll(c, "GET http://o.example/missing HTTP/1.1\r\nHost: o.example\r\n\r\n");
    EXPECT_EQ((co_await ReadAll(c)).size(), answer.size() + 19);  // plus "Connection: close\r\n"
  };
  Run(ServeOne(), Upstream(script), client());
  const auto log = UseLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(Str(log[0].at("url")), "http://o.example/missing");
  EXPECT_EQ(Str(log[0].at("status")), "404");
  // The port record's status follows the origin's status code.
  EXPECT_EQ(PortRecord().status, "404");
  const auto& result = log[0].at("result").as_object();
  // Only the first 1500 bytes of the body, which is over 5000 bytes long, go into the logged
  // result.
  EXPECT_EQ(Str(result.at("body")), body.substr(0, 1500));
  const std::string text = boost::json::serialize(result);
  EXPECT_NE(text.find("Status Code: 404 Not Found"), std::string::npos) << text;
  EXPECT_NE(text.find("Request Method: GET"), std::string::npos) << text;
}

// An origin that ignores "Connection: close" gets nothing after its answer:
// a second request on the client's connection never reaches it.
TEST_F(HttpProxyTest, NothingReachesTheOriginAfterItsAnswer) {
  std::string origin_after;
  UpstreamScript script;
  script.target = [&](tcp::socket& s) -> asio::awaitable<void> {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) head += co_await ReadExactly(s, 1);
    co_await WriteAll(s, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok");
    origin_after = co_await ReadAll(s);
  };
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    co_await WriteAll(c, "GET http://o.example/1 HTTP/1.1\r\nHost: o.example\r\n\r\n");
    const std::string expected = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok";
    EXPECT_EQ(co_await ReadExactly(c, expected.size()), expected);
    boost::system::error_code ec;
    // The synchronous write ignores its error, since the handler may already have closed the
    // connection.
    asio::write(c, asio::buffer(std::string("GET http://b.example/2 HTTP/1.1\r\nHost: b.example\r\n\r\n")), ec);
    EXPECT_EQ(co_await ReadAll(c), "");
  };
  Run(ServeOne(), Upstream(script), client());
  // The origin read nothing after its answer, and only one success is counted.
  EXPECT_EQ(origin_after, "");
  EXPECT_EQ(PortRecord().connect_success, 1);
}

class UpstreamTimeLimitTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    testing::EngineTest::SetUp();
    // The value is in seconds; 0.3 gives the "300 ms" in the expected message.
    setenv("TANSEL_UPSTREAM_TIMEOUT", "0.3", 1);
  }
  void TearDown() override {
    unsetenv("TANSEL_UPSTREAM_TIMEOUT");
    testing::EngineTest::TearDown();
  }
  // An upstream that accepts and never answers; `closed_after` is how long
  // its connection stayed open.
  asio::awaitable<void> SilentUpstream(std::chrono::milliseconds& closed_after) {
    tcp::socket s = co_await upstream_acceptor.async_accept(asio::use_awaitable);
    const auto start = std::chrono::steady_clock::now();
    co_await ReadAll(s);
    closed_after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
};

TEST_F(UpstreamTimeLimitTest, SilentUpstreamIsA502AfterTheLimit) {
  std::chrono::milliseconds closed_after{0};
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    co_await WriteAll(c, "CONNECT t.example:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(co_await ReadAll(c),
              RefusalText(502, "socks connect tcp " + UpstreamServer() +
                                   "->t.example:443: SOCKS5 negotiation timed out after 300 ms"));
  };
  Run(ServeOne(), SilentUpstream(closed_after), client());
  // Between 250 and 3000 ms: the limit closed the upstream connection near 300 ms, with room for
  // slow machines.
  EXPECT_GE(closed_after.count(), 250);
  EXPECT_LT(closed_after.count(), 3000);
  const auto log = UseLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(Str(log[0].at("troubleshooting")).ends_with("timed out after 300 ms"));
  EXPECT_EQ(PortRecord().connect_num, 1);
  EXPECT_EQ(PortRecord().connect_success, 0);
}

TEST_F(UpstreamTimeLimitTest, ClientLeavingEndsTheDial) {
  // 5 s overrides the fixture's limit, so within the 2000 ms bound only the client leaving can end
  // the dial.
  setenv("TANSEL_UPSTREAM_TIMEOUT", "5", 1);
  std::chrono::milliseconds closed_after{0};
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await OpenSocks5(io, front, kConnectExample);
    asio::steady_timer pause(io, std::chrono::milliseconds(50));
    co_await pause.async_wait(asio::use_awaitable);
    c.close();
  };
  Run(ServeOne(), SilentUpstream(closed_after), client());
  EXPECT_LT(closed_after.count(), 2000);
  // The logged reason names the client closing, not a timeout.
  EXPECT_NE(Str(UseLog(1).at(0).at("troubleshooting")).find("client closed"), std::string::npos);
}

class IntakeTest : public testing::EngineTest {};

TEST_F(IntakeTest, NeitherProtocolIsA400) {
  // Neither text begins like SOCKS5 or an HTTP request, and the second has no line end at all.
  for (const std::string first : {"xyz\r\n", "hello there"}) {
    auto client = [&]() -> asio::awaitable<void> {
      tcp::socket c = co_await ConnectTo(io, front);
      co_await WriteAll(c, first);  // answered at once: no head end is waited for
      EXPECT_EQ(co_await ReadAll(c), RefusalText(400, "Unsupported protocol"));
    };
    Run(ServeOne(), client());
  }
  const auto log = UseLog(2);
  ASSERT_EQ(log.size(), 2u);
  for (const auto& entry : log) {
    EXPECT_EQ(Str(entry.at("result")), "Unsupported protocol");
    EXPECT_EQ(Str(entry.at("troubleshooting")), "-");
    // use_protocol stays empty because no protocol was recognised.
    EXPECT_EQ(Str(entry.at("use_protocol")), "");
  }
}

// Browsers open connections ahead of need and close many unused.
TEST_F(IntakeTest, PreconnectLeavesNoRecord) {
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    // A client that connects and closes without sending anything gets nothing back, is not logged
    // and is not counted.
    c.shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(co_await ReadAll(c), "");
  };
  Run(ServeOne(), client());
  EXPECT_TRUE(UseLog(0).empty());
  EXPECT_EQ(PortRecord().connect_num, 0);
}

TEST_F(IntakeTest, GeneralWhitelistLooksAtTheAddressTheClientCameIn) {
  config::Registries().UpdateProxyConfig([](config::ProxyConfiguration& c) { c.default_.whites.whitelists = "10.0.0.5"; });
  FrontOn("127.0.0.2");
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    co_await WriteAll(c, "CONNECT t.example:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(co_await ReadAll(c), "");
  };
  Run(ServeOne(), client());
  const auto log = UseLog(1);
  // The log splits the refusal: troubleshooting has the short text and result the full
  // ProxyIpCheck message.
  EXPECT_EQ(Str(log.at(0).at("troubleshooting")), "Not on the whitelist");
  EXPECT_EQ(Str(log.at(0).at("result")), "Not on the whitelist proxy ip");
  EXPECT_EQ(Str(log.at(0).at("url")), "t.example:443");

  // Through the loopback address the same client passes the check.
  FrontOn("127.0.0.1");
  // With the upstream erased, passing the check shows up as the 502 "No IP selected" refusal
  // instead of silence.
  config::Registries().EraseUpstream(kPort);
  auto again = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    co_await WriteAll(c, "CONNECT t.example:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(co_await ReadAll(c), RefusalText(502, "No IP selected for this port"));
  };
  Run(ServeOne(), again());
}

TEST_F(IntakeTest, MatchingRuleRefusesQuietly) {
  ChangePort([](config::ProxyLists& r) {
    config::RulesConfig rule;
    rule.action = "bandwidth";
    rule.action_type = "URL";
    rule.value = "YWRzXC4=";  // ads\.
    r.rules = config::RulesMap{{"bandwidth", rule}};
  });
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket c = co_await ConnectTo(io, front);
    co_await WriteAll(c, "GET http://x.ads.example/ HTTP/1.1\r\n\r\n");
    // A matching rule closes the connection silently; the log still records status 502 and both
    // messages.
    EXPECT_EQ(co_await ReadAll(c), "");
  };
  Run(ServeOne(), client());
  const auto log = UseLog(1);
  EXPECT_EQ(Str(log.at(0).at("status")), "502");
  EXPECT_EQ(Str(log.at(0).at("troubleshooting")), "Rule match failed");
  EXPECT_EQ(Str(log.at(0).at("result")), "Not allowed to access");
  EXPECT_EQ(Str(log.at(0).at("url")), "http://x.ads.example/");
}

TEST(RefusalTextTest, IsACompleteAnswerThatEndsTheConnection) {
  // Content-Length 13 is the length of "errorMsg: why": the body is the reason after an "errorMsg:
  // " prefix.
  EXPECT_EQ(RefusalText(502, "why"),
            "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 13\r\n"
            "Connection: close\r\n\r\nerrorMsg: why");
  EXPECT_TRUE(RefusalText(400, "x").starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_TRUE(RefusalText(403, "x").starts_with("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_TRUE(RefusalText(431, "x").starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
}

}  // namespace
}  // namespace tansel::engine

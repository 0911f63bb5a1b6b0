/*
 * Tests the SOCKS5 dialer and its negotiation at several levels. A scripted fake server checks the
 * exact bytes the dialer sends and how each kind of answer is named. A refused port shows how
 * connection failures are marked, and a real SOCKS5 server is spawned as a child process to carry
 * traffic and reject a wrong password. The negotiation alone is also driven over FailingStream,
 * which fails each operation in turn or cuts the server's answers short. Every error is checked as
 * text, in the form "socks connect tcp <server>-><target>: <reason>" when it comes from the
 * dialer.
 */
#include "net/socks5_dialer.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "failing_stream.hpp"
#include "loopback.hpp"
#include "net/socks5_negotiate.hpp"

// posix_spawnp takes the environment explicitly, so the child is given the test process's own
// environment.
extern char** environ;

namespace tansel::net {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testing::Bytes;
using testing::ReadExactly;
using testing::RunTask;
using testing::WriteAll;

// If MakeSocks5Dialer fails, the failure is recorded and a default-constructed dialer is returned.
Socks5Dialer DialerFor(std::uint16_t port, std::string user = "user", std::string pass = "pass") {
  Socks5Dialer d;
  std::string error;
  EXPECT_TRUE(MakeSocks5Dialer("127.0.0.1:" + std::to_string(port), std::move(user), std::move(pass), d, error));
  return d;
}

// A scripted upstream for the answers a real server cannot be made to give.
class FakeUpstreamTest : public ::testing::Test {
 protected:
  asio::io_context io;
  // Bound to port 0, so the system picks the port that the dialer is pointed at.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::uint16_t port = acceptor.local_endpoint().port();

  // The dialer and the scripted server run at the same time; `&&` waits for both, so the script
  // has finished before the result is returned.
  DialResult Dial(const std::string& target, std::function<asio::awaitable<void>(tcp::socket&)> script) {
    // DialResult is built with the executor because it holds a socket.
    DialResult result(io.get_executor());
    RunTask(io, [&]() -> asio::awaitable<void> {
      auto server = [&]() -> asio::awaitable<void> {
        tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
        co_await script(s);
      };
      auto client = [&]() -> asio::awaitable<void> {
        auto d = DialerFor(port);
        result = co_await DialSocks5(d, target);
      };
      co_await (client() && server());
    }());
    return result;
  }
};

TEST_F(FakeUpstreamTest, AuthenticatesAndAsksForTheDomain) {
  std::string saw_auth;
  std::string saw_request;
  // Built outside the coroutine: GCC 12 cannot lower initializer lists in one.
  const std::string greeting = Bytes({5, 2, 0, 2});
  const std::string choose_password = Bytes({5, 2});
  const std::string auth_ok = Bytes({1, 0});
  const std::string reply_and_data = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80}) + "target-data";
  auto result = Dial("a.example:443", [&](tcp::socket& s) -> asio::awaitable<void> {
    EXPECT_EQ(co_await ReadExactly(s, 4), greeting);
    co_await WriteAll(s, choose_password);
    // 11 bytes: a version byte, then the length and bytes of "user" (1 + 4) and of "pass" (1 + 4).
    saw_auth = co_await ReadExactly(s, 11);
    co_await WriteAll(s, auth_ok);
    // 16 bytes: 4 header bytes, a length byte, the 9 bytes of "a.example", and 2 port bytes.
    saw_request = co_await ReadExactly(s, 16);
    // The reply and the target's first bytes in one segment.
    co_await WriteAll(s, reply_and_data);
  });
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(saw_auth, Bytes({1, 4, 'u', 's', 'e', 'r', 4, 'p', 'a', 's', 's'}));
  // The port 443 is sent high byte first: 1 * 256 + 187 = 443.
  EXPECT_EQ(saw_request, Bytes({5, 1, 0, 3, 9, 'a', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 1, 187}));
  std::string first(11, '\0');
  // A blocking read on the returned socket shows that bytes which came with the reply were handed
  // over, not dropped.
  asio::read(result.socket, asio::buffer(first));
  EXPECT_EQ(first, "target-data") << "bytes after the reply belong to the target";
}

// One failing answer from the server, with the error tail and reply code the dialer must report.
struct FailureCase {
  const char* name;
  std::string method_reply;
  std::string auth_reply;     // sent after reading the auth request when not empty
  std::string connect_reply;  // sent after reading the connect request when not empty
  std::string error_tail;
  // The second byte of the connect reply, or -1 when the dialer fails before reading a reply code.
  int rep;
};

class FakeUpstreamFailureTest : public FakeUpstreamTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FakeUpstreamFailureTest, NamesTheFailure) {
  const auto& c = GetParam();
  auto result = Dial("192.0.2.1:443", [&](tcp::socket& s) -> asio::awaitable<void> {
    co_await ReadExactly(s, 4);
    co_await WriteAll(s, c.method_reply);
    if (!c.auth_reply.empty()) {
      co_await ReadExactly(s, 11);
      co_await WriteAll(s, c.auth_reply);
    }
    if (!c.connect_reply.empty()) {
      co_await ReadExactly(s, 10);
      co_await WriteAll(s, c.connect_reply);
    }
    s.close();
  });
  EXPECT_EQ(result.error, "socks connect tcp 127.0.0.1:" + std::to_string(port) + "->192.0.2.1:443: " + c.error_tail);
  EXPECT_EQ(result.rep, c.rep);
  // The TCP connection to the server succeeded in each case, so none of them counts as refused.
  EXPECT_FALSE(result.refused);
  // Every failure leaves the returned socket closed.
  EXPECT_FALSE(result.socket.is_open());
}

// HostUnreachable sends only two reply bytes yet is named by its code, whereas ClosedMidReply
// sends a success code and is cut short, which gives unexpected EOF.
INSTANTIATE_TEST_SUITE_P(
    Answers, FakeUpstreamFailureTest,
    ::testing::Values(
        FailureCase{"NoAcceptableMethods", Bytes({5, 0xff}), "", "", "no acceptable authentication methods", -1},
        FailureCase{"WrongPassword", Bytes({5, 2}), Bytes({1, 1}), "", "username/password authentication failed",
                    -1},
        FailureCase{"HostUnreachable", Bytes({5, 0}), "", Bytes({5, 4}), "host unreachable", 4},
        FailureCase{"NotAllowed", Bytes({5, 2}), Bytes({1, 0}), Bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}),
                    "connection not allowed by ruleset", 2},
        FailureCase{"TtlExpired", Bytes({5, 0}), "", Bytes({5, 6, 0, 1, 0, 0, 0, 0, 0, 0}), "TTL expired", 6},
        FailureCase{"WrongVersion", Bytes({4, 0}), "", "", "unexpected protocol version 4", -1},
        FailureCase{"UnofferedMethod", Bytes({5, 1}), "", "", "unsupported authentication method 1", -1},
        FailureCase{"ClosedMidReply", Bytes({5, 0}), "", Bytes({5, 0, 0}), "unexpected EOF", -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialerTest, RefusedConnectionIsMarked) {
  asio::io_context io;
  std::uint16_t port = 0;
  {
    // The acceptor is closed at the end of this scope, so nothing is listening on the port when
    // the dial is made.
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }
  DialResult result(io.get_executor());
  RunTask(io, [&]() -> asio::awaitable<void> { result = co_await DialSocks5(DialerFor(port), "192.0.2.1:80"); }());
  // `refused` separates a failed TCP connect from a failed negotiation, and the error names the
  // server address.
  EXPECT_TRUE(result.refused);
  EXPECT_NE(result.error.find("dial tcp 127.0.0.1:" + std::to_string(port)), std::string::npos) << result.error;
}

TEST(DialerTest, ServerWithoutPortCannotBeMade) {
  Socks5Dialer d;
  std::string error;
  EXPECT_FALSE(MakeSocks5Dialer("127.0.0.1", "u", "p", d, error));
  EXPECT_EQ(error, "address 127.0.0.1: missing port in address");
}

// Debian's microsocks as the real upstream.
class MicrosocksTest : public ::testing::Test {
 protected:
  // A port is found by binding to port 0 and releasing it, and that number is passed to the
  // spawned server.
  void SetUp() override {
    {
      tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      port = a.local_endpoint().port();
    }
    const std::string port_text = std::to_string(port);
    const char* argv[] = {"microsocks", "-i", "127.0.0.1", "-p", port_text.c_str(), "-u", "user", "-P", "pass",
                          nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "microsocks", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Polls up to 100 times, 20 ms apart, until a connect succeeds; this allows the server about
    // two seconds to start listening.
    for (int i = 0; i < 100; ++i) {
      tcp::socket probe(io);
      boost::system::error_code ec;
      probe.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // FAIL is used here because SetUp returns void; gtest then skips the test body.
    FAIL() << "microsocks did not start";
  }
  void TearDown() override {
    // The child is signalled and reaped only if it was spawned, so that no zombie process is left
    // behind.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  asio::io_context io;
  std::uint16_t port = 0;
  pid_t pid = -1;
};

TEST_F(MicrosocksTest, CarriesBytesBothWays) {
  // The origin listens on its own free port, and the client reaches it only through the proxy.
  tcp::acceptor target(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string address = "127.0.0.1:" + std::to_string(target.local_endpoint().port());
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto origin = [&]() -> asio::awaitable<void> {
      tcp::socket s = co_await target.async_accept(asio::use_awaitable);
      EXPECT_EQ(co_await ReadExactly(s, 4), "ping");
      co_await WriteAll(s, "pong");
    };
    auto client = [&]() -> asio::awaitable<void> {
      auto result = co_await DialSocks5(DialerFor(port), address);
      EXPECT_TRUE(result.ok()) << result.error;
      if (!result.ok()) co_return;
      co_await WriteAll(result.socket, "ping");
      EXPECT_EQ(co_await ReadExactly(result.socket, 4), "pong");
    };
    co_await (client() && origin());
  }());
}

TEST_F(MicrosocksTest, WrongPasswordIsNamed) {
  DialResult result(io.get_executor());
  RunTask(io, [&]() -> asio::awaitable<void> {
    // The target is never reached; the password is rejected first.
    result = co_await DialSocks5(DialerFor(port, "user", "wrong"), "127.0.0.1:9");
  }());
  EXPECT_NE(result.error.find("username/password authentication failed"), std::string::npos) << result.error;
}

// The negotiation over an in-memory server that asks for the password and
// grants the CONNECT, failing at each of its operations in turn: every
// failure ends the negotiation with the stream's error named, after writing
// only a prefix of what a clean run writes.
TEST(NegotiateFailurePoints, EveryFailureIsNamed) {
  const std::string request = Bytes({5, 1, 0, 1, 192, 0, 2, 1, 0, 80});
  // Each run uses a new stream and io_context, and returns a copy of the stream so that its
  // counters and output can be checked afterwards.
  const auto negotiate = [&](int fail_at) {
    testing::FailingStream server;
    // The scripted answers: choosing the password method, accepting the password, then a 10-byte
    // success reply, followed by data meant for the target.
    server.input = Bytes({5, 2}) + Bytes({1, 0}) + Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}) + "target";
    server.fail_at = fail_at;
    NegotiateResult result;
    asio::io_context io;
    RunTask(io, [&]() -> asio::awaitable<void> {
      result = co_await NegotiateSocks5(server, std::string_view("user"), std::string_view("pass"), request);
    }());
    return std::pair{result, server};
  };

  // fail_at 0 never matches an operation, because operations are counted from 1, so this run has
  // no failure.
  const auto [clean, clean_server] = negotiate(0);
  ASSERT_EQ(clean.error, "");
  // Greeting, method, auth, its answer, request, and the reply in two reads;
  // the target's bytes are left unread.
  ASSERT_EQ(clean_server.ops, 7);
  EXPECT_EQ(clean_server.input.substr(clean_server.consumed), "target");
  const std::string auth = Bytes({1, 4, 'u', 's', 'e', 'r', 4, 'p', 'a', 's', 's'});
  EXPECT_EQ(clean_server.output, std::string(socks5::kClientGreeting) + auth + request);

  // Failing each of the seven operations in turn covers every point where the negotiation can
  // stop.
  for (int n = 1; n <= clean_server.ops; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    const auto [result, server] = negotiate(n);
    EXPECT_EQ(result.error, asio::error::make_error_code(asio::error::connection_reset).message());
    EXPECT_EQ(result.rep, -1);
    EXPECT_EQ(server.ops, n);
    // A failed run may only have written a prefix of the clean run's output, never different
    // bytes.
    EXPECT_TRUE(clean_server.output.starts_with(server.output));
  }
}

// A server that stops short at each point of its answers: named as an
// unexpected end, never taken for success.
TEST(NegotiateFailurePoints, ServerEndingEarlyIsUnexpectedEof) {
  // A server that needs no authentication answers with 2 + 10 = 12 bytes, so the cuts from 0 to 11
  // cover every short answer.
  const std::string answers = Bytes({5, 0}) + Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});
  for (std::size_t cut = 0; cut < answers.size(); ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    testing::FailingStream server;
    server.input = answers.substr(0, cut);
    NegotiateResult result;
    asio::io_context io;
    RunTask(io, [&]() -> asio::awaitable<void> {
      const std::string request = Bytes({5, 1, 0, 1, 192, 0, 2, 1, 0, 80});
      // Empty user and password views are used because this server picks the no-authentication
      // method.
      result = co_await NegotiateSocks5(server, std::string_view(), std::string_view(), request);
    }());
    EXPECT_EQ(result.error, "unexpected EOF");
  }
}

}  // namespace
}  // namespace tansel::net

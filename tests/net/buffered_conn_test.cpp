/*
 * Tests BufferedConn and the connection helpers over a connected loopback socket pair, where
 * `near` is wrapped in the BufferedConn under test and `far` plays the client. Each test writes
 * bytes on `far` and then runs a coroutine on the shared io_context that reads them back through
 * the buffer's calls: ReadByte, UnreadByte, Peek, Next, Read and ReadFull. Other tests cover
 * closing, address text, reading a request head that arrives in pieces, the CONNECT answer, and
 * the socket options set on an accepted connection.
 */
#include "net/buffered_conn.hpp"

#include <array>
#include <chrono>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "loopback.hpp"
#include "net/http_request.hpp"
#include "platform/sockets.hpp"

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace tansel::net {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testing::MakePair;
using testing::RunTask;

// Suspends the coroutine for `d` on a timer bound to the coroutine's own executor, so the other
// branch of an `&&` can run during the pause.
asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// The pair is made before `conn` because members are initialized in declaration order and `conn`
// takes ownership of `pair.near`.
class BufferedConnTest : public ::testing::Test {
 protected:
  asio::io_context io;
  testing::SocketPair pair = MakePair(io);
  BufferedConn conn{std::move(pair.near)};
};

// The engine's intake: ReadByte waits for the first bytes, UnreadByte puts the
// byte back, and the whole first read is then held and read again.
TEST_F(BufferedConnTest, FirstReadIsHeldAndReadAgain) {
  asio::write(pair.far, asio::buffer(std::string("hello world")));
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto [ec, b] = co_await conn.ReadByte();
    EXPECT_FALSE(ec);
    EXPECT_EQ(b, 'h');
    // The first read took all 11 bytes into the buffer; after one byte is consumed, 10 remain.
    EXPECT_EQ(conn.Buffered(), 10u);
    // A false error code means success; the byte goes back and the count returns to 11.
    EXPECT_FALSE(conn.UnreadByte());
    EXPECT_EQ(conn.Buffered(), 11u);
    EXPECT_TRUE(conn.UnreadByte()) << "only one byte can be given back";
    std::array<char, 2048> span{};
    // The read is served from the buffer, so one call returns all 11 bytes even though the span
    // has room for 2048.
    auto [rec, n] = co_await conn.Read(span);
    EXPECT_FALSE(rec);
    EXPECT_EQ(std::string(span.data(), n), "hello world");
    EXPECT_EQ(conn.Buffered(), 0u);
  }());
}

TEST_F(BufferedConnTest, PeekWaitsForTheCountWithoutConsuming) {
  asio::write(pair.far, asio::buffer(std::string("abc")));
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto peek = [&]() -> asio::awaitable<std::string> {
      // Only 3 bytes are buffered at this point, so Peek keeps waiting until the later write
      // brings the count to at least 6.
      auto [ec, view] = co_await conn.Peek(6);
      EXPECT_FALSE(ec);
      co_return std::string(view);
    };
    auto later = [&]() -> asio::awaitable<void> {
      co_await Sleep(std::chrono::milliseconds(20));
      co_await testing::WriteAll(pair.far, "defgh");
    };
    // Both branches run at the same time, and the expression yields the peek's string once both
    // have finished.
    const std::string seen = co_await (peek() && later());
    EXPECT_EQ(seen, "abcdef");
    // 3 + 5 bytes are buffered, and none of them has been consumed by Peek.
    EXPECT_EQ(conn.Buffered(), 8u);
    EXPECT_TRUE(conn.UnreadByte()) << "Peek is not a read";
    // Next consumes 4 bytes and returns a view of them, which leaves "efgh" for ReadFull.
    auto [nec, next] = co_await conn.Next(4);
    EXPECT_EQ(std::string(next), "abcd");
    std::array<char, 16> rest{};
    EXPECT_FALSE(co_await conn.ReadFull(std::span<char>(rest.data(), 4)));
    EXPECT_EQ(std::string(rest.data(), 4), "efgh");
  }());
}

TEST_F(BufferedConnTest, PeekBeyondTheBufferFails) {
  asio::write(pair.far, asio::buffer(std::string("abc")));
  RunTask(io, [&]() -> asio::awaitable<void> {
    // The read and unread fill the buffer with "abc" first, so the failing peek has buffered bytes
    // to return.
    co_await conn.ReadByte();
    conn.UnreadByte();
    // Asking for more than the buffer can hold fails, but the view still shows the bytes already
    // buffered.
    auto [ec, view] = co_await conn.Peek(BufferedConn::kBufferSize + 1);
    EXPECT_TRUE(ec);
    EXPECT_EQ(view, "abc");
  }());
}

TEST_F(BufferedConnTest, PeerClosingWithoutDataGivesAnEmptyHead) {
  pair.far.close();
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto [ec, b] = co_await conn.ReadByte();
    EXPECT_EQ(ec, asio::error::eof);
    // After end of file nothing was taken, so there is no byte to give back.
    EXPECT_TRUE(conn.UnreadByte());
    EXPECT_EQ(conn.Buffered(), 0u);
    // A peek of zero bytes succeeds without waiting, even on a closed connection.
    auto [pec, view] = co_await conn.Peek(0);
    EXPECT_FALSE(pec);
    EXPECT_TRUE(view.empty());
  }());
}

TEST_F(BufferedConnTest, CloseConnIsHarmlessAnyNumberOfTimes) {
  // Null pointers of both types, a second close and a socket that was never opened must all return
  // without throwing.
  CloseConn(static_cast<BufferedConn*>(nullptr));
  CloseConn(static_cast<tcp::socket*>(nullptr));
  CloseConn(&conn);
  CloseConn(&conn);
  EXPECT_FALSE(conn.IsOpen());
  tcp::socket never_opened(io);
  CloseConn(&never_opened);
}

TEST_F(BufferedConnTest, AddressesAreIpColonPort) {
  // The near end's local port is the far end's remote port, and the reverse holds on the next
  // line.
  EXPECT_EQ(conn.LocalAddr(), "127.0.0.1:" + std::to_string(pair.far.remote_endpoint().port()));
  EXPECT_EQ(conn.RemoteAddr(), "127.0.0.1:" + std::to_string(pair.far.local_endpoint().port()));
  // An IPv4-mapped IPv6 address is shown in plain IPv4 form, while a true IPv6 address is put in
  // brackets before the port.
  EXPECT_EQ(AddrText(tcp::endpoint(asio::ip::make_address("::ffff:10.1.2.3"), 80)), "10.1.2.3:80");
  EXPECT_EQ(AddrText(tcp::endpoint(asio::ip::make_address("::1"), 80)), "[::1]:80");
}

// The request reader goes on reading until the head's empty line, however
// the client split it, and keeps what came after it.
TEST_F(BufferedConnTest, RequestReaderWaitsForTheWholeHead) {
  // The padded head is nearly 3000 bytes, so it can only be read whole if the reader keeps reading
  // past its first read.
  const std::string head = "GET http://192.0.2.1/a HTTP/1.1\r\nX-Pad: " + std::string(2900, 'p') +
                           "\r\nProxy-Connection: keep-alive\r\n\r\n";
  // Only the first 20 bytes are sent before the reader starts; the rest comes 30 ms later,
  // together with a body.
  asio::write(pair.far, asio::buffer(head.substr(0, 20)));
  std::string bytes;
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto rest = [&]() -> asio::awaitable<void> {
      asio::steady_timer pause(io, std::chrono::milliseconds(30));
      co_await pause.async_wait(asio::use_awaitable);
      co_await testing::WriteAll(pair.far, head.substr(20) + "body");
    };
    auto read = [&]() -> asio::awaitable<void> {
      const HeadScan scan = co_await ReadRequestHead(conn, bytes);
      EXPECT_EQ(scan.status, HeadStatus::complete);
      // The length counts the head through its empty line and excludes "body", even when "body"
      // arrived in the same read.
      EXPECT_EQ(scan.length, head.size());
    };
    co_await (read() && rest());
  }());
  EXPECT_TRUE(bytes.starts_with(head));
  const auto parsed = ParseRequestHead(bytes);
  EXPECT_EQ(parsed.request.getHeader("Proxy-Connection"), "keep-alive");
}

TEST_F(BufferedConnTest, RequestReaderStopsWhenTheClientStops) {
  asio::write(pair.far, asio::buffer(std::string("GET /nothing-more")));
  // Shutting down the send side gives the reader end of file with no empty line, so the scan ends
  // as `ended` and keeps the partial bytes.
  pair.far.shutdown(tcp::socket::shutdown_send);
  std::string bytes;
  RunTask(io, [&]() -> asio::awaitable<void> {
    EXPECT_EQ((co_await ReadRequestHead(conn, bytes)).status, HeadStatus::ended);
  }());
  EXPECT_EQ(bytes, "GET /nothing-more");
}

TEST_F(BufferedConnTest, TunnelAnswerIs39Bytes) {
  HTTPRequest request;
  request.conn = &conn;
  RunTask(io, [&]() -> asio::awaitable<void> { EXPECT_FALSE(co_await request.HTTPSReply()); }());
  // Reads exactly as many bytes as kTunnelAnswer holds, so a longer or shorter answer shows up in
  // the checks below.
  std::string answer(kTunnelAnswer.size(), '\0');
  asio::read(pair.far, asio::buffer(answer));
  EXPECT_EQ(answer, "HTTP/1.1 200 Connection established\r\n\r\n");
  EXPECT_EQ(answer.size(), 39u);
}

}  // namespace
}  // namespace tansel::net

namespace tansel::net {
namespace {

// Where the system is said to copy the listener's settings to accepted
// sockets, the engine skips setting them per connection: the connection must
// still have them, before TuneAccepted (copied) and after it (either way).
TEST(SocketTuningTest, AcceptedConnectionHasNoDelayAndKeepAlive) {
  asio::io_context io;
  // Port 0 lets the system pick a free port.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  TuneListener(acceptor);
  tcp::socket far(io);
  far.connect(acceptor.local_endpoint());
  tcp::socket near = acceptor.accept();

  const auto tuned = [&](const char* when) {
    tcp::no_delay no_delay;
    asio::socket_base::keep_alive keep_alive;
    near.get_option(no_delay);
    near.get_option(keep_alive);
    EXPECT_TRUE(no_delay.value()) << when;
    EXPECT_TRUE(keep_alive.value()) << when;
#ifdef __linux__
    int idle = 0;
    int interval = 0;
    socklen_t size = sizeof idle;
    ::getsockopt(near.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    size = sizeof interval;
    ::getsockopt(near.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
    EXPECT_EQ(idle, 30) << when;
    EXPECT_EQ(interval, 30) << when;
#endif
  };
  // The check before TuneAccepted runs only when the platform reports that accepted sockets copy
  // the listener's options.
  if (platform::AcceptedSocketsInheritTuning()) tuned("as accepted");
  TuneAccepted(near);
  tuned("after TuneAccepted");
}

}  // namespace
}  // namespace tansel::net

/*
 * Tests the relay that copies bytes both ways between a client's BufferedConn and an upstream
 * socket. IoBindV2 and IoBindV3 run it as an awaitable and call back with the ending error, r
 * (bytes from upstream to client) and w (bytes to upstream); IoBindV3 also passes the two relay
 * buffers. Fixture tests join the relay, a client coroutine and an origin coroutine with &&
 * through RunTask. The last test drives RunRelay over FailingStream ends that fail at a chosen
 * operation.
 */
#include "net/relay.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "failing_stream.hpp"
#include "loopback.hpp"
#include "net/relay_loop.hpp"

namespace tansel::net {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testing::MakePair;
using testing::ReadAll;
using testing::ReadExactly;
using testing::RunTask;
using testing::WriteAll;

// client <-> [clientConn (dst) | relay | upstream (src)] <-> origin
class RelayTest : public ::testing::Test {
 protected:
  asio::io_context io;
  // Members are built in declaration order, so both pairs exist before client_conn takes the near
  // client socket.
  testing::SocketPair client_pair = MakePair(io);
  testing::SocketPair upstream_pair = MakePair(io);
  BufferedConn client_conn{std::move(client_pair.near)};
  tcp::socket& upstream = upstream_pair.near;
  tcp::socket& client = client_pair.far;
  tcp::socket& origin = upstream_pair.far;

  // r and w start at -1 so a callback that never ran shows; calls counts how often one did.
  struct Report {
    int calls = 0;
    RelayError err;
    std::int64_t r = -1;
    std::int64_t w = -1;
    std::string rByte;
    std::string wByte;
  } report;

  RelayCallbackV2 V2() {
    return [this](const RelayError& e, std::int64_t r, std::int64_t w) {
      ++report.calls;
      report.err = e;
      report.r = r;
      report.w = w;
    };
  }
  RelayCallbackV3 V3() {
    return [this](const RelayError& e, std::int64_t r, std::int64_t w, RelayBuffer rb, RelayBuffer wb) {
      ++report.calls;
      report.err = e;
      report.r = r;
      report.w = w;
      report.rByte.assign(rb.begin(), rb.end());
      report.wByte.assign(wb.begin(), wb.end());
    };
  }
};

TEST_F(RelayTest, UpstreamClosingEndsTheRelayWithBothCounts) {
  std::string answer(3000, 'a');
  std::string received;
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto client_side = [&]() -> asio::awaitable<void> {
      co_await WriteAll(client, "0123456789");
      received = co_await ReadAll(client);
    };
    auto origin_side = [&]() -> asio::awaitable<void> {
      EXPECT_EQ(co_await ReadExactly(origin, 10), "0123456789");
      co_await WriteAll(origin, answer);
      origin.close();
    };
    // && waits for all three, so the relay must end by itself once the origin closes, and the
    // client's ReadAll ends only when the relay closes its side.
    co_await (IoBindV2(client_conn, upstream, V2()) && client_side() && origin_side());
  }());
  EXPECT_EQ(received, answer);
  EXPECT_EQ(report.calls, 1);
  EXPECT_EQ(report.r, 3000);
  EXPECT_EQ(report.w, 10);
  EXPECT_EQ(report.err.code, asio::error::eof);
  EXPECT_FALSE(client_conn.IsOpen());
  EXPECT_FALSE(upstream.is_open());
  CloseConn(&client_conn);  // again: harmless
  CloseConn(&upstream);
}

// Both directions move more than the (small) socket buffers hold while the
// client is slow to read, so writes are taken only in part and the rest must
// wait for room: every byte still arrives once and in order each way, and
// both counts are whole.
TEST_F(RelayTest, BothWaysInBulkWithALateReaderArriveWhole) {
  // Bytes depend on the index and on its 1500-byte block, so a lost, doubled or moved chunk
  // changes the compared string.
  auto pattern = [](char seed, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7 + i / 1500) % 61);
    return bytes;
  };
  // Small socket buffers: the relay's writes find them full within a few chunks.
  for (tcp::socket* s : {&client, &client_conn.Socket(), &upstream, &origin}) {
    s->set_option(asio::socket_base::send_buffer_size(4096));
    s->set_option(asio::socket_base::receive_buffer_size(4096));
  }
  const std::string up = pattern('A', 128 << 10);
  const std::string down = pattern('a', 128 << 10);
  std::string origin_saw;
  std::string client_saw;
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto client_side = [&]() -> asio::awaitable<void> {
      auto send = [&]() -> asio::awaitable<void> { co_await WriteAll(client, up); };
      auto receive = [&]() -> asio::awaitable<void> {
        // The 50 ms wait lets the origin's bytes pile up, so the relay's writes to the client
        // stall while the other direction must keep moving.
        asio::steady_timer late(io, std::chrono::milliseconds(50));
        co_await late.async_wait(asio::use_awaitable);
        client_saw = co_await ReadExactly(client, down.size());
      };
      co_await (send() && receive());
    };
    auto origin_side = [&]() -> asio::awaitable<void> {
      auto send = [&]() -> asio::awaitable<void> { co_await WriteAll(origin, down); };
      auto receive = [&]() -> asio::awaitable<void> { origin_saw = co_await ReadExactly(origin, up.size()); };
      co_await (send() && receive());
      origin.close();  // all said and heard: the relay ends through the origin
    };
    co_await (IoBindV2(client_conn, upstream, V2()) && client_side() && origin_side());
  }());
  EXPECT_TRUE(origin_saw == up) << "the upstream got " << origin_saw.size() << " bytes, not the client's";
  EXPECT_TRUE(client_saw == down) << "the client got " << client_saw.size() << " bytes, not the origin's";
  EXPECT_EQ(report.w, static_cast<std::int64_t>(up.size()));
  EXPECT_EQ(report.r, static_cast<std::int64_t>(down.size()));
}

TEST_F(RelayTest, ClientClosingFirstClosesTheUpstreamAtOnce) {
  std::string origin_saw;
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto client_side = [&]() -> asio::awaitable<void> {
      co_await WriteAll(client, "bye");
      client.close();
    };
    auto origin_side = [&]() -> asio::awaitable<void> { origin_saw = co_await ReadAll(origin); };
    co_await (IoBindV2(client_conn, upstream, V2()) && client_side() && origin_side());
  }());
  // The origin sees the bytes and then the end, although it never closed.
  EXPECT_EQ(origin_saw, "bye");
  // r is 0 because the origin never wrote; w counts the three client bytes.
  EXPECT_EQ(report.w, 3);
  EXPECT_EQ(report.r, 0);
}

TEST_F(RelayTest, HeldHeadBytesReachTheUpstreamFirst) {
  asio::write(client, asio::buffer(std::string("held-")));
  std::string origin_saw;
  RunTask(io, [&]() -> asio::awaitable<void> {
    // ReadByte pulls sent bytes into client_conn and UnreadByte gives the byte back, so held bytes
    // wait in client_conn rather than the socket, and the origin must still see them first.
    co_await client_conn.ReadByte();
    client_conn.UnreadByte();
    auto client_side = [&]() -> asio::awaitable<void> {
      co_await WriteAll(client, "later");
      // The half-close ends the client's input, which ends the relay and closes the upstream, so
      // the origin's ReadAll returns.
      client.shutdown(tcp::socket::shutdown_send);
    };
    auto origin_side = [&]() -> asio::awaitable<void> { origin_saw = co_await ReadAll(origin); };
    co_await (IoBindV2(client_conn, upstream, nullptr) && client_side() && origin_side());
  }());
  EXPECT_EQ(origin_saw, "held-later");
}

// Large enough to fill the socket buffers both ways, so that reads and
// writes stop and resume many times in each direction.
TEST_F(RelayTest, BulkBothWaysArrivesWholeAndCounted) {
  std::string down(4 << 20, '\0');
  std::string up(3 << 20, '\0');
  for (std::size_t i = 0; i < down.size(); ++i) down[i] = static_cast<char>(i * 7 + i / 1500);
  for (std::size_t i = 0; i < up.size(); ++i) up[i] = static_cast<char>(i * 13 + i / 1499);
  std::string client_got;
  std::string origin_got;
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto client_side = [&]() -> asio::awaitable<void> {
      auto reader = [&]() -> asio::awaitable<void> { client_got = co_await ReadAll(client); };
      // No half-close: a relay ends with the first direction that ends.
      auto writer = [&]() -> asio::awaitable<void> { co_await WriteAll(client, up); };
      co_await (reader() && writer());
    };
    auto origin_side = [&]() -> asio::awaitable<void> {
      auto reader = [&]() -> asio::awaitable<void> { origin_got = co_await ReadExactly(origin, up.size()); };
      auto writer = [&]() -> asio::awaitable<void> { co_await WriteAll(origin, down); };
      co_await (reader() && writer());
      // The origin closes only after reading all of up, so the relay ending there cannot cut the
      // upload short.
      origin.close();
    };
    co_await (IoBindV2(client_conn, upstream, V2()) && client_side() && origin_side());
  }(), std::chrono::seconds(60));
  EXPECT_TRUE(client_got == down);
  EXPECT_TRUE(origin_got == up);
  EXPECT_EQ(report.r, static_cast<std::int64_t>(down.size()));
  EXPECT_EQ(report.w, static_cast<std::int64_t>(up.size()));
}

TEST_F(RelayTest, V3ReportsTheLastChunkInFrontOfOlderBytes) {
  std::string answer;
  for (int i = 0; i < 2000; ++i) answer += static_cast<char>('A' + i % 26);
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto client_side = [&]() -> asio::awaitable<void> {
      co_await WriteAll(client, "GET / HTTP/1.1\r\n\r\n");
      EXPECT_EQ(co_await ReadAll(client), answer);
    };
    auto origin_side = [&]() -> asio::awaitable<void> {
      co_await ReadExactly(origin, 18);
      co_await WriteAll(origin, answer);  // read back as 1500 + 500
      origin.close();
    };
    co_await (IoBindV3(client_conn, upstream, V3()) && client_side() && origin_side());
  }());
  EXPECT_EQ(report.r, 2000);
  ASSERT_EQ(report.rByte.size(), 1500u);
  // The 1500-byte buffer first held answer[0..1499]. The second read wrote answer[1500..1999] over
  // positions 0 to 499, so the tail still holds answer[500..1499].
  EXPECT_EQ(report.rByte.substr(0, 500), answer.substr(1500));
  EXPECT_EQ(report.rByte.substr(500), answer.substr(500, 1000));
  ASSERT_EQ(report.wByte.size(), 1500u);
  EXPECT_EQ(report.wByte.substr(0, 18), "GET / HTTP/1.1\r\n\r\n");
  // The request filled only the first 18 bytes; the rest stays zero.
  EXPECT_EQ(report.wByte.substr(18), std::string(1500 - 18, '\0'));
}

TEST_F(RelayTest, V3DirectionThatMovedNothingReportsZeros) {
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto origin_side = [&]() -> asio::awaitable<void> {
      origin.close();
      co_return;
    };
    co_await (IoBindV3(client_conn, upstream, V3()) && origin_side());
  }());
  // Nothing moved, so both counts are 0 and the read buffer comes back as 1500 zero bytes.
  EXPECT_EQ(report.r, 0);
  EXPECT_EQ(report.w, 0);
  EXPECT_EQ(report.rByte, std::string(1500, '\0'));
}

// The first call throws, and the relay calls again with that exception in e.exception. RunTask
// rethrows what the task throws, so the test also expects the throw not to leave IoBindV2.
TEST_F(RelayTest, ThrowingCallbackIsCalledAgainWithTheException) {
  std::vector<bool> had_exception;
  RelayCallbackV2 fn = [&](const RelayError& e, std::int64_t, std::int64_t) {
    had_exception.push_back(e.exception != nullptr);
    if (had_exception.size() == 1) throw std::runtime_error("callback failed");
  };
  RunTask(io, [&]() -> asio::awaitable<void> {
    origin.close();
    co_await IoBindV2(client_conn, upstream, fn);
  }());
  EXPECT_EQ(had_exception, (std::vector<bool>{false, true}));
}

TEST_F(RelayTest, WithoutCloseTheRelayWaitsForBothDirections) {
  RunTask(io, [&]() -> asio::awaitable<void> {
    auto ends = [&]() -> asio::awaitable<void> {
      origin.shutdown(tcp::socket::shutdown_send);
      client.shutdown(tcp::socket::shutdown_send);
      co_return;
    };
    // false keeps the relay running until both directions have ended, here by both peers
    // half-closing, and leaves both sockets open.
    co_await (IoBindV2(client_conn, upstream, V2(), false) && ends());
  }());
  EXPECT_EQ(report.calls, 1);
  EXPECT_TRUE(client_conn.IsOpen());
  EXPECT_TRUE(upstream.is_open());
}

// Two in-memory ends, each failing at one operation after another: every
// run ends, closes both ends, delivers only what was read, in order, and
// reports the injected error exactly when it struck before the relay had
// ended on its own.
struct RelayRun {
  testing::FailingStream client;    // dst
  testing::FailingStream upstream;  // src
  // first is the error RunRelay returns; r and w are the counts it fills in.
  error_code first;
  std::int64_t r = 0;
  std::int64_t w = 0;
};

RelayRun RunInMemory(int client_fail_at, int upstream_fail_at) {
  RelayRun run;
  // Larger than the buffer, so that full reads take the no-wait path too.
  run.client.input = std::string(2 * kRelayBufferSize + 7, 'c');
  run.upstream.input = std::string(3 * kRelayBufferSize + 11, 'u');
  // A fail_at of 0 injects no failure, as the clean run shows.
  run.client.fail_at = client_fail_at;
  run.upstream.fail_at = upstream_fail_at;
  asio::io_context io;
  RunTask(io, [&]() -> asio::awaitable<void> {
    std::array<char, kRelayBufferSize> rbuf;
    std::array<char, kRelayBufferSize> wbuf;
    run.first = co_await RunRelay(run.client, run.upstream, true, rbuf, wbuf, run.r, run.w);
  }());
  return run;
}

TEST(RelayFailurePoints, EveryFailureEndsTheRelayCleanly) {
  // The clean run is the baseline: it ends on eof after both ends did work and delivers all of the
  // upstream's input.
  const RelayRun clean = RunInMemory(0, 0);
  ASSERT_EQ(clean.first, asio::error::eof);
  ASSERT_GT(clean.client.ops_at_close, 0);
  ASSERT_GT(clean.upstream.ops_at_close, 0);
  EXPECT_EQ(clean.client.output, clean.upstream.input);

  for (bool on_client : {true, false}) {
    const testing::FailingStream& clean_end = on_client ? clean.client : clean.upstream;
    // Each operation the clean run made on that end gets its own run that fails there.
    for (int n = 1; n <= clean_end.ops; ++n) {
      SCOPED_TRACE((on_client ? "client op " : "upstream op ") + std::to_string(n));
      const RelayRun run = on_client ? RunInMemory(n, 0) : RunInMemory(0, n);
      EXPECT_TRUE(run.client.closed);
      EXPECT_TRUE(run.upstream.closed);
      // Each output must be a prefix of the other end's input: nothing reordered or invented,
      // though a tail may be lost.
      EXPECT_TRUE(run.upstream.input.starts_with(run.client.output));
      EXPECT_TRUE(run.client.input.starts_with(run.upstream.output));
      // r lies between what the client got and what was taken from the upstream; w likewise in the
      // other direction.
      EXPECT_GE(run.r, static_cast<std::int64_t>(run.client.output.size()));
      EXPECT_LE(run.r, static_cast<std::int64_t>(run.upstream.consumed));
      EXPECT_GE(run.w, static_cast<std::int64_t>(run.upstream.output.size()));
      EXPECT_LE(run.w, static_cast<std::int64_t>(run.client.consumed));
      // A failure at or before the operation where the clean run closed strikes a live relay and
      // is reported as connection_reset. One after it meets a relay that has already ended, which
      // reports the clean eof.
      if (n <= clean_end.ops_at_close) {
        EXPECT_EQ(run.first, asio::error::connection_reset);
      } else {
        EXPECT_EQ(run.first, clean.first);
      }
    }
  }
}

}  // namespace
}  // namespace tansel::net

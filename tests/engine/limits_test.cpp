// The limits that keep a proxy port serving under stalled clients and under
// descriptor exhaustion: the request-head time limit, the client capacity and
// the pause of a listener that is out of descriptors.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "engine/client_gauge.hpp"
#include "engine/handler.hpp"
#include "engine/listener.hpp"
#include "harness.hpp"
#include "support/capture.hpp"

namespace tansel::engine {
namespace {

namespace asio = boost::asio;
using testing::Bytes;
using testing::ConnectTo;
using testing::ReadAll;
using testing::ReadExactly;
using testing::WriteAll;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Named: an initializer list inside a coroutine trips the compiler.
const std::string kGreeting = Bytes({5, 1, 0});
const std::string kNoAuth = Bytes({5, 0});

std::string Str(const boost::json::value& v) { return v.is_string() ? std::string(v.get_string()) : ""; }

asio::awaitable<void> Sleep(asio::io_context& io, milliseconds d) {
  asio::steady_timer t(io, d);
  co_await t.async_wait(asio::use_awaitable);
}

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

std::vector<std::string> Trickle(std::string_view text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

class HeadTimeLimitTest : public testing::EngineTest {
 protected:
  testing::ScopedEnv limit{"TANSEL_HEAD_TIMEOUT", "0.4"};
};

// What a stalled client sends, one piece every 100 ms, never completing its
// head; whether its close leaves a record, and of which protocol.
struct StalledCase {
  const char* name;
  std::vector<std::string> pieces;
  bool recorded;
  const char* protocol;
  const char* status;
};

class StalledClientTest : public HeadTimeLimitTest, public ::testing::WithParamInterface<StalledCase> {};

// One deadline from the accept: trickled bytes (here past the limit's end)
// never extend it.
TEST_P(StalledClientTest, IsClosedAtTheLimit) {
  const StalledCase& c = GetParam();
  milliseconds closed_after{0};
  auto client = [&]() -> asio::awaitable<void> {
    auto s = std::make_shared<tcp::socket>(co_await ConnectTo(io, front));
    const auto start = Clock::now();
    // The trickle may outlive this coroutine (it goes on past the close), so
    // it owns what it uses: a share of the socket and its own pieces.
    auto trickle = [](std::shared_ptr<tcp::socket> s, std::vector<std::string> pieces,
                      asio::io_context& io) -> asio::awaitable<void> {
      for (const auto& piece : pieces) {
        co_await Sleep(io, milliseconds(100));
        auto [ec, n] = co_await asio::async_write(*s, asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
      }
    };
    asio::co_spawn(io, trickle(s, c.pieces, io), asio::detached);
    co_await ReadAll(*s);
    closed_after = Since(start);
  };
  Run(ServeOne(), client());
  EXPECT_GE(closed_after.count(), 350);
  EXPECT_LT(closed_after.count(), 1500);
  std::this_thread::sleep_for(milliseconds(100));
  const auto log = UseLog(c.recorded ? 1 : 0);
  ASSERT_EQ(log.size(), c.recorded ? 1u : 0u);
  if (!c.recorded) return;
  EXPECT_EQ(log[0].at("code").as_int64(), -1);
  EXPECT_EQ(Str(log[0].at("troubleshooting")), "No complete request head within 400 ms");
  EXPECT_EQ(Str(log[0].at("use_protocol")), c.protocol);
  EXPECT_EQ(Str(log[0].at("status")), c.status);
  EXPECT_EQ(PortRecord().connect_num, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledClientTest,
    ::testing::Values(StalledCase{"Silent", {}, false, "", ""},
                      StalledCase{"Socks5GreetingOnly", {Bytes({5, 1, 0})}, true, "socks5", ""},
                      StalledCase{"Socks5RequestHalfSent", {Bytes({5, 1, 0}), Bytes({5, 1, 0, 3, 11, 'e'})}, true,
                                  "socks5", ""},
                      StalledCase{"HttpHeadTrickled", Trickle("GET /x HTTP/1.1\r\nHost: a"), true, "", "408"},
                      StalledCase{"HttpHeadWithoutItsEnd", {"GET http://a.example/ HTTP/1.1\r\nHost: a\r\n"}, true,
                                  "", "408"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit ends with the head: a tunnel may then stay quiet past it.
TEST_F(HeadTimeLimitTest, TunnelIdleAfterItsHeadStaysOpen) {
  std::string echoed;
  testing::UpstreamScript script;
  script.target = [](tcp::socket& s) -> asio::awaitable<void> {
    std::string got = co_await ReadExactly(s, 4);
    co_await WriteAll(s, got);
  };
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket s = co_await ConnectTo(io, front);
    co_await WriteAll(s, "CONNECT t.example:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(co_await ReadExactly(s, 39), "HTTP/1.1 200 Connection established\r\n\r\n");
    co_await Sleep(io, milliseconds(700));
    co_await WriteAll(s, "ping");
    echoed = co_await ReadExactly(s, 4);
  };
  Run(ServeOne(), Upstream(script), client());
  EXPECT_EQ(echoed, "ping");
  const auto log = UseLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("code").as_int64(), 200);
}

TEST(HeadTimeLimitSetting, DefaultsToThirtySeconds) {
  for (const char* text : {"", "abc", "-1", "0"}) {
    testing::ScopedEnv env("TANSEL_HEAD_TIMEOUT", std::string(text));
    EXPECT_EQ(HeadTimeLimit(), std::chrono::seconds(30)) << text;
  }
  testing::ScopedEnv env("TANSEL_HEAD_TIMEOUT", "2.5");
  EXPECT_EQ(HeadTimeLimit(), milliseconds(2500));
}

TEST(ClientCapacityTest, TwoDescriptorsPerClientAfterTheReserve) {
  EXPECT_EQ(ClientCapacity(1024, 256), 384u);
  EXPECT_EQ(ClientCapacity(1048576, 256), 524160u);
  EXPECT_EQ(ClientCapacity(200, 256), 1u);  // a limit below the reserve still serves one
  {
    testing::ScopedEnv env("TANSEL_FD_RESERVE", "1000");
    EXPECT_EQ(DescriptorReserve(), 1000u);
  }
  testing::ScopedEnv env("TANSEL_FD_RESERVE", "lots");
  EXPECT_EQ(DescriptorReserve(), kDefaultDescriptorReserve);
}

// A real listener (HttpToSocks5) on a free loopback port of its own, run on
// the test's io_context; the port has no record, so a SOCKS5 client is
// answered the method selection and then refused.
class ListenerTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    testing::EngineTest::SetUp();
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    listen_port = probe.local_endpoint().port();
    probe.close();
    asio::co_spawn(io, HttpToSocks5("127.0.0.1:" + std::to_string(listen_port), listen_port, false),
                   asio::detached);
  }
  void TearDown() override {
    Clients().SetCapacity(SIZE_MAX);
    testing::EngineTest::TearDown();
  }

  asio::awaitable<tcp::socket> Connect() {
    tcp::socket s(io);
    co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), listen_port),
                             asio::use_awaitable);
    co_return s;
  }

  // The method selection a SOCKS5 greeting gets, with how long it took.
  asio::awaitable<milliseconds> Greet(tcp::socket& s) {
    const auto start = Clock::now();
    co_await WriteAll(s, kGreeting);
    EXPECT_EQ(co_await ReadExactly(s, 2), kNoAuth);
    co_return Since(start);
  }

  // Runs `task` until it ends (the listener itself never does).
  void RunClient(asio::awaitable<void> task) {
    bool done = false;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
      done = true;
      io.stop();
      if (e) std::rethrow_exception(e);
    });
    io.restart();
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(done);
  }

  int listen_port = 0;
};

// At the capacity the listener leaves new clients in the listen queue; they
// are served once a client ends, and the gauge goes back to zero.
TEST_F(ListenerTest, AtCapacityNewClientsWaitForAFreeSlot) {
  Clients().SetCapacity(1);
  milliseconds second_waited{0};
  std::string console = testing::CaptureStdout([&] {
    RunClient([&]() -> asio::awaitable<void> {
      tcp::socket first = co_await Connect();
      co_await Greet(first);
      EXPECT_EQ(Clients().Open(), 1u);
      tcp::socket second = co_await Connect();  // completed by the system's queue
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await Sleep(io, milliseconds(400));
        first.close();
      }, asio::detached);
      second_waited = co_await Greet(second);
      second.close();
      for (int i = 0; i < 50 && Clients().Open() > 0; ++i) co_await Sleep(io, milliseconds(20));
    }());
  });
  EXPECT_GE(second_waited.count(), 350);
  EXPECT_LT(second_waited.count(), 1500);
  EXPECT_EQ(Clients().Open(), 0u);
  EXPECT_NE(console.find("proxy ports hold 1 connections"), std::string::npos) << console;
  EXPECT_NE(console.find("below the connection capacity"), std::string::npos) << console;
}

// Out of descriptors, accept fails with EMFILE: the listener pauses instead
// of spinning (little CPU time while it lasts), says so once, and serves the
// waiting client once descriptors are free.
TEST_F(ListenerTest, OutOfDescriptorsPausesAndRecovers) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  milliseconds served_after{0};
  double cpu_seconds = 0;
  std::string console = testing::CaptureStdout([&] {
    RunClient([&]() -> asio::awaitable<void> {
      tcp::socket client(io);
      client.open(tcp::v4());
      // Fill the table: every descriptor number below the limit in use.
      std::vector<int> fillers;
      rlimit low = saved;
      low.rlim_cur = 256;
      EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
      for (int fd; (fd = dup(client.native_handle())) >= 0;) fillers.push_back(fd);
      EXPECT_FALSE(fillers.empty());
      co_await client.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), listen_port),
                                    asio::use_awaitable);
      rusage before{};
      getrusage(RUSAGE_SELF, &before);
      co_await Sleep(io, milliseconds(600));
      rusage after{};
      getrusage(RUSAGE_SELF, &after);
      cpu_seconds = (after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                    (after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec -
                     before.ru_stime.tv_usec) / 1e6;
      for (int fd : fillers) close(fd);
      setrlimit(RLIMIT_NOFILE, &saved);
      served_after = co_await Greet(client);
    }());
  });
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_LT(cpu_seconds, 0.2);
  EXPECT_LT(served_after.count(), 1000);
  EXPECT_NE(console.find("accept on port " + std::to_string(listen_port) + ": Too many open files"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("descriptors are free"), std::string::npos) << console;
}

}  // namespace
}  // namespace tansel::engine

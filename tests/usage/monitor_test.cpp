#include "usage/monitor.hpp"

#include <chrono>
#include <deque>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "support/temp_home.hpp"
#include "usage/monitor_support.hpp"
#include "usage/usage_log.hpp"
#include "platform/internal_ip.hpp"

namespace tansel::usage {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using tansel::testing::CaptureStdout;
using tansel::testing::TempHome;
using tansel::testing::UseLogHome;
using namespace tansel::usage::monitor_pages;

void Record(int port) { SendMsg({.code = 200, .port = port, .duration = 5, .flows = 10, .status = "200", .host = "h:80",
                                   .url = "http://h/", .protoType = "http", .data = "done"}); }

TEST(Monitor, NoClientYetRecordsAndPrints) {
  if (MonitorHasClient()) GTEST_SKIP() << "a page connected earlier in this process";
  UseLogHome home;
  EXPECT_EQ(CaptureStdout([] { Record(10001); }), "no client\n");
  EXPECT_EQ(GetUseLog().size(), 1u);
}

TEST(Monitor, SubprotocolConfirmedOnlyWhenItsNameIsOffered) {
  struct Case {
    const char* offered;
    const char* confirmed;
  };
  for (const Case& c : {Case{"", ""}, Case{"Sec-WebSocket-Protocol", "Sec-WebSocket-Protocol"}, Case{"chat", ""},
                        Case{"chat, Sec-WebSocket-Protocol", "Sec-WebSocket-Protocol"}}) {
    Page page;
    EXPECT_FALSE(page.Connect("", c.offered)) << c.offered;
    const auto it = page.Response().find(http::field::sec_websocket_protocol);
    EXPECT_EQ(it == page.Response().end() ? std::string() : std::string(it->value()), c.confirmed) << c.offered;
  }
}

TEST(Monitor, RefusesForeignOrigins) {
  const std::string port = ":" + std::to_string(kApiPort);
  std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"http://127.0.0.1" + port, true},
      {"http://localhost" + port, true},
      {"http://LOCALHOST" + port, false},
      {"http://127.0.0.1:1122", false},
      {"https://127.0.0.1" + port, false},
      {"http://evil.example" + port, false},
      {"null", false},
  };
  if (!platform::GetInternalIp().empty()) cases.emplace_back("http://" + platform::GetInternalIp() + port, true);
  for (const auto& [origin, accepted] : cases) {
    Page page;
    const error_code ec = page.Connect(origin);
    EXPECT_EQ(!ec, accepted) << origin;
    if (!accepted) {
      EXPECT_EQ(page.Response().result(), http::status::forbidden) << origin;
    }
  }
}

TEST(Monitor, OtherPathsAndPlainRequests) {
  struct Case {
    const char* target;
    bool upgradeHeaders;
    http::status status;
  };
  for (const Case& c : {Case{"/", false, http::status::not_found}, Case{"/monitoringx", true, http::status::not_found},
                        Case{"/monitoring", false, http::status::bad_request}}) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), MonitorPort()});
    http::request<http::string_body> req{http::verb::get, c.target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (c.upgradeHeaders) {
      req.set(http::field::connection, "Upgrade");
      req.set(http::field::upgrade, "websocket");
      req.set(http::field::sec_websocket_version, "13");
      req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    }
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    EXPECT_EQ(res.result(), c.status) << c.target;
    if (c.status == http::status::not_found) {
      EXPECT_EQ(res.body(), "404 page not found\n");
    }
  }
}

TEST(Monitor, EchoesWhatThePageSendsAsText) {
  Page page;
  page.ConnectRegistered();
  page.Send("x");
  auto m = page.Next(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bytes, "x");
  EXPECT_TRUE(m->text);
  page.Send(std::string("b\0y", 3), false);
  m = page.Next(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bytes, std::string("b\0y", 3));
  EXPECT_TRUE(m->text);
}

TEST(Monitor, EachRecordedEntryPushesTheWholeLogNewestFirst) {
  UseLogHome home;
  Page page;
  page.ConnectRegistered();
  Record(10001);
  auto m = page.Next(5s);
  ASSERT_TRUE(m);
  auto list = PushList(*m);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("port"), 10001);

  Record(10002);
  m = page.Next(5s);
  ASSERT_TRUE(m);
  list = PushList(*m);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("port"), 10002);
  EXPECT_EQ(list[0].at("key"), 0);
  EXPECT_EQ(list[0].at("rowIndex"), 1);
  EXPECT_EQ(list[1].at("key"), 1);
  EXPECT_EQ(list[1].at("rowIndex"), 0);
  // Keys in the order a generic map is written.
  EXPECT_EQ(m->bytes.rfind("[{\"bandwidth\":", 0), 0u) << m->bytes;
  EXPECT_EQ(boost::json::serialize(list), boost::json::serialize(GetUseLog()));

  // Exactly one message per entry.
  EXPECT_FALSE(page.Next(300ms));

  ClearUseLog();
  Record(10003);
  m = page.Next(5s);
  ASSERT_TRUE(m);
  list = PushList(*m);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("rowIndex"), 0);
  EXPECT_EQ(list[0].at("key"), 0);
}

TEST(Monitor, SecondPageTakesOver) {
  UseLogHome home;
  Page first, second;
  first.ConnectRegistered();
  second.ConnectRegistered();
  Record(10001);
  auto m = second.Next(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(PushList(*m).size(), 1u);
  EXPECT_FALSE(first.Next(300ms));
  // The first page still runs: its echo comes back.
  first.Send("still here");
  m = first.Next(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bytes, "still here");
}

TEST(Monitor, SlowOrAbsentPageNeverHoldsUpRecording) {
  UseLogHome home;
  // A log large enough that one push fills the socket buffers many times.
  TempHome::WriteUseLog(LogOfLongUrls(3000, 300));

  Page slow;
  ASSERT_FALSE(slow.Connect("", "", 4096));
  // Registered once its first echo would be read; give the server that moment.
  slow.StartReading();
  slow.Send("ready");
  ASSERT_TRUE(slow.Next(5s));
  // From here the page stops reading (its io_context no longer runs).
  constexpr int kRecords = 200;
  for (int i = 0; i < kRecords; ++i) Record(10002);

  // Once it reads again, the page gets the newest whole log; pushes made while
  // it was not reading were merged, not queued one by one.
  int messages = 0;
  size_t lastSize = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (lastSize != 3000u + kRecords && std::chrono::steady_clock::now() < deadline) {
    auto m = slow.Next(5s);
    if (!m) continue;
    ++messages;
    lastSize = PushList(*m).size();
  }
  EXPECT_EQ(lastSize, 3000u + kRecords);
  EXPECT_LT(messages, kRecords);

  // A page that went away while still registered: recording goes on.
  Page gone;
  gone.ConnectRegistered();
  gone.Close();
  for (int i = 0; i < 20; ++i) Record(10003);
  Page next;
  next.ConnectRegistered();
  Record(10004);
  // A push the pusher was still building for the earlier records may reach
  // the new page first; the one after it carries every entry.
  size_t newest = 0;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (newest != 3000u + kRecords + 21 && std::chrono::steady_clock::now() < until) {
    if (auto m = next.Next(5s)) newest = PushList(*m).size();
  }
  EXPECT_EQ(newest, 3000u + kRecords + 21);
}

TEST(Monitor, FullLogPageThatNeverReadsIsDropped) {
  UseLogHome home;
  // One push of this log fills the connection's buffers many times over.
  TempHome::WriteUseLog(LogOfLongUrls(1000, 20000));
  Page page;
  page.ConnectRegistered("/monitoring", 4096);
  // The page reads no more. Its pushes merge while the first is unsent; once
  // as many entries came as its queue holds, it goes, with the push it held.
  for (int i = 0; i < 2500; ++i) Record(10002);
  EXPECT_TRUE(page.ClosedWithin(30s));
}

TEST(Monitor, CannotListenEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  asio::io_context io;
  tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = taken.local_endpoint().port();
  EXPECT_EXIT(RunMonitorOrExit("127.0.0.1", port, kApiPort), ::testing::ExitedWithCode(1), "ListenAndServe:");
}

}  // namespace
}  // namespace tansel::usage

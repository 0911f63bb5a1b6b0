/*
 * Test-side WebSocket clients for the monitor server. MonitorPort starts one server for the whole
 * process on its first call and returns that server's port. Each Page owns a private io_context
 * that runs only on the test thread, inside RunUntil. So the background read started by
 * StartReading, the writes of Send and the waits of Next and ClosedWithin make progress only while
 * one of those calls is running. Connect or ConnectRegistered must come first, and messages queue
 * in received_ until Next takes them.
 */
#include "usage/monitor_support.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "usage/monitor.hpp"

namespace tansel::usage::monitor_pages {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

unsigned short MonitorPort() {
  // A function-local static runs the lambda once. Port 0 asks for any free port, and a 0 result is
  // recorded as a test failure that shows the server's error text.
  static const unsigned short port = [] {
    std::string error;
    const auto p = StartMonitorServer("127.0.0.1", 0, kApiPort, error);
    EXPECT_NE(p, 0) << error;
    return p;
  }();
  return port;
}

error_code Page::Connect(const std::string& origin, const std::string& protocols, int receiveBuffer,
                         const std::string& target) {
  auto& socket = ws_.next_layer();
  socket.open(tcp::v4());
  if (receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
  socket.connect({asio::ip::make_address("127.0.0.1"), MonitorPort()});
  ws_.set_option(websocket::stream_base::decorator([origin, protocols](websocket::request_type& req) {
    if (!origin.empty()) req.set(http::field::origin, origin);
    if (!protocols.empty()) req.set(http::field::sec_websocket_protocol, protocols);
  }));
  // Raised to 1 GiB so this client does not refuse whole-log pushes of thousands of entries.
  ws_.read_message_max(std::uint64_t{1} << 30);
  error_code ec;
  ws_.handshake(response_, "127.0.0.1:" + std::to_string(MonitorPort()), target, ec);
  return ec;
}

void Page::ConnectRegistered(const std::string& target, int receiveBuffer) {
  ASSERT_FALSE(Connect("", "", receiveBuffer, target));
  StartReading();
  Send("ready");
  std::deque<Message> before;
  for (;;) {
    auto m = Next(5s);
    ASSERT_TRUE(m.has_value()) << "no echo";
    if (m->bytes == "ready") break;
    before.push_back(std::move(*m));
  }
  // Messages read before the echo go back in front of anything read after it, so arrival order is
  // kept.
  received_.insert(received_.begin(), before.begin(), before.end());
}

void Page::StartReading() {
  // Keeps at most one read outstanding; the handler starts the next read after each message.
  if (reading_) return;
  reading_ = true;
  ws_.async_read(buffer_, [this](error_code ec, std::size_t) {
    reading_ = false;
    if (ec) {
      closed_ = true;
      return;
    }
    received_.push_back({beast::buffers_to_string(buffer_.data()), ws_.got_text()});
    buffer_.consume(buffer_.size());
    StartReading();
  });
}

void Page::Send(const std::string& bytes, bool text) {
  ws_.text(text);
  bool done = false;
  ws_.async_write(asio::buffer(bytes), [&](error_code ec, std::size_t) {
    EXPECT_FALSE(ec) << ec.message();
    done = true;
  });
  RunUntil([&] { return done; }, 5s);
}

std::optional<Message> Page::Next(std::chrono::milliseconds limit) {
  RunUntil([&] { return !received_.empty() || closed_; }, limit);
  if (received_.empty()) return std::nullopt;
  Message m = std::move(received_.front());
  received_.pop_front();
  return m;
}

bool Page::ClosedWithin(std::chrono::milliseconds limit) {
  RunUntil([&] { return closed_; }, limit);
  return closed_;
}

template <class Done>
void Page::RunUntil(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // run_one_for leaves the context stopped once it runs out of work, so it is reset before each
    // pass. The remaining time shrinks on each pass, so the whole wait stays within limit.
    io_.restart();
    io_.run_one_for(deadline - std::chrono::steady_clock::now());
  }
}

std::string LogOfLongUrls(int count, std::size_t urlBytes) {
  std::string content;
  for (int i = 0; i < count; ++i) {
    // The fixed text adds 105 bytes per line, so 3000 lines with urlBytes 300 come to 1,215,000
    // bytes.
    content += R"({"uuid":"u","code":200,"url":"http://h/)" + std::string(urlBytes, 'p') +
               R"(","host":"h:80","port":10001,"flows":1,"result":"","create_at":1})" "\n";
  }
  return content;
}

boost::json::array PushList(const Message& m) {
  EXPECT_TRUE(m.text);
  return boost::json::parse(m.bytes).as_array();
}

}  // namespace tansel::usage::monitor_pages

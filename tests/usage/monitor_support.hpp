#pragma once
// Monitor pages for the tests: real WebSocket clients of the monitor server
// that this test program starts once on a free loopback port.
#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/array.hpp>

namespace tansel::usage::monitor_pages {

inline constexpr int kApiPort = 9966;

// The monitor server of this test program (started at the first call).
unsigned short MonitorPort();

struct Message {
  std::string bytes;
  bool text = false;
};

// A monitor page that reads in the background while the test runs its
// io_context (in Next and Send); between those calls it reads nothing.
class Page {
 public:
  boost::system::error_code Connect(const std::string& origin = "", const std::string& protocols = "",
                                    int receiveBuffer = 0, const std::string& target = "/monitoring");

  // Connects to `target`, then makes sure the server serves this page: its
  // echo comes back only once the server reads from it. Messages that came
  // before the echo stay queued for Next.
  void ConnectRegistered(const std::string& target = "/monitoring", int receiveBuffer = 0);

  const boost::beast::websocket::response_type& Response() const { return response_; }
  void StartReading();
  void Send(const std::string& bytes, bool text = true);
  // The next message, or nullopt when none arrives within `limit`.
  std::optional<Message> Next(std::chrono::milliseconds limit);
  // True once the server ended the connection (waits at most `limit`, reading).
  bool ClosedWithin(std::chrono::milliseconds limit);
  void Close() { ws_.next_layer().close(); }

 private:
  template <class Done>
  void RunUntil(Done done, std::chrono::milliseconds limit);

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
  boost::beast::websocket::response_type response_;
  boost::beast::flat_buffer buffer_;
  std::deque<Message> received_;
  bool reading_ = false;
  bool closed_ = false;
};

// A use.log of `count` lines whose URLs are `urlBytes` long.
std::string LogOfLongUrls(int count, std::size_t urlBytes);

// A push message as a list of entries.
boost::json::array PushList(const Message& m);

}  // namespace tansel::usage::monitor_pages

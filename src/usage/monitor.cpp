#include "usage/monitor.hpp"

#include <chrono>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "logger/logger.hpp"
#include "usage/log_store.hpp"
#include "usage/monitor_pusher.hpp"
#include "usage/monitor_session.hpp"
#include "platform/console.hpp"
#include "platform/sockets.hpp"

namespace tansel::usage {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor, int apiPort) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kAwait);
    if (ec) {
      // Out of descriptors and the like: wait instead of spinning.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(kAwait);
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), monitor::Session(std::move(socket), apiPort), asio::detached);
  }
}

// The monitor server's event loop: one io_context, the thread that runs it
// and the listening sockets. Made at the first start and never destroyed: the
// server runs as long as the process, which ends (with _Exit on Quit) while
// the thread still runs, so nothing ever joins it.
class MonitorLoop {
 public:
  static MonitorLoop& Instance() {
    static auto* loop = new MonitorLoop;
    return *loop;
  }

  // Listens on `address`:`port` and serves from the loop's thread. The bound
  // port, or 0 with `error` set.
  unsigned short Listen(const std::string& address, unsigned short port, int apiPort, std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    tcp::acceptor& acceptor = acceptors_.emplace_back(io_);
    error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    tcp::endpoint endpoint(ip, port);
    if (!ec) acceptor.open(endpoint.protocol(), ec);
    if (!ec) platform::AllowRebind(acceptor, ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error = "listen tcp " + address + ":" + std::to_string(port) + ": " + ec.message();
      acceptors_.pop_back();
      return 0;
    }
    asio::co_spawn(io_, AcceptLoop(acceptor, apiPort), asio::detached);
    return acceptor.local_endpoint().port();
  }

 private:
  MonitorLoop() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

  asio::io_context io_{1};
  // Keeps run() going before the first listener and between any two.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::mutex mu_;
  std::list<tcp::acceptor> acceptors_;  // a list: the accept loops hold references
  std::thread thread_;
};

}  // namespace

unsigned short StartMonitorServer(const std::string& listen_address, unsigned short port, int api_port,
                                  std::string& error) {
  const unsigned short bound = MonitorLoop::Instance().Listen(listen_address, port, api_port, error);
  if (bound != 0) monitor::Pusher::Instance().Start();
  return bound;
}

void RunMonitorOrExit(const std::string& listen_address, unsigned short port, int api_port) {
  std::string error;
  if (StartMonitorServer(listen_address, port, api_port, error) == 0) {
    platform::ConsoleError("ListenAndServe:" + error);
    logger::FlushProcessLog();
    std::_Exit(1);
  }
}

void InitWebSocket(const std::string& listen_address, int api_port) {
  RunMonitorOrExit(listen_address, static_cast<unsigned short>(kMonitorPort), api_port);
  // Take in the existing log now, so that the first push or log page after a
  // start with a large log does not wait for it.
  std::thread([] { UseLogStore::Instance().Read([](const std::vector<LogEntry>&) { return 0; }); }).detach();
}

bool MonitorHasClient() { return monitor::PageEverConnected(); }

void PushUseLog(std::string entryLine) {
  if (!MonitorHasClient()) return;
  monitor::Pusher::Instance().Request(std::move(entryLine));
}

}  // namespace tansel::usage

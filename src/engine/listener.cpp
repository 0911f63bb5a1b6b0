#include "engine/listener.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "engine/client_gauge.hpp"
#include "engine/handler.hpp"
#include "logger/logger.hpp"
#include "net/buffered_conn.hpp"
#include "platform/console.hpp"
#include "platform/sockets.hpp"

namespace tansel::engine {

namespace asio = boost::asio;
using net::tcp;
using boost::system::error_code;

namespace {

struct ListenError {
  const char* op = "";
  boost::system::error_code ec;
};

// An empty host means all interfaces: IPv6 and IPv4 on one socket where the
// system has IPv6, IPv4 alone otherwise.
ListenError Listen(tcp::acceptor& acceptor, const std::string& host, unsigned short port) {
  ListenError e;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), port);
    acceptor.open(tcp::v6(), e.ec);
    if (e.ec) {
      endpoint = tcp::endpoint(tcp::v4(), port);
    } else {
      acceptor.set_option(asio::ip::v6_only(false), e.ec);
    }
    e.ec.clear();
  } else {
    endpoint = tcp::endpoint(asio::ip::make_address(host, e.ec), port);
    if (e.ec) {
      e.op = "address";
      return e;
    }
  }
  if (!acceptor.is_open()) {
    acceptor.open(endpoint.protocol(), e.ec);
    if (e.ec) {
      e.op = "socket";
      return e;
    }
  }
  platform::AllowRebind(acceptor, e.ec);
  acceptor.bind(endpoint, e.ec);
  if (e.ec) {
    e.op = "bind";
    return e;
  }
  acceptor.listen(asio::socket_base::max_listen_connections, e.ec);
  if (e.ec) e.op = "listen";
  return e;
}

void ReportEscaped(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    platform::ConsoleLine(std::string("connection handler: ") + x.what());
  } catch (...) {
    platform::ConsoleLine("connection handler: unknown exception");
  }
}

// A condition that all listeners share (out of descriptors, at the client
// capacity): said once when it starts and once when it ends, not for each of
// the thousands of accepts it spoils.
class Episode {
 public:
  explicit Episode(const char* ended) : ended_(ended) {}
  void Begin(const std::string& what) {
    if (active_.exchange(true, std::memory_order_relaxed)) return;
    logger::Notice(logger::LoggerLevel, what);
    platform::ConsoleLine(what);
  }
  void End() {
    if (!active_.load(std::memory_order_relaxed) || !active_.exchange(false, std::memory_order_relaxed)) return;
    logger::Notice(logger::LoggerLevel, ended_);
    platform::ConsoleLine(ended_);
  }

 private:
  const char* ended_;
  std::atomic<bool> active_{false};
};

Episode& ExhaustionEpisode() {
  static Episode episode("proxy ports accept again: descriptors are free");
  return episode;
}

Episode& SaturationEpisode() {
  static Episode episode("proxy ports accept again: below the connection capacity");
  return episode;
}

bool OutOfResources(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

asio::awaitable<void> ServeCounted(tcp::socket client, int port, ClientGauge::Slot slot) {
  const ClientGauge::Slot held = std::move(slot);
  co_await handleHTTPProxy(std::move(client), port);
}

}  // namespace

void InitSocks(asio::io_context& io, unsigned threads) {
  // With more than one thread running the engine, each client gets a strand
  // of its own: its handler and both relay directions then never run at once,
  // so a close cannot race a read. With one thread nothing can run at once
  // anyway, and a strand would only add a trip through the event loop to
  // every completion.
  const bool strand_per_client = threads > 1;
  for (int port = kFirstProxyPort; port <= kLastProxyPort; ++port) {
    asio::co_spawn(io, HttpToSocks5(":" + std::to_string(port), port, strand_per_client), asio::detached);
  }
}

asio::awaitable<void> HttpToSocks5(std::string listen_address, int port, bool strand_per_client) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);
  const auto colon = listen_address.rfind(':');
  std::string host = colon == std::string::npos ? std::string() : listen_address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const ListenError error = Listen(acceptor, host, static_cast<unsigned short>(port));
  if (error.ec) {
    platform::ConsoleLine("listen tcp " + listen_address + ": " + error.op + ": " + error.ec.message());
    co_return;
  }
  net::TuneListener(acceptor);
  asio::steady_timer pause(executor);
  for (;;) {
    if (Clients().Full()) {
      // Clients wait in the listen queue meanwhile; the descriptors left serve
      // the management server and the monitor.
      SaturationEpisode().Begin("proxy ports hold " + std::to_string(Clients().Open()) +
                                " connections, the most the descriptor limit allows: new clients wait");
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(net::use_nothrow);
      continue;
    }
    error_code ec;
    tcp::socket client(executor);
    if (strand_per_client) {
      std::tie(ec, client) = co_await acceptor.async_accept(asio::make_strand(executor), net::use_nothrow);
    } else {
      std::tie(ec, client) = co_await acceptor.async_accept(executor, net::use_nothrow);
    }
    if (ec) {
      // Out of descriptors or memory: the pending client stays queued, and
      // retrying at once would only spin.
      if (OutOfResources(ec)) ExhaustionEpisode().Begin("accept on port " + std::to_string(port) + ": " + ec.message());
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(net::use_nothrow);
      continue;
    }
    ExhaustionEpisode().End();
    SaturationEpisode().End();
    ClientGauge::Slot slot(Clients());
    auto client_executor = client.get_executor();
    asio::co_spawn(client_executor, ServeCounted(std::move(client), port, std::move(slot)), ReportEscaped);
  }
}

}  // namespace tansel::engine

#pragma once
// The live monitor's connections: the HTTP exchange on an accepted socket up
// to the upgrade, then the connected page with its reading and writing tasks,
// and the registration of the page that pushes go to.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tansel::usage::monitor {

// Every page gets the same name.
inline constexpr const char* kWebId = "m_proxy";
inline constexpr std::size_t kQueueCapacity = 1024;

struct Outgoing {
  std::shared_ptr<const std::string> bytes;
  bool push = false;  // a push of the log, not an echo of what the page sent
};
using Queue = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Outgoing)>;

// One connected page. Only Write sends and only Read receives; both run on
// the monitor's single thread, so closing the socket from either is safe.
struct Client {
  explicit Client(boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws)
      : Socket(std::move(ws)), Message(Socket.get_executor(), kQueueCapacity) {}

  std::string Id = kWebId;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> Socket;
  Queue Message;

  // At most one push waits for the page; pushes arriving meanwhile are merged
  // into the next one, which carries the whole log anyway.
  std::mutex pushMutex;
  bool pushQueued = false;
  bool pushAgain = false;
  std::size_t mergedUnsent = 0;  // entries recorded since the page last took a push
  std::atomic<bool> gone{false};
};

// The page pushes go to: the latest one that connected; null before any did.
std::shared_ptr<Client> RegisteredClient();
// True once a page (of either mode) has connected since the process started.
bool PageEverConnected();
// Closes a page that stopped reading, from the monitor's thread; the push it
// holds is freed once its writer sees the failure.
void DropClient(std::shared_ptr<Client> client);

// Serves one accepted connection: answers other paths and bad upgrades over
// HTTP, and makes a WebSocket upgrade of /monitoring the registered page, or
// with ?mode=delta one more delta page.
// `apiPort` names the management server whose pages may connect.
boost::asio::awaitable<void> Session(boost::asio::ip::tcp::socket socket, int apiPort);

}  // namespace tansel::usage::monitor

/*
 * Serves each accepted connection over HTTP until a valid upgrade of /monitoring, then hands the
 * WebSocket either to the delta feed or to a Client that becomes the one page pushes go to. A
 * registered Client runs two coroutines on its socket's executor. Read queues each frame it
 * receives back on the Client's channel as an echo. Write drains that channel and, after each
 * push, clears the push state and asks the Pusher for another if pushes were merged meanwhile. The
 * process-wide connection mutex guards the registered pointer and every socket close. When either
 * task ends, it marks the Client gone and closes the socket or the channel, which ends the other.
 */
#include "usage/monitor_session.hpp"

#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "usage/monitor_delta.hpp"
#include "usage/monitor_pusher.hpp"
#include "usage/monitor_upgrade.hpp"
#include "platform/console.hpp"

namespace tansel::usage::monitor {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Errors come back as the first tuple element instead of being thrown, so each loop tests the code
// and ends instead of unwinding.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Process-wide state, never destroyed: detached threads use it until exit.
std::mutex& connectionMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<Client>& WsClient() {  // null: the placeholder, before any page connected
  static auto* c = new std::shared_ptr<Client>;
  return *c;
}
std::atomic<bool> g_everConnected{false};

// Reports whether this call did the close; callers hold connectionMutex, so of Read, Write and
// DropClient only one finds the socket open, and only that one closes it.
bool CloseSocket(Client& c) {
  auto& socket = beast::get_lowest_layer(c.Socket);
  if (!socket.is_open()) return false;
  error_code ignored;
  socket.close(ignored);
  return true;
}

asio::awaitable<void> Read(std::shared_ptr<Client> c) {
  beast::flat_buffer buffer;
  for (;;) {
    // Fails once Write or DropClient closes the socket, which ends this loop.
    auto [ec, n] = co_await c->Socket.async_read(buffer, kAwait);
    if (ec) break;
    // Named, not a temporary inside the co_await: GCC 12 copies such a
    // temporary bitwise and destroys it twice.
    Outgoing echo{std::make_shared<const std::string>(beast::buffers_to_string(buffer.data())), false};
    // The buffer is reused, so it is emptied here; otherwise the next frame would be appended to
    // this one.
    buffer.consume(buffer.size());
    // Waits while the channel holds kQueueCapacity messages, so a page that sends faster than it
    // takes its echoes stalls its own reading; fails once the channel is closed.
    std::tuple<error_code> sent = co_await c->Message.async_send(error_code{}, std::move(echo), kAwait);
    if (std::get<0>(sent)) break;
  }
  // Set before the close so PushOnce skips this Client from then on.
  c->gone = true;
  {
    std::lock_guard<std::mutex> lock(connectionMutex());
    CloseSocket(*c);
  }
  // Nothing more can be sent on a closed connection: let Write end now.
  c->Message.close();
}

asio::awaitable<void> Write(std::shared_ptr<Client> c) {
  for (;;) {
    std::tuple<error_code, Outgoing> received = co_await c->Message.async_receive(kAwait);
    if (std::get<0>(received)) break;
    const Outgoing out = std::move(std::get<1>(received));
    c->Socket.text(true);
    auto [wec, n] = co_await c->Socket.async_write(asio::buffer(*out.bytes), kAwait);
    // Whether the write worked or not, pushQueued is cleared so PushOnce may queue the next push.
    // mergedUnsent is reset only on success, so for a failing page the count toward a drop keeps
    // growing.
    if (out.push) {
      bool again = false;
      {
        std::lock_guard<std::mutex> lock(c->pushMutex);
        c->pushQueued = false;
        if (!wec) c->mergedUnsent = 0;
        again = std::exchange(c->pushAgain, false);
      }
      // Entries merged while this push waited get one more full push, but not after a failed
      // write, since the loop is about to end.
      if (again && !wec) Pusher::Instance().Again();
    }
    if (wec) {
      platform::ConsoleLine("client [" + c->Id + "] write message err: " + wec.message() + " ");
      break;
    }
  }
  c->gone = true;
  std::lock_guard<std::mutex> lock(connectionMutex());
  // Only the task that actually closed the socket prints the line.
  if (CloseSocket(*c)) platform::ConsoleLine("client [" + c->Id + "]\xEF\xBC\x9A[8]");
}

// Returns whether the session may read another request. Example: a 404 for a keep-alive request
// that was written without error returns true, and Session continues on the same socket.
asio::awaitable<bool> Answer(tcp::socket& socket, const Request& req, http::status status, std::string body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(socket, res, kAwait);
  co_return !ec && req.keep_alive();
}

// The upgrade itself; false when it failed (the reason is printed).
asio::awaitable<bool> Accept(websocket::stream<tcp::socket>& ws, const Request& req) {
  // Exact-case match; the decorator repeats kSubprotocol in the handshake response only when the
  // page offered it.
  const bool offered = HasToken(req, http::field::sec_websocket_protocol, kSubprotocol, false);
  ws.set_option(websocket::stream_base::decorator([offered](websocket::response_type& res) {
    if (offered) res.set(http::field::sec_websocket_protocol, kSubprotocol);
  }));
  auto [ec] = co_await ws.async_accept(req, kAwait);
  if (ec) {
    platform::ConsoleLine("websocket connect error: " + ec.message());
    co_return false;
  }
  // One frame per message: a push of a large log goes out in few large writes.
  ws.auto_fragment(false);
  // Set only after a successful handshake, so refused or failed upgrades do not count.
  g_everConnected = true;
  co_return true;
}

void WsClientStart(websocket::stream<tcp::socket> ws) {
  auto client = std::make_shared<Client>(std::move(ws));
  {
    std::lock_guard<std::mutex> lock(connectionMutex());
    // An earlier page is not closed; it just stops receiving pushes.
    WsClient() = client;
  }
  const auto ex = client->Socket.get_executor();
  // Read and Write each hold a shared_ptr, so the Client outlives its replacement by a newer page
  // until both tasks end.
  asio::co_spawn(ex, Read(client), asio::detached);
  asio::co_spawn(ex, Write(client), asio::detached);
}

}  // namespace

// Returns a copy under the lock, so the caller's Client stays alive even if another page registers
// meanwhile.
std::shared_ptr<Client> RegisteredClient() {
  std::lock_guard<std::mutex> lock(connectionMutex());
  return WsClient();
}

bool PageEverConnected() { return g_everConnected.load(std::memory_order_relaxed); }

void DropClient(std::shared_ptr<Client> client) {
  platform::ConsoleLine("client [" + client->Id + "] dropped: it read nothing while its pushes piled up");
  client->gone = true;
  // gone is set at once on the caller's thread; the close is posted so it runs on the same
  // executor as Read and Write.
  const auto ex = client->Socket.get_executor();
  asio::post(ex, [client = std::move(client)] {
    std::lock_guard<std::mutex> lock(connectionMutex());
    CloseSocket(*client);
    client->Message.close();
  });
}

asio::awaitable<void> Session(tcp::socket socket, int apiPort) {
  // One buffer across requests keeps any bytes read past one request for the next request on the
  // same connection.
  beast::flat_buffer buffer;
  for (;;) {
    Request req;
    auto [ec, n] = co_await http::async_read(socket, buffer, req, kAwait);
    if (ec) co_return;
    std::string_view path = req.target();
    // The query is cut off only for this comparison: "/monitoring?mode=delta&last=50" compares as
    // "/monitoring", and the full target still reaches ParseMonitorQuery.
    path = path.substr(0, path.find('?'));
    if (path != "/monitoring") {
      if (!co_await Answer(socket, req, http::status::not_found, "404 page not found\n")) co_return;
      continue;
    }
    const Refusal refusal = CheckUpgrade(req, apiPort);
    if (refusal.status != http::status::ok) {
      platform::ConsoleLine("websocket connect error: " + refusal.reason);
      // The page gets only the status's standard reason phrase; the detailed reason goes to the
      // console.
      if (!co_await Answer(socket, req, refusal.status, std::string(http::obsolete_reason(refusal.status)) + "\n"))
        co_return;
      continue;
    }
    // The socket now belongs to the stream, so the session can no longer answer over HTTP, and a
    // failed handshake ends it.
    websocket::stream<tcp::socket> ws(std::move(socket));
    if (!co_await Accept(ws, req)) co_return;
    const MonitorQuery query = ParseMonitorQuery(req.target());
    if (query.delta) {
      StartDeltaPage(std::move(ws), query);
    } else {
      WsClientStart(std::move(ws));
    }
    co_return;
  }
}

}  // namespace tansel::usage::monitor

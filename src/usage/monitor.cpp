#include "usage/monitor.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "api/middleware.hpp"
#include "logger/logger.hpp"
#include "platform/console.hpp"
#include "platform/internal_ip.hpp"
#include "usage/log_store.hpp"

namespace tansel::usage {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr const char* kWebId = "m_proxy";
constexpr std::string_view kSubprotocol = "Sec-WebSocket-Protocol";
constexpr std::size_t kQueueCapacity = 1024;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

struct Outgoing {
  std::shared_ptr<const std::string> bytes;
  bool push = false;
};
using Queue = asio::experimental::concurrent_channel<void(error_code, Outgoing)>;

// One connected page. Only Write sends and only Read receives; both run on
// the monitor's single thread, so closing the socket from either is safe.
struct Client {
  explicit Client(websocket::stream<tcp::socket> ws)
      : Socket(std::move(ws)), Message(Socket.get_executor(), kQueueCapacity) {}

  std::string Id = kWebId;
  websocket::stream<tcp::socket> Socket;
  Queue Message;

  // At most one push waits for the page; pushes arriving meanwhile are merged
  // into the next one, which carries the whole log anyway.
  std::mutex pushMutex;
  bool pushQueued = false;
  bool pushAgain = false;
  std::atomic<bool> gone{false};
};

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

std::shared_ptr<Client> RegisteredClient() {
  std::lock_guard<std::mutex> lock(connectionMutex());
  return WsClient();
}

// Builds and queues pushes on a thread of its own, so a connection task only
// stores the newest entry and signals.
class Pusher {
 public:
  static Pusher& Instance() {
    static auto* p = new Pusher;
    return *p;
  }

  void Request(std::string entry) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      entry_ = std::move(entry);
      dirty_ = true;
    }
    cv_.notify_one();
  }

  void Again() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      dirty_ = true;
    }
    cv_.notify_one();
  }

  void Start() {
    std::call_once(started_, [this] { std::thread([this] { Run(); }).detach(); });
  }

 private:
  void Run() {
    for (;;) {
      std::string entry;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return dirty_; });
        dirty_ = false;
        entry = entry_;
      }
      PushOnce(entry);
    }
  }

  static void PushOnce(const std::string& entry) {
    const auto client = RegisteredClient();
    if (!client || client->gone) return;
    {
      std::lock_guard<std::mutex> lock(client->pushMutex);
      if (client->pushQueued) {
        client->pushAgain = true;
        return;
      }
      client->pushQueued = true;
    }
    auto buffer = Instance().TakeBuffer();
    UseLogStore::Instance().Read([&](const std::vector<LogEntry>& entries) {
      BuildPushMessage(entries, *buffer);
      return 0;
    });
    if (*buffer == "[]" && !entry.empty()) {
      // The append failed and the log reads empty: send the new entry alone.
      *buffer = "[";
      AppendPushElement(*buffer, ParseLogLine(entry, 0), 0);
      *buffer += ']';
    }
    // Once sent, the buffer comes back for the next push: fresh memory of the
    // size of a large log costs more to touch than to fill.
    std::shared_ptr<const std::string> bytes(buffer.release(), [](const std::string* sent) {
      Instance().ReturnBuffer(std::unique_ptr<std::string>(const_cast<std::string*>(sent)));
    });
    if (!client->Message.try_send(error_code{}, Outgoing{std::move(bytes), true})) {
      // Queue full or closed: this push is dropped.
      std::lock_guard<std::mutex> lock(client->pushMutex);
      client->pushQueued = false;
      client->pushAgain = false;
    }
  }

  std::unique_ptr<std::string> TakeBuffer() {
    std::lock_guard<std::mutex> lock(mu_);
    return spare_ ? std::move(spare_) : std::make_unique<std::string>();
  }

  void ReturnBuffer(std::unique_ptr<std::string> buffer) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!spare_) spare_ = std::move(buffer);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<std::string> spare_;
  bool dirty_ = false;
  std::string entry_;
  std::once_flag started_;
};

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
    auto [ec, n] = co_await c->Socket.async_read(buffer, kAwait);
    if (ec) break;
    // Named, not a temporary inside the co_await: GCC 12 copies such a
    // temporary bitwise and destroys it twice.
    Outgoing echo{std::make_shared<const std::string>(beast::buffers_to_string(buffer.data())), false};
    buffer.consume(buffer.size());
    std::tuple<error_code> sent = co_await c->Message.async_send(error_code{}, std::move(echo), kAwait);
    if (std::get<0>(sent)) break;
  }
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
    if (out.push) {
      bool again = false;
      {
        std::lock_guard<std::mutex> lock(c->pushMutex);
        c->pushQueued = false;
        again = std::exchange(c->pushAgain, false);
      }
      if (again && !wec) Pusher::Instance().Again();
    }
    if (wec) {
      platform::ConsoleLine("client [" + c->Id + "] write message err: " + wec.message() + " ");
      break;
    }
  }
  c->gone = true;
  std::lock_guard<std::mutex> lock(connectionMutex());
  if (CloseSocket(*c)) platform::ConsoleLine("client [" + c->Id + "]\xEF\xBC\x9A[8]");
}

// ---- Upgrade checks -------------------------------------------------------

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether any `field` header holds `token` in its comma-separated list.
bool HasToken(const http::request<http::string_body>& req, http::field field, std::string_view token,
              bool ignoreCase) {
  const auto range = req.equal_range(field);
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view item = Trim(rest.substr(0, comma));
      if (ignoreCase ? Lower(item) == Lower(token) : item == token) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// The page may be served under any of the management server's own names.
bool OriginAllowed(std::string_view origin, int apiPort) {
  return api::IsAllowedOrigin(origin, api::ServerIdentity{apiPort, platform::GetInternalIp()});
}

struct Refusal {
  http::status status = http::status::ok;
  std::string reason;
};

Refusal CheckUpgrade(const http::request<http::string_body>& req, int apiPort) {
  const std::string prefix = "websocket: the client is not using the websocket protocol: ";
  if (!HasToken(req, http::field::connection, "upgrade", true))
    return {http::status::bad_request, prefix + "'upgrade' token not found in 'Connection' header"};
  if (!HasToken(req, http::field::upgrade, "websocket", true))
    return {http::status::bad_request, prefix + "'websocket' token not found in 'Upgrade' header"};
  if (req.method() != http::verb::get)
    return {http::status::method_not_allowed, prefix + "request method is not GET"};
  if (!HasToken(req, http::field::sec_websocket_version, "13", false))
    return {http::status::bad_request, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"};
  const auto origin = req.find(http::field::origin);
  if (origin != req.end() && !OriginAllowed(origin->value(), apiPort))
    return {http::status::forbidden, "websocket: request origin not allowed"};
  const auto key = req.find(http::field::sec_websocket_key);
  if (key == req.end() || Trim(key->value()).size() != 24)
    return {http::status::bad_request,
            "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of "
            "16-byte length"};
  return {};
}

asio::awaitable<bool> Answer(tcp::socket& socket, const http::request<http::string_body>& req, http::status status,
                             std::string body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(socket, res, kAwait);
  co_return !ec && req.keep_alive();
}

asio::awaitable<void> WsClientStart(websocket::stream<tcp::socket> ws, const http::request<http::string_body>& req) {
  const bool offered = HasToken(req, http::field::sec_websocket_protocol, kSubprotocol, false);
  ws.set_option(websocket::stream_base::decorator([offered](websocket::response_type& res) {
    if (offered) res.set(http::field::sec_websocket_protocol, kSubprotocol);
  }));
  auto [ec] = co_await ws.async_accept(req, kAwait);
  if (ec) {
    platform::ConsoleLine("websocket connect error: " + ec.message());
    co_return;
  }
  // One frame per message: a push of a large log goes out in few large writes.
  ws.auto_fragment(false);
  auto client = std::make_shared<Client>(std::move(ws));
  {
    std::lock_guard<std::mutex> lock(connectionMutex());
    // An earlier page is not closed; it just stops receiving pushes.
    WsClient() = client;
    g_everConnected = true;
  }
  const auto ex = client->Socket.get_executor();
  asio::co_spawn(ex, Read(client), asio::detached);
  asio::co_spawn(ex, Write(client), asio::detached);
}

asio::awaitable<void> Session(tcp::socket socket, int apiPort) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(socket, buffer, req, kAwait);
    if (ec) co_return;
    std::string_view path = req.target();
    path = path.substr(0, path.find('?'));
    if (path != "/monitoring") {
      if (!co_await Answer(socket, req, http::status::not_found, "404 page not found\n")) co_return;
      continue;
    }
    const Refusal refusal = CheckUpgrade(req, apiPort);
    if (refusal.status != http::status::ok) {
      platform::ConsoleLine("websocket connect error: " + refusal.reason);
      if (!co_await Answer(socket, req, refusal.status, std::string(http::obsolete_reason(refusal.status)) + "\n"))
        co_return;
      continue;
    }
    co_await WsClientStart(websocket::stream<tcp::socket>(std::move(socket)), req);
    co_return;
  }
}

asio::awaitable<void> Listen(tcp::acceptor& acceptor, int apiPort) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kAwait);
    if (ec) {
      // Out of descriptors and the like: wait instead of spinning.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(kAwait);
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), Session(std::move(socket), apiPort), asio::detached);
  }
}

}  // namespace

unsigned short StartMonitorServer(const std::string& listen_address, unsigned short port, int api_port,
                                  std::string& error) {
  // Lives as long as the process: the server never stops.
  auto* io = new asio::io_context(1);
  auto* acceptor = new tcp::acceptor(*io);
  error_code ec;
  const auto address = asio::ip::make_address(listen_address, ec);
  tcp::endpoint endpoint(address, port);
  if (!ec) acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "listen tcp " + listen_address + ":" + std::to_string(port) + ": " + ec.message();
    return 0;
  }
  const unsigned short bound = acceptor->local_endpoint().port();
  Pusher::Instance().Start();
  asio::co_spawn(*io, Listen(*acceptor, api_port), asio::detached);
  std::thread([io] { io->run(); }).detach();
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

bool MonitorHasClient() { return g_everConnected.load(std::memory_order_relaxed); }

void PushUseLog(std::string entryLine) {
  if (!MonitorHasClient()) return;
  Pusher::Instance().Request(std::move(entryLine));
}

}  // namespace tansel::usage

/*
 * Runs the HTTP/1.1 management server on Boost.Asio coroutines. Listen binds the acceptor. Run
 * spawns the Listener coroutine and drives one io_context from the caller's thread and
 * kRequestThreads - 1 helpers until Stop. Listener accepts each socket on its own strand. It hands
 * the socket to Session, which loops reading a request, converting it to an ApiRequest,
 * dispatching it through the router and writing the answer while keep-alive holds. When the shared
 * open-connection counter has reached its limit, it hands the socket to Busy instead.
 * ConnectionCount ties that counter to a Session's lifetime, and ServerLimits bounds header and
 * body sizes, request time and connections.
 */
#include "api/server.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <utility>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "api/form.hpp"
#include "api/middleware.hpp"
#include "logger/logger.hpp"
#include "platform/internal_ip.hpp"
#include "platform/settings.hpp"
#include "platform/sockets.hpp"
#include "util/text.hpp"

namespace tansel::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Completion token that makes each co_await return its error code inside a tuple instead of
// throwing, so Session, Busy and Listener can branch on timeouts, resets and aborts.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Downloads of a large usage log get more time.
constexpr auto kWriteTimeout = std::chrono::seconds(120);

// Only these methods get their body parsed as a form; for any other method the body stays in
// ApiRequest::body alone.
bool MethodCarriesForm(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// The handler's view of a request; false when the target cannot be read.
bool ToApiRequest(http::request<http::string_body>&& req, ApiRequest& out) {
  // The method and raw target are filled in before the path check, so on false `out` is left
  // partly filled; Session then answers 400 and closes.
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  const std::string_view target = req.target();
  // Example: "/api/x%20y?port=1" has q = 10, giving the path "/api/x%20y" for PercentDecode and
  // the query "port=1" for ParseUrlEncoded; with no '?', q is npos, substr(0, npos) keeps the
  // whole target and no query is parsed.
  const size_t q = target.find('?');
  auto path = PercentDecode(target.substr(0, q), false);
  if (!path || path->empty() || path->front() != '/') return false;
  out.path = std::move(*path);
  if (q != std::string_view::npos) out.query = ParseUrlEncoded(target.substr(q + 1));
  // Every header field is copied in arrival order, repeated names included.
  for (const auto& field : req.base()) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  out.body = std::move(req.body());
  // The body is moved in first, and the Content-Type header then decides how ParseFormBody reads
  // it.
  if (MethodCarriesForm(out.method)) out.form = ParseFormBody(out.Header("Content-Type"), out.body);
  return true;
}

// The numeric status is cast straight to a Beast status. prepare_payload sets Content-Length from
// the body, so it must come after the body is assigned.
http::response<http::string_body> ToBeastResponse(ApiResponse&& res, unsigned version, bool keep_alive) {
  http::response<http::string_body> out{static_cast<http::status>(res.status), version};
  for (auto& [name, value] : res.headers) out.insert(name, value);
  out.body() = std::move(res.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

// Builds the answers Session writes itself for unreadable requests. These skip Dispatch, so the
// cross-origin headers are added here as well.
ApiResponse PlainError(int status, std::string body) {
  ApiResponse res;
  res.status = status;
  res.headers.emplace_back("Content-Type", "text/plain");
  res.body = std::move(body);
  AddCrossOriginHeaders(res);
  return res;
}

// A positive whole number from the setting `name`, else `fallback`.
std::uint64_t CountSetting(const char* name, std::uint64_t fallback) {
  // Example: "128" gives 128. "", "0", "-5", "12ab" or a value past the uint64 range give
  // `fallback`, because from_chars must succeed, consume every character and yield a nonzero
  // value.
  const std::string text = platform::Setting(name, "");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0) return fallback;
  return value;
}

// One open connection of the server, counted while it lives.
class ConnectionCount {
 public:
  // Increments the shared counter on construction; the one matching decrement happens in the
  // destructor of whichever object still holds the pointer.
  explicit ConnectionCount(std::atomic<std::size_t>& open) : open_(&open) { open_->fetch_add(1); }
  // A moved-from count holds null, so passing it by value into Session does not decrement early or
  // twice.
  ConnectionCount(ConnectionCount&& other) noexcept : open_(std::exchange(other.open_, nullptr)) {}
  ConnectionCount(const ConnectionCount&) = delete;
  ConnectionCount& operator=(const ConnectionCount&) = delete;
  ConnectionCount& operator=(ConnectionCount&&) = delete;
  ~ConnectionCount() {
    if (open_) open_->fetch_sub(1);
  }

 private:
  std::atomic<std::size_t>* open_;
};

// Serves one connection until the peer closes, a read times out or fails, a write fails, or an
// answer is sent without keep-alive. Malformed requests still get an answer before the loop ends.
asio::awaitable<void> Session(beast::tcp_stream stream, const Router& router, int port, const ServerLimits& limits,
                              ConnectionCount counted) {
  // The connection stays counted until this local is destroyed as the coroutine finishes.
  const ConnectionCount held = std::move(counted);
  // The buffer lives across requests, so bytes read past the end of one request feed the next
  // parser.
  beast::flat_buffer buffer;
  while (true) {
    // A fresh parser for each request, since a Beast parser reads only one message.
    http::request_parser<http::string_body> parser;
    // header_bytes is narrowed to the 32-bit type header_limit takes; body_limit takes the size as
    // it is.
    parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
    parser.body_limit(limits.body_bytes);

    // One deadline for the head and the body: a client trickling bytes
    // (slow loris) is closed when it passes, however steadily it sends.
    stream.expires_after(limits.request_time);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    // The interim response is sent only when the head was read, the client sent Expect:
    // 100-continue and the message is not yet complete.
    if (!ec && util::EqualsIgnoreCase(parser.get()[http::field::expect], "100-continue") && !parser.is_done()) {
      // Clients such as curl hold a larger body back until they are told to send it.
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(kContinue), use_tuple);
      // A failed interim write is kept in ec, so the body read below is skipped.
      ec = wec;
    }
    // Reads the body, or completes a head-only message, against the same deadline set before the
    // head.
    if (!ec) std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, use_tuple);

    ApiResponse res;
    bool keep_alive = false;
    // Defaults for answers to unreadable requests: HTTP/1.1 and a close after writing.
    unsigned version = 11;
    // Closed, reset, aborted or timed-out connections end silently, with no answer written.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof) {
      break;
    } else if (ec == http::error::body_limit) {
      res = PlainError(413, "413 request entity too large");
    } else if (ec == http::error::header_limit) {
      res = PlainError(431, "431 request header fields too large");
    } else if (ec) {
      res = PlainError(400, "400 bad request");
    } else {
      // release moves the parsed message out of the parser, which is rebuilt on the next pass.
      auto req = parser.release();
      version = req.version();
      keep_alive = req.keep_alive();
      ApiRequest api;
      if (!ToApiRequest(std::move(req), api)) {
        res = PlainError(400, "400 bad request");
        keep_alive = false;
      } else {
        // ServerIdentity carries this server's port and the internal IP, which GetInternalIp is
        // asked for on every dispatched request.
        res = Dispatch(router, api, ServerIdentity{port, platform::GetInternalIp()});
      }
    }

    auto out = ToBeastResponse(std::move(res), version, keep_alive);
    // The write gets its own, longer deadline, replacing the request deadline.
    stream.expires_after(kWriteTimeout);
    auto [wec, wn] = co_await http::async_write(stream, out, use_tuple);
    // Otherwise the next pass resets the request deadline, which then also bounds the idle wait
    // for the next head.
    if (wec || !keep_alive) break;
  }
  boost::system::error_code ignored;
  // The peer may already be gone; there is nobody to tell.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// The answer of a connection past the limit, written without reading its
// request; the client may try again shortly.
asio::awaitable<void> Busy(beast::tcp_stream stream) {
  // The whole answer is built once, with Content-Length taken from kBody's size, and reused for
  // every busy connection.
  static constexpr std::string_view kBody = "503 too many management connections";
  static const std::string kBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: " +
                                   std::to_string(kBody.size()) +
                                   "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + std::string(kBody);
  // Five seconds for the write, so a client that does not read cannot hold the socket long.
  stream.expires_after(std::chrono::seconds(5));
  // The write's outcome is not checked; the shutdown and drain below run either way.
  co_await asio::async_write(stream, asio::buffer(kBusy), use_tuple);
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  // Closing with the request unread would reset the connection, and the
  // client could lose the answer: read it away first, briefly.
  stream.expires_after(std::chrono::seconds(1));
  std::array<char, 1024> sink;
  // At most 64 reads of 1 KiB each, all within the one-second deadline set above; the first error,
  // end of stream included, ends the drain.
  for (int i = 0; i < 64; ++i) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) break;
  }
}

// Completion handler for each spawned connection. A normal end passes a null pointer and logs
// nothing, while an escaping std::exception is logged as a notice instead of reaching the
// io_context.
void ReportSessionEnd(const std::exception_ptr& e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    logger::Notice(logger::LoggerLevel, "management session ended", ex.what());
  }
}

// Accepts connections until an accept is aborted or the acceptor is no longer open.
asio::awaitable<void> Listener(tcp::acceptor& acceptor, asio::io_context& io, const Router& router, int port,
                               const ServerLimits& limits, std::atomic<std::size_t>& open) {
  while (true) {
    // Each socket gets its own strand, so one connection's operations stay in order while
    // connections run in parallel on the pool's threads.
    tcp::socket socket(asio::make_strand(io));
    auto [ec] = co_await acceptor.async_accept(socket, use_tuple);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment rather than spin.
      asio::steady_timer pause(io, std::chrono::milliseconds(100));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    auto executor = socket.get_executor();
    // Only this loop increments the counter, through ConnectionCount below, before its next
    // accept, so the check is not overtaken by another accept; sessions ending meanwhile only
    // lower it. Connections answered by Busy are not counted.
    if (open.load() >= limits.connections) {
      asio::co_spawn(executor, Busy(beast::tcp_stream(std::move(socket))), ReportSessionEnd);
      continue;
    }
    asio::co_spawn(executor,
                   Session(beast::tcp_stream(std::move(socket)), router, port, limits, ConnectionCount(open)),
                   ReportSessionEnd);
  }
}

}  // namespace

// The header limit has no setting; the other three start from the ServerLimits defaults.
ServerLimits ServerLimitsFromSettings() {
  ServerLimits limits;
  limits.connections = CountSetting("TANSEL_API_MAX_CONNECTIONS", limits.connections);
  // The setting is in MiB. Example: TANSEL_API_BODY_MAX_MB=16 gives 16 << 20 = 16777216 bytes, and
  // when it is unset the 8 MiB default goes through as 8 and back to 8 << 20.
  limits.body_bytes = CountSetting("TANSEL_API_BODY_MAX_MB", limits.body_bytes >> 20) << 20;
  // TANSEL_API_REQUEST_TIMEOUT is in whole seconds; the 30000 ms default passes through as 30.
  limits.request_time = std::chrono::seconds(
      CountSetting("TANSEL_API_REQUEST_TIMEOUT", std::chrono::duration_cast<std::chrono::seconds>(limits.request_time).count()));
  return limits;
}

struct ManagementServer::Impl {
  Impl(const Router& r, ServerLimits l) : router(r), limits(l), acceptor(io) {}
  const Router& router;
  const ServerLimits limits;
  std::atomic<std::size_t> open{0};
  // The concurrency hint matches the number of threads that Run calls io.run on.
  asio::io_context io{static_cast<int>(kRequestThreads)};
  // Built from `io` in the constructor, which works because `io` is declared before it and so is
  // constructed first.
  tcp::acceptor acceptor;
  int port = 0;
};

ManagementServer::ManagementServer(const Router& router, ServerLimits limits)
    : impl_(std::make_unique<Impl>(router, limits)) {}

ManagementServer::~ManagementServer() = default;

bool ManagementServer::Listen(const std::string& address, int port, std::string& error) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec || port < 0 || port > 65535) {
    error = "bad listen address " + address + ":" + std::to_string(port);
    return false;
  }
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  // The steps run in order and stop at the first error; on failure the acceptor is closed again
  // and the message goes to `error`.
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) platform::AllowRebind(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  // Read back from the socket, so port 0 becomes the port actually bound.
  impl_->port = acceptor.local_endpoint(ec).port();
  return true;
}

int ManagementServer::port() const { return impl_->port; }

// Must follow a successful Listen, since the Listener is given impl_->port by value when spawned.
// Blocks until io runs out of work or Stop is called, then joins the helpers.
void ManagementServer::Run() {
  asio::co_spawn(impl_->io, Listener(impl_->acceptor, impl_->io, impl_->router, impl_->port, impl_->limits, impl_->open), asio::detached);
  std::vector<std::thread> helpers;
  // Counting starts at 1 because the calling thread is the pool's first runner.
  for (unsigned i = 1; i < kRequestThreads; ++i) helpers.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : helpers) t.join();
}

// io_context::stop may be called from any thread; every io.run call in Run then returns.
void ManagementServer::Stop() { impl_->io.stop(); }

// Uses the limits from settings; a listen failure is logged and the function returns without
// serving.
void RunManagementServer(const std::string& listen_address, int port, const Router& router) {
  ManagementServer server(router);
  std::string error;
  if (!server.Listen(listen_address, port, error)) {
    logger::Notice(logger::LoggerLevel, "management server cannot listen", listen_address, port, error);
    return;
  }
  server.Run();
}

}  // namespace tansel::api

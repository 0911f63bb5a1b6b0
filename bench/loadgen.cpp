// Load generator for ./scripts/bench.sh.
//
//   tansel-loadgen serve   : the target servers the tunnels lead to
//   tansel-loadgen bulk    : one tunnel, the target sends N MiB (MB/s)
//   tansel-loadgen churn   : C clients open, use and close tunnels for T seconds
//   tansel-loadgen hold    : open N idle tunnels and report the resident-memory growth of watched processes
//   tansel-loadgen monitor : hold a live-monitor WebSocket open and count what arrives
//
// Clients reach the target through a front with --via socks5 (optionally with
// user name and password), --via connect (HTTP CONNECT), or --via none (straight
// to the target: the self-check that shows this program is not the bottleneck).
// Each client run prints one JSON object on standard output, with the CPU time
// that each watched process (--watch name=pid) and this process used during the
// measured window.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/program_options.hpp>

namespace asio = boost::asio;
namespace json = boost::json;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Each churn tunnel writes exactly kChurnRequestBytes, and ServeChurn reads exactly that many
// before answering with kChurnReplyBytes, which the client waits for in full. Both sides use these
// constants, so changing the exchange on one side alone would stall or cut short every churn
// tunnel.
constexpr std::size_t kChurnRequestBytes = 100;
constexpr std::size_t kChurnReplyBytes = 1024;
// Body length of every ServeHttp reply; its Content-Length header is built from this size, so a
// keep-alive client can tell where each reply ends.
constexpr std::size_t kHttpBodyBytes = 1024;

// ---------------------------------------------------------------- addresses

// An address as given (the text goes into SOCKS5 and CONNECT requests) and as
// resolved once at start: resolving per tunnel would cost more than a tunnel.
struct HostPort {
  // Kept as given: Socks5Handshake sends it as an IPv4 address or as a domain name, and
  // ConnectHandshake puts it into the CONNECT authority.
  std::string host;
  // Kept as text; Socks5Handshake converts it with stoi when it builds its request.
  std::string port;
  // The first resolver result, used for every connect to this address.
  tcp::endpoint endpoint;
};

// Splits at the last colon, so "localhost:7001" gives host "localhost" and port "7001". A missing
// colon, an empty host or an empty port throws invalid_argument before any resolving.
HostPort ParseHostPort(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    throw std::invalid_argument("expected host:port, got \"" + text + "\"");
  }
  HostPort where{text.substr(0, colon), text.substr(colon + 1), {}};
  // A private io_context serves only this blocking resolve and is discarded on return.
  asio::io_context io;
  tcp::resolver resolver(io);
  where.endpoint = *resolver.resolve(where.host, where.port).begin();
  return where;
}

// kNone connects straight to the target; kSocks5 and kConnect connect to Route::proxy and ask it
// for the target.
enum class Via { kNone, kSocks5, kConnect };

// proxy is filled only when via is not kNone; a non-empty user makes the SOCKS5 greeting offer
// user/password authentication instead of none.
struct Route {
  Via via = Via::kNone;
  HostPort proxy;
  std::string user;
  std::string pass;
  HostPort target;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---------------------------------------------------------------- CPU and memory of processes

double ProcessCpuSeconds(int pid) {
  // If the process is gone the stream fails, text stays empty, and the rfind below yields NaN.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields we want follow its ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nan("");
  // Skipping ") " makes the first word read the state, which is field 3 in /proc stat numbering;
  // that is why index starts at 3.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // utime is field 14 and stime field 15, both counted in clock ticks; the loop stops once stime
  // is read.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  // Ticks become seconds, e.g. utime 180 + stime 70 at 100 ticks per second gives 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads a line such as "VmRSS:     12345 kB"; stol skips the leading spaces and stops at " kB",
// giving 12345. Returns -1 when no such line is found, for instance when the file cannot be
// opened.
long ProcessRssKib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// User plus system time, with seconds and microseconds summed separately: 1 s 600000 us plus 0 s
// 500000 us gives 1 + 1.1 = 2.1 s.
double SelfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU each watched process (and this one) spends between Start and Stop.
class CpuWindow {
 public:
  explicit CpuWindow(std::map<std::string, int> watched) : watched_(std::move(watched)) {}
  // Each call overwrites the previous baseline; RunBulk calls it twice and relies on the second
  // call replacing the first.
  void Start() {
    for (const auto& [name, pid] : watched_) start_[name] = ProcessCpuSeconds(pid);
    self_start_ = SelfCpuSeconds();
  }
  // Start must have run first: otherwise start_.at throws out_of_range for any watched name. With
  // no watched processes only the "loadgen" entry is produced.
  json::object Stop() const {
    json::object cpu;
    for (const auto& [name, pid] : watched_) {
      const double now = ProcessCpuSeconds(pid);
      if (std::isnan(now) || std::isnan(start_.at(name))) {
        cpu[name] = nullptr;  // the process ended during the window
      } else {
        cpu[name] = now - start_.at(name);
      }
    }
    cpu["loadgen"] = SelfCpuSeconds() - self_start_;
    return cpu;
  }

 private:
  std::map<std::string, int> watched_;
  std::map<std::string, double> start_;
  double self_start_ = 0;
};

// ---------------------------------------------------------------- errors and latencies

class ErrorTally {
 public:
  // Every error counts in count_, but only the first 8 distinct messages get their own entry; a
  // ninth new message adds to the total only, so the kinds in ToJson can sum to less than count().
  void Add(const std::string& what) {
    ++count_;
    if (kinds_.size() < 8 || kinds_.count(what)) ++kinds_[what];
  }
  std::size_t count() const { return count_; }
  json::object ToJson() const {
    json::object kinds;
    for (const auto& [what, n] : kinds_) kinds[what] = n;
    return kinds;
  }

 private:
  std::size_t count_ = 0;
  std::map<std::string, std::size_t> kinds_;
};

double Percentile(std::vector<double> sorted, double fraction) {
  if (sorted.empty()) return std::nan("");
  std::sort(sorted.begin(), sorted.end());
  auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  // Keeps the rank within 1..size, so fraction 0 picks the smallest sample rather than indexing
  // sorted[-1].
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

// JSON has no NaN, so a missing value (e.g. a percentile of no samples) becomes null.
json::value Number(double value) {
  if (std::isnan(value)) return nullptr;
  return value;
}

// ---------------------------------------------------------------- time limits

// Runs `operation` for at most `limit`; its own failure comes out as it is.
// (The awaitable || operator waits for the first *success*, so a failing
// operation is caught here and its failure carried out by hand.)
awaitable<void> WithTimeout(awaitable<void> operation, Clock::duration limit) {
  // Set by guarded when the operation throws; it lives in this frame, which outlives the race
  // below.
  std::exception_ptr failure;
  auto guarded = [](awaitable<void> op, std::exception_ptr& failed) -> awaitable<void> {
    try {
      co_await std::move(op);
    } catch (...) {
      failed = std::current_exception();
    }
  };
  // The timer runs on the coroutine's own executor, so both branches of the race share one
  // context.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(limit);
  // Whichever branch ends first cancels the other; index 0 of the variant means the operation
  // branch ended, 1 the timer.
  auto outcome = co_await (guarded(std::move(operation), failure) || timer.async_wait(use_awaitable));
  // The text "timed out" is compared literally by RunChurn, which appends the phase to it.
  if (outcome.index() == 1) throw std::runtime_error("timed out");
  // Only the operation branch can have set failure, so a caught exception is rethrown here
  // unchanged.
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- the client side of a front

awaitable<void> ConnectTo(tcp::socket& socket, const HostPort& where) {
  co_await socket.async_connect(where.endpoint, use_awaitable);
  // Disables Nagle so the small handshake messages and requests go out without delay.
  socket.set_option(tcp::no_delay(true));
}

awaitable<void> Socks5Handshake(tcp::socket& socket, const Route& route) {
  const bool with_password = !route.user.empty();
  // Version 5 and one method: 2 (user/password) when a user name is set, otherwise 0 (no
  // authentication).
  std::string greeting = {5, 1, static_cast<char>(with_password ? 2 : 0)};
  co_await asio::async_write(socket, asio::buffer(greeting), use_awaitable);
  unsigned char choice[2];
  co_await asio::async_read(socket, asio::buffer(choice), use_awaitable);
  if (choice[0] != 5) throw std::runtime_error("socks5: bad greeting reply");
  // Method 2: subnegotiation version 1 with length-prefixed user and password; each length must
  // fit in one byte, hence the 255 limit.
  if (choice[1] == 2) {
    if (route.user.size() > 255 || route.pass.size() > 255) throw std::invalid_argument("socks5: credentials too long");
    std::string auth;
    auth += char{1};
    auth += static_cast<char>(route.user.size());
    auth += route.user;
    auth += static_cast<char>(route.pass.size());
    auth += route.pass;
    co_await asio::async_write(socket, asio::buffer(auth), use_awaitable);
    unsigned char verdict[2];
    co_await asio::async_read(socket, asio::buffer(verdict), use_awaitable);
    // Only the status byte is checked; 0 means the credentials were accepted.
    if (verdict[1] != 0) throw std::runtime_error("socks5: authentication refused");
  } else if (choice[1] != 0) {
    throw std::runtime_error("socks5: no acceptable method");
  }

  // Version 5, command 1 (CONNECT), reserved 0.
  std::string request = {5, 1, 0};
  boost::system::error_code ec;
  const auto v4 = asio::ip::make_address_v4(route.target.host, ec);
  if (!ec) {
    request += char{1};
    for (auto byte : v4.to_bytes()) request += static_cast<char>(byte);
  } else {
    request += char{3};
    request += static_cast<char>(route.target.host.size());
    request += route.target.host;
  }
  // Port in network byte order: 7002 = 0x1B5A is sent as 0x1B then 0x5A.
  const auto port = static_cast<std::uint16_t>(std::stoi(route.target.port));
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  co_await asio::async_write(socket, asio::buffer(request), use_awaitable);

  // Reply head: version, status, reserved byte, address type of the bound address.
  unsigned char head[4];
  co_await asio::async_read(socket, asio::buffer(head), use_awaitable);
  if (head[0] != 5) throw std::runtime_error("socks5: bad reply");
  if (head[1] != 0) throw std::runtime_error("socks5: reply " + std::to_string(head[1]));
  // The bound address and its 2-byte port must be drained so the next byte read is the target's
  // own data: IPv4 takes 6 bytes, IPv6 18, a domain its length plus 2.
  std::size_t rest = 0;
  if (head[3] == 1) {
    rest = 4 + 2;
  } else if (head[3] == 4) {
    rest = 16 + 2;
  } else if (head[3] == 3) {
    unsigned char length = 0;
    co_await asio::async_read(socket, asio::buffer(&length, 1), use_awaitable);
    rest = length + 2u;
  } else {
    throw std::runtime_error("socks5: bad address type in reply");
  }
  char bound[32];
  // The bound address is read only to be discarded.
  co_await asio::async_read(socket, asio::buffer(bound, rest), use_awaitable);
}

// Returns the bytes that arrived after the proxy's answer head.
awaitable<std::string> ConnectHandshake(tcp::socket& socket, const Route& route) {
  // The same host:port text goes into the request line and the Host header.
  const std::string authority = route.target.host + ":" + route.target.port;
  const std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  co_await asio::async_write(socket, asio::buffer(request), use_awaitable);
  std::string head;
  boost::system::error_code ec;
  // Reads up to the blank line ending the head, with at most 16384 bytes buffered. The read may
  // take bytes past the delimiter; those already belong to the tunnel.
  const std::size_t end = co_await asio::async_read_until(socket, asio::dynamic_buffer(head, 16384), "\r\n\r\n",
                                                          asio::redirect_error(use_awaitable, ec));
  // The status line, cut at the first CR or LF or at 40 characters, for the error message.
  const auto first_line = [&] { return head.substr(0, std::min<std::size_t>(head.find_first_of("\r\n"), 40)); };
  // An error with nothing read (e.g. the proxy closed at once) is thrown as the raw system error.
  if (ec && head.empty()) throw boost::system::system_error(ec);
  // Accepts only a head such as "HTTP/1.1 200 Connection established": characters 8 to 11 must be
  // " 200". Any other status, or an error after partial data, is reported with the status line.
  if (ec || head.compare(0, 5, "HTTP/") != 0 || head.size() < 12 || head.compare(8, 4, " 200") != 0) {
    throw std::runtime_error("connect: " + first_line());
  }
  // end points just past "\r\n\r\n", so this returns exactly the tunnel bytes that came with the
  // answer.
  co_return head.substr(end);
}

// Opens a tunnel to the route's target; returns bytes that already arrived from it.
// `phase`, when given, names the step under way, so a time-out can say where
// the tunnel stood (the connect is the kernel's handshake with the front; the
// handshake is the front's own work and its upstream's).
awaitable<std::string> OpenTunnel(tcp::socket& socket, const Route& route, const char** phase = nullptr) {
  // Records the phase only when the caller passed a pointer.
  auto step = [&](const char* name) {
    if (phase) *phase = name;
  };
  // Set before the first await, so a time-out during the TCP connect to either front or target
  // reports "connect".
  step("connect");
  switch (route.via) {
    case Via::kNone:
      co_await ConnectTo(socket, route.target);
      co_return std::string();
    case Via::kSocks5:
      co_await ConnectTo(socket, route.proxy);
      step("handshake");
      co_await Socks5Handshake(socket, route);
      co_return std::string();
    case Via::kConnect:
      co_await ConnectTo(socket, route.proxy);
      step("handshake");
      co_return co_await ConnectHandshake(socket, route);
  }
  // Reached only if via holds a value outside the enum.
  throw std::logic_error("unknown route");
}

// Reads until `wanted` bytes arrived in total, counting `already`.
awaitable<void> ReadExactly(tcp::socket& socket, std::size_t already, std::size_t wanted) {
  // Bytes are counted and discarded. `already` credits bytes that came with a CONNECT answer:
  // already 24 with wanted 1024 reads exactly 1000 more.
  char buffer[4096];
  std::size_t total = already;
  while (total < wanted) {
    // Never asks for more than remains, so reading stops exactly at `wanted` and takes nothing
    // beyond it.
    const auto want = std::min(sizeof buffer, wanted - total);
    boost::system::error_code ec;
    const auto n = co_await socket.async_read_some(asio::buffer(buffer, want),
                                                   asio::redirect_error(use_awaitable, ec));
    // The peer closing before `wanted` bytes arrived is reported as "short reply".
    if (ec == asio::error::eof) throw std::runtime_error("short reply");
    if (ec) throw boost::system::system_error(ec);
    total += n;
  }
}

// ---------------------------------------------------------------- target servers

awaitable<void> ServeBulk(tcp::socket socket) {
  // The request is the byte count as one decimal line.
  std::string line;
  // At most 64 bytes for the line; end lies just past the '\n', which stoull ignores. A
  // non-numeric line makes stoull throw, ending only this connection's task.
  const auto end = co_await asio::async_read_until(socket, asio::dynamic_buffer(line, 64), "\n", use_awaitable);
  std::uint64_t remaining = std::stoull(line.substr(0, end));
  // One 256 KiB block built once and shared by all bulk connections.
  static const std::vector<char> block(256 * 1024, 'b');
  while (remaining > 0) {
    // The last write is shorter: 600 KiB goes out as 256, 256 and 88 KiB.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), remaining));
    co_await asio::async_write(socket, asio::buffer(block.data(), n), use_awaitable);
    remaining -= n;
  }
  // Half-closes after exactly the requested count, so the client sees end of stream once all bytes
  // arrived.
  socket.shutdown(tcp::socket::shutdown_send);
}

// Waits for exactly kChurnRequestBytes, answers with kChurnReplyBytes and half-closes.
awaitable<void> ServeChurn(tcp::socket socket) {
  char request[kChurnRequestBytes];
  co_await asio::async_read(socket, asio::buffer(request), use_awaitable);
  static const std::string reply(kChurnReplyBytes, 'r');
  co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
  socket.shutdown(tcp::socket::shutdown_send);
}

// Case-insensitive check of a request head: close on a "Connection: close" header line (it must
// follow a CRLF, so the request line cannot match) or on an HTTP/1.0 request line such as "GET /
// HTTP/1.0\r\n".
bool WantsClose(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("\r\nconnection: close") != std::string::npos ||
         lower.find(" http/1.0\r\n") != std::string::npos;
}

// Serves requests on one connection in a loop; only request heads are read and each gets the same
// fixed body.
awaitable<void> ServeHttp(tcp::socket socket) {
  static const std::string body(kHttpBodyBytes, 'h');
  std::string pending;
  for (;;) {
    boost::system::error_code ec;
    // Up to 65536 bytes buffered; pending may already hold a following pipelined request, which is
    // why only the first `end` bytes are erased and the rest kept for the next turn.
    const auto end = co_await asio::async_read_until(socket, asio::dynamic_buffer(pending, 65536), "\r\n\r\n",
                                                     asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;  // the client is done with this connection
    const bool close = WantsClose(std::string_view(pending).substr(0, end));
    pending.erase(0, end);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: " + (close ? "close" : "keep-alive") +
                             "\r\n\r\n";
    // Head and body go out in one gathered write.
    const std::array<asio::const_buffer, 2> reply = {asio::buffer(head), asio::buffer(body)};
    co_await asio::async_write(socket, reply, use_awaitable);
    if (close) {
      // The error_code form keeps a failed shutdown from throwing.
      socket.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
  }
}

// Echoes the first byte (proof that the tunnel reaches the target), then idles until the client leaves.
awaitable<void> ServeHold(tcp::socket socket) {
  // Reads the one probe byte that open_one in RunHold sends and waits to see echoed.
  char byte;
  co_await asio::async_read(socket, asio::buffer(&byte, 1), use_awaitable);
  co_await asio::async_write(socket, asio::buffer(&byte, 1), use_awaitable);
  char sink[512];
  // The loop ends only when a read throws, e.g. on end of stream once the client closes, which
  // ends this detached task.
  for (;;) co_await socket.async_read_some(asio::buffer(sink), use_awaitable);
}

// One accept loop per port; each connection runs as its own detached coroutine so a slow
// connection never delays accepting.
template <typename Handler>
awaitable<void> Listen(tcp::acceptor acceptor, Handler handler) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      // Out of descriptors and the like: wait briefly instead of spinning.
      asio::steady_timer pause(acceptor.get_executor(), 50ms);
      co_await pause.async_wait(use_awaitable);
      continue;
    }
    // The error_code form keeps a failed option from ending the accept loop.
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(acceptor.get_executor(), handler(std::move(socket)), asio::detached);
  }
}

// host must be a literal address, since make_address throws on a name. reuse_address lets a
// restarted server bind while old connections linger; the 4096 backlog helps absorb churn bursts.
tcp::acceptor OpenAcceptor(asio::io_context& io, const std::string& host, int port) {
  tcp::endpoint endpoint(asio::ip::make_address(host), static_cast<std::uint16_t>(port));
  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(4096);
  return acceptor;
}

// ---------------------------------------------------------------- workloads

struct Common {
  // Settings shared by the bulk, churn and hold runs.
  Route route;
  std::map<std::string, int> watched;
  // Copied as the start of every report.
  json::object tags;
  // Limits a whole bulk run; churn and hold cap each tunnel at the smaller of this and 10 s.
  double timeout_s = 120;
};

// Tags are copied first, so a tag named "mode" or "via" is overwritten here.
json::object StartReport(const Common& common, const char* mode) {
  json::object report = common.tags;
  report["mode"] = mode;
  report["via"] = common.route.via == Via::kNone ? "none" : common.route.via == Via::kSocks5 ? "socks5" : "connect";
  return report;
}

json::object RunBulk(const Common& common, std::uint64_t bytes) {
  asio::io_context io(1);
  CpuWindow cpu(common.watched);
  json::object report = StartReport(common, "bulk");
  ErrorTally errors;
  double seconds = 0;
  std::uint64_t received = 0;
  // Captures locals by reference; they all outlive io.run below, which drives the coroutine to its
  // end.
  auto bulk = [&]() -> awaitable<void> {
    tcp::socket socket(io);
    // Opening the tunnel happens before the CPU baseline and the clock start, so only the transfer
    // itself is measured.
    std::string early = co_await OpenTunnel(socket, common.route);
    const std::string request = std::to_string(bytes) + "\n";
    cpu.Start();
    const auto start = Clock::now();
    co_await asio::async_write(socket, asio::buffer(request), use_awaitable);
    // With CONNECT, target bytes may already have come with the proxy's answer; they count toward
    // the total.
    received = early.size();
    std::vector<char> buffer(256 * 1024);
    while (received < bytes) {
      boost::system::error_code ec;
      received += co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
      if (ec == asio::error::eof) throw std::runtime_error("short transfer");
      if (ec) throw boost::system::system_error(ec);
    }
    seconds = Seconds(Clock::now() - start);
  };
  // The double limit becomes a clock duration, e.g. 120.0 gives 120 s for open plus transfer.
  asio::co_spawn(io, WithTimeout(bulk(), std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(common.timeout_s))),
                 [&](std::exception_ptr failure) {
                   if (!failure) return;
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& e) {
                     errors.Add(e.what());
                   }
                 });
  cpu.Start();  // replaced once the tunnel is up; keeps the window valid if it never comes up
  io.run();
  report["bytes"] = received;
  report["seconds"] = seconds;
  // Decimal megabytes per second: 512 MiB is 536870912 bytes, which in 4 s gives about 134.2. Null
  // when any error occurred or no time was measured.
  report["mb_per_s"] = (errors.count() == 0 && seconds > 0) ? json::value(bytes / 1e6 / seconds) : json::value();
  report["errors"] = errors.count();
  report["error_kinds"] = errors.ToJson();
  // Taken after io.run returns, so the window covers the transfer, or the time since the first
  // Start if the tunnel never opened.
  report["cpu"] = cpu.Stop();
  return report;
}

// All client coroutines run on one thread, so started, latencies_us and errors are shared without
// locking.
json::object RunChurn(const Common& common, int clients, double duration_s, std::uint64_t max_tunnels) {
  asio::io_context io(1);
  CpuWindow cpu(common.watched);
  json::object report = StartReport(common, "churn");
  ErrorTally errors;
  std::vector<double> latencies_us;
  std::uint64_t started = 0;
  // Checked only before a tunnel starts: tunnels in flight finish, so a run can exceed duration_s
  // by up to tunnel_limit.
  const auto stop_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(duration_s));
  // With the default 120 s timeout each tunnel gets min(120, 10) = 10 s.
  const auto tunnel_limit =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(common.timeout_s, 10.0)));
  const std::string request(kChurnRequestBytes, 'q');

  // Writes the current step through phase, so the catch in client can name where a time-out
  // struck.
  auto one_tunnel = [&](const char** phase) -> awaitable<void> {
    tcp::socket socket(io);
    std::string early = co_await OpenTunnel(socket, common.route, phase);
    *phase = "request";
    co_await asio::async_write(socket, asio::buffer(request), use_awaitable);
    *phase = "reply";
    // Bytes that came with the CONNECT answer count toward the reply.
    co_await ReadExactly(socket, early.size(), kChurnReplyBytes);
  };
  auto client = [&]() -> awaitable<void> {
    // Failed tunnels count toward max_tunnels too, because started grows before each attempt.
    while (Clock::now() < stop_at && started < max_tunnels) {
      ++started;
      const auto begin = Clock::now();
      const char* phase = "connect";
      try {
        co_await WithTimeout(one_tunnel(&phase), tunnel_limit);
        // Latency spans open, request and full reply, in microseconds; failed tunnels add none.
        latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      } catch (const std::exception& e) {
        // Time-outs by step: a stalled connect is a dropped SYN (a full
        // accept queue somewhere), a stalled handshake or reply is a slow front.
        const std::string what = e.what();
        // A time-out becomes e.g. "timed out in handshake"; other messages are kept as they are.
        errors.Add(what == "timed out" ? what + " in " + phase : what);
      }
      // Gives up only while no tunnel has succeeded and errors reach the client count: 32 clients
      // each failing once all stop. After one success this never triggers.
      if (errors.count() > 0 && latencies_us.empty() && errors.count() >= static_cast<std::size_t>(clients)) {
        co_return;  // nothing gets through: stop instead of hammering a dead front
      }
    }
  };
  cpu.Start();
  const auto begin = Clock::now();
  for (int i = 0; i < clients; ++i) asio::co_spawn(io, client(), asio::detached);
  io.run();
  const double seconds = Seconds(Clock::now() - begin);
  report["clients"] = clients;
  report["tunnels"] = latencies_us.size();
  report["seconds"] = seconds;
  // Only successful tunnels, over wall time that includes the drain of tunnels in flight.
  report["tunnels_per_s"] = static_cast<double>(latencies_us.size()) / seconds;
  // Null when no tunnel succeeded.
  report["p50_us"] = Number(Percentile(latencies_us, 0.50));
  report["p99_us"] = Number(Percentile(latencies_us, 0.99));
  report["errors"] = errors.count();
  report["error_kinds"] = errors.ToJson();
  report["cpu"] = cpu.Stop();
  return report;
}

json::object RunHold(const Common& common, int tunnels, int warmup, double settle_s) {
  asio::io_context io(1);
  json::object report = StartReport(common, "hold");
  ErrorTally errors;
  // Held tunnels stay open as long as their sockets live here; reserve avoids regrowth while they
  // are added.
  std::vector<std::unique_ptr<tcp::socket>> held;
  held.reserve(static_cast<std::size_t>(tunnels));
  const auto tunnel_limit =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(common.timeout_s, 10.0)));

  // Proves the tunnel reaches the target by sending "x" and waiting for the echo; bytes already
  // delivered with the proxy's answer are taken as the echo. With keep false the socket is
  // destroyed when the coroutine ends, closing the tunnel.
  auto open_one = [&](bool keep) -> awaitable<void> {
    auto socket = std::make_unique<tcp::socket>(io);
    std::string early = co_await OpenTunnel(*socket, common.route);
    co_await asio::async_write(*socket, asio::buffer("x", 1), use_awaitable);
    if (early.empty()) co_await ReadExactly(*socket, 0, 1);
    if (keep) held.push_back(std::move(socket));
  };
  // Shared by the 32 opener coroutines and reset by open_all for each phase.
  int next = 0;
  int goal = 0;
  bool keep = false;
  auto opener = [&]() -> awaitable<void> {
    // errors is not reset between phases, so warm-up failures count toward the limit of 50.
    while (next < goal && errors.count() < 50) {
      // Incremented before the await, so each tunnel index is claimed by exactly one opener.
      ++next;
      try {
        co_await WithTimeout(open_one(keep), tunnel_limit);
      } catch (const std::exception& e) {
        errors.Add(e.what());
      }
    }
  };
  // Blocks until every opener finished, then restarts io so the next phase can run it again.
  auto open_all = [&](int count, bool keep_them) {
    next = 0;
    goal = count;
    keep = keep_them;
    for (int i = 0; i < 32; ++i) asio::co_spawn(io, opener(), asio::detached);
    io.run();
    io.restart();
  };
  // Blocks the thread; no I/O is being driven meanwhile, and held tunnels just stay open.
  auto sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };

  // Warm-up tunnels first, so first-use allocations are not charged to the idle tunnels.
  open_all(warmup, false);
  // Gives the front time to tear down the warm-up tunnels before the baseline reading.
  sleep(settle_s);
  std::map<std::string, long> before;
  // -1 when the reading fails.
  for (const auto& [name, pid] : common.watched) before[name] = ProcessRssKib(pid);
  CpuWindow cpu(common.watched);
  cpu.Start();
  const auto begin = Clock::now();
  open_all(tunnels, true);
  const double open_seconds = Seconds(Clock::now() - begin);
  sleep(settle_s);
  json::object rss;
  for (const auto& [name, pid] : common.watched) {
    const long after = ProcessRssKib(pid);
    json::object one;
    one["before_kib"] = before[name];
    one["after_kib"] = after;
    // Growth per held tunnel: 50000 to 70000 KiB over 2000 tunnels gives 10 KiB each. Null when
    // none is held or either reading failed.
    one["per_tunnel_kib"] = held.empty() || after < 0 || before[name] < 0
                                ? json::value()
                                : json::value(static_cast<double>(after - before[name]) /
                                              static_cast<double>(held.size()));
    rss[name] = std::move(one);
  }
  report["tunnels_wanted"] = tunnels;
  report["tunnels"] = held.size();
  report["open_seconds"] = open_seconds;
  report["rss"] = std::move(rss);
  report["errors"] = errors.count();
  report["error_kinds"] = errors.ToJson();
  report["cpu"] = cpu.Stop();
  // Closes all held tunnels only after the CPU window stopped, so their teardown is not counted.
  held.clear();
  return report;
}

// Watches for at most `duration_s`; with `quiet_s` > 0 it ends once no message
// arrived for that long after the last one (or after connecting, when none came
// within `first_within_s`): the push work a burst of entries causes is done then.
json::object RunMonitor(const HostPort& where, const std::string& path, double duration_s, double quiet_s,
                        double first_within_s, json::object tags) {
  namespace beast = boost::beast;
  asio::io_context io(1);
  json::object report = std::move(tags);
  report["mode"] = "monitor";
  // Updated only by the watch coroutine; read after io.run returns.
  std::uint64_t messages = 0, bytes = 0, largest = 0;
  bool connected = false;
  std::string failure;
  // Reset on connecting and on each message; the ticker measures idleness from it.
  Clock::time_point last_activity = Clock::now();
  auto watch = [&]() -> awaitable<void> {
    beast::websocket::stream<tcp::socket> ws(io);
    co_await ConnectTo(ws.next_layer(), where);
    co_await ws.async_handshake(where.host + ":" + where.port, path, use_awaitable);
    connected = true;
    last_activity = Clock::now();
    // Allows single messages up to 4 GiB (4 << 30).
    ws.read_message_max(std::uint64_t{4} << 30);
    beast::flat_buffer buffer;
    for (;;) {
      // n is the size of one whole message; the buffer is emptied after counting so it does not
      // grow.
      const auto n = co_await ws.async_read(buffer, use_awaitable);
      ++messages;
      bytes += n;
      largest = std::max<std::uint64_t>(largest, n);
      last_activity = Clock::now();
      buffer.consume(buffer.size());
    }
  };
  // The watch ends when its time is up or when it is asked to stop; either way it reports.
  asio::steady_timer timer(io);
  timer.expires_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration_s)));
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // A signal cancels the timer, which ends the race exactly as an expired duration does.
  signals.async_wait([&](auto, int) { timer.cancel(); });
  auto guarded = [&]() -> awaitable<void> {
    try {
      co_await watch();
    } catch (const boost::system::system_error& error) {
      // Cancelling the watch when the timer wins the race shows up as operation_aborted.
      if (error.code() != asio::error::operation_aborted) failure = error.what();  // not the end of the watch
    } catch (const std::exception& error) {
      failure = error.what();
    }
  };
  auto bounded = [&]() -> awaitable<void> {
    // as_tuple lets a cancelled timer wait complete without throwing, so a signal or quiet end
    // finishes the race rather than failing it.
    co_await (guarded() || timer.async_wait(asio::as_tuple(use_awaitable)));
  };
  asio::steady_timer ticker(io);
  bool done = false;
  // Re-arms itself every 100 ms until cancelled or done. With quiet 2 and first-within 20, the
  // watch ends 20 s after connecting if no message came, or 2 s after the last message.
  std::function<void()> tick = [&] {
    ticker.expires_after(100ms);
    ticker.async_wait([&](boost::system::error_code ec) {
      if (ec || done) return;
      const double idle = Seconds(Clock::now() - last_activity);
      if (quiet_s > 0 && connected && idle > (messages == 0 ? first_within_s : quiet_s)) {
        timer.cancel();
        return;
      }
      tick();
    });
  };
  tick();
  // Cancelling the ticker and the signal wait leaves io with no pending work, so io.run returns.
  asio::co_spawn(io, bounded(), [&](std::exception_ptr e) {
    done = true;
    ticker.cancel();
    signals.cancel();
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  io.run();
  report["connected"] = connected;
  report["messages"] = messages;
  report["bytes"] = bytes;
  report["largest_bytes"] = largest;
  // Empty text when nothing failed.
  report["error"] = failure;
  return report;
}

// Four listeners share one thread; SIGINT or SIGTERM stops the context.
int Serve(const std::string& host, int bulk_port, int churn_port, int http_port, int hold_port) {
  asio::io_context io(1);
  asio::co_spawn(io, Listen(OpenAcceptor(io, host, bulk_port), ServeBulk), asio::detached);
  asio::co_spawn(io, Listen(OpenAcceptor(io, host, churn_port), ServeChurn), asio::detached);
  asio::co_spawn(io, Listen(OpenAcceptor(io, host, http_port), ServeHttp), asio::detached);
  asio::co_spawn(io, Listen(OpenAcceptor(io, host, hold_port), ServeHold), asio::detached);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { io.stop(); });
  std::cerr << "loadgen serve: ready\n";
  // Resumes io.run after an exception escapes from it; returns 0 only when run returns normally,
  // after a stop.
  for (;;) {
    try {
      io.run();
      return 0;
    } catch (const std::exception& e) {
      // A detached connection task failed (its peer vanished): that ends only that connection.
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace po = boost::program_options;
  // Ignored so a write to a closed peer fails with an error instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  po::options_description options("tansel-loadgen MODE [options]; MODE is serve, bulk, churn, hold or monitor");
  std::string mode, via = "none", proxy, target, user, pass, host = "127.0.0.1", ws_path = "/monitoring";
  std::vector<std::string> watch, tags;
  int bulk_port = 7001, churn_port = 7002, http_port = 7003, hold_port = 7004;
  int clients = 32, tunnels = 2000, warmup = 50;
  double mib = 512, seconds = 5, timeout = 120, settle = 1.0, quiet = 0, first_within = 20;
  std::uint64_t max_tunnels = 10'000'000;
  // clang-format off
  options.add_options()
    ("help,h", "show this help")
    ("mode", po::value(&mode), "serve | bulk | churn | hold | monitor")
    ("via", po::value(&via), "none | socks5 | connect")
    ("proxy", po::value(&proxy), "front address host:port")
    ("user", po::value(&user), "SOCKS5 user name (asks for user/password authentication)")
    ("pass", po::value(&pass), "SOCKS5 password")
    ("target", po::value(&target), "target address host:port (monitor: the WebSocket server)")
    ("watch", po::value(&watch), "name=pid: report the CPU (hold: also the memory) of this process; repeatable")
    ("tag", po::value(&tags), "key=value copied into the report; repeatable")
    ("timeout", po::value(&timeout), "seconds a bulk transfer may take; caps each tunnel at 10 s")
    ("mib", po::value(&mib), "bulk: MiB the target sends")
    ("clients", po::value(&clients), "churn: concurrent clients")
    ("seconds", po::value(&seconds), "churn, monitor: duration")
    ("max-tunnels", po::value(&max_tunnels), "churn: stop after this many tunnels")
    ("tunnels", po::value(&tunnels), "hold: idle tunnels to open")
    ("warmup", po::value(&warmup), "hold: tunnels opened and closed before the baseline")
    ("settle", po::value(&settle), "hold: seconds to wait before each memory reading")
    ("path", po::value(&ws_path), "monitor: WebSocket path")
    ("quiet", po::value(&quiet), "monitor: end once no message came for this many seconds")
    ("first-within", po::value(&first_within), "monitor, with --quiet: seconds to wait for the first message")
    ("host", po::value(&host), "serve: listen address")
    ("bulk-port", po::value(&bulk_port), "serve: bulk sender port")
    ("churn-port", po::value(&churn_port), "serve: churn responder port")
    ("http-port", po::value(&http_port), "serve: HTTP responder port")
    ("hold-port", po::value(&hold_port), "serve: idle echo port");
  // clang-format on
  po::positional_options_description positional;
  // The first positional argument is the mode.
  positional.add("mode", 1);
  try {
    po::variables_map vm;
    po::store(po::command_line_parser(argc, argv).options(options).positional(positional).run(), vm);
    po::notify(vm);
    // Without a mode, help is printed and the exit code is 2; --help with a mode exits 0.
    if (vm.count("help") || mode.empty()) {
      std::cout << options;
      return mode.empty() ? 2 : 0;
    }
    // serve needs no target and ignores the client options.
    if (mode == "serve") return Serve(host, bulk_port, churn_port, http_port, hold_port);

    Common common;
    common.timeout_s = timeout;
    for (const auto& item : tags) {
      const auto eq = item.find('=');
      if (eq == std::string::npos) throw std::invalid_argument("--tag needs key=value");
      common.tags[item.substr(0, eq)] = item.substr(eq + 1);
    }
    for (const auto& item : watch) {
      const auto eq = item.find('=');
      if (eq == std::string::npos) throw std::invalid_argument("--watch needs name=pid");
      // A non-numeric pid makes stoi throw, which lands in the catch below with exit code 2.
      common.watched[item.substr(0, eq)] = std::stoi(item.substr(eq + 1));
    }
    if (target.empty()) throw std::invalid_argument("--target is required");
    if (mode == "monitor") {
      // Monitor uses only the target, path, timing options and tags; via and proxy are ignored.
      std::cout << json::serialize(RunMonitor(ParseHostPort(target), ws_path, seconds, quiet, first_within, common.tags)) << std::endl;
      return 0;
    }
    common.route.target = ParseHostPort(target);
    common.route.user = user;
    common.route.pass = pass;
    if (via == "socks5") {
      common.route.via = Via::kSocks5;
    } else if (via == "connect") {
      common.route.via = Via::kConnect;
    } else if (via != "none") {
      throw std::invalid_argument("--via must be none, socks5 or connect");
    }
    // The proxy is parsed only when needed; an empty --proxy throws invalid_argument from
    // ParseHostPort.
    if (common.route.via != Via::kNone) common.route.proxy = ParseHostPort(proxy);

    json::object report;
    if (mode == "bulk") {
      // MiB to bytes: 512 becomes 536870912.
      report = RunBulk(common, static_cast<std::uint64_t>(mib * 1024 * 1024));
    } else if (mode == "churn") {
      report = RunChurn(common, clients, seconds, max_tunnels);
    } else if (mode == "hold") {
      report = RunHold(common, tunnels, warmup, settle);
    } else {
      throw std::invalid_argument("unknown mode " + mode);
    }
    std::cout << json::serialize(report) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    // Every failure prints its message followed by the option help and exits with 2.
    std::cerr << "tansel-loadgen: " << e.what() << "\n" << options;
    return 2;
  }
}

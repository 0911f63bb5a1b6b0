#pragma once
// One proxied connection as its steps see it: what every step shares (the
// client, the port, the head), what the usage-log record needs (gathered as
// the steps learn it), and what each step tells the sequence in Serve.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "config/models.hpp"
#include "net/buffered_conn.hpp"

namespace tansel::engine {

struct PortChecks;  // engine/access.hpp

// How a step ended, as the sequence reads it.
enum class Step {
  proceed,  // go on with the next step
  refused,  // the port's lists refuse the target: recorded, the client not yet told
  closed,   // the step has ended the connection itself
};

enum class Protocol { socks5, https, http };

// What a client's first bytes turned out to be.
enum class HeadKind {
  socks5,     // the SOCKS version byte
  http,       // a whole HTTP request head
  too_large,  // an HTTP head without its end within kMaxHeadSize bytes
  neither,    // not an HTTP method name
  ended,      // an HTTP head the client stopped sending before its end
};

// "socks5", "https" or "http", as the usage log names the protocol.
std::string_view ProtocolName(Protocol protocol);

// What a handshake learnt: where the client wants to go and how it asked.
struct Target {
  Protocol protocol = Protocol::http;
  std::string address;  // host:port; empty for a refused SOCKS5 target
  // Bytes a CONNECT client sent after its request head before the head was
  // read whole: forwarded once the tunnel stands. A view into the session's
  // head bytes.
  std::string_view early_data;
  // A HEAD request: its answer has no body whatever its head says.
  bool bodiless_answer = false;
};

// What the usage-log record needs beyond the target.
struct UsageFacts {
  boost::json::object requestInfo;  // the capture of the head (and, for plain HTTP, of the answer)
  std::string requestUrl;
  std::string httpStatus;
  std::int64_t duration = 0;   // ms spent dialling the upstream
  std::int64_t totalFlow = 0;  // bytes relayed both ways
};

struct ProxySession {
  explicit ProxySession(net::tcp::socket client, std::int64_t port) : conn(std::move(client)), port(port) {}

  net::BufferedConn conn;
  std::int64_t port;
  // What the port's lists and rules were when the connection started;
  // dropped once the checks have run, since an idle tunnel should not hold it.
  std::shared_ptr<const PortChecks> checks;
  // What the client's first bytes are.
  HeadKind kind = HeadKind::neither;
  // Whether the client sent at least one byte.
  bool sent_something = false;
  // An HTTP client's request head, read whole (at most kMaxHeadSize bytes),
  // and any bytes after it that came with it; empty for SOCKS5 clients.
  std::string head_bytes;
  std::string_view head;  // the same bytes, as the steps read them
  UsageFacts facts;
};

// A process-log checkpoint line of the connection's progress.
void Checkpoint(const char* text);

// A handshake's outcome: proceed or refused with the target, or closed.
struct Handshake {
  Step step = Step::closed;
  Target target;

  static Handshake Closed() { return {}; }
};

boost::asio::awaitable<Handshake> Socks5Handshake(ProxySession& s);
boost::asio::awaitable<Handshake> HttpHeadHandling(ProxySession& s);

}  // namespace tansel::engine

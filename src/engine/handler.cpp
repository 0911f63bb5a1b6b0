#include "engine/handler.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "config/registry.hpp"
#include "engine/access.hpp"
#include "engine/session.hpp"
#include "logger/logger.hpp"
#include "net/http_request.hpp"
#include "net/http_response.hpp"
#include "net/http_rewrite.hpp"
#include "net/relay.hpp"
#include "net/sniff.hpp"
#include "net/socks5.hpp"
#include "net/socks5_dialer.hpp"
#include "usage/capture.hpp"
#include "usage/usage_log.hpp"
#include "platform/console.hpp"
#include "platform/settings.hpp"

namespace tansel::engine {

namespace asio = boost::asio;
namespace socks5 = net::socks5;

void Checkpoint(const char* text) { logger::Warn(3, text); }

std::string RefusalText(int status, std::string_view reason) {
  std::string_view phrase = "Bad Gateway";
  switch (status) {
    case 400: phrase = "Bad Request"; break;
    case 403: phrase = "Forbidden"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    default: break;
  }
  std::string body = "errorMsg: ";
  body.append(reason);
  std::string text = "HTTP/1.1 " + std::to_string(status) + " ";
  text.append(phrase)
      .append("\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ")
      .append(std::to_string(body.size()))
      .append("\r\nConnection: close\r\n\r\n")
      .append(body);
  return text;
}

namespace {

// A duration setting in seconds (fractions allowed), read per use (an
// environment look-up), so that a test can change it.
std::chrono::steady_clock::duration SecondsSetting(const char* name, std::chrono::steady_clock::duration fallback) {
  using Duration = std::chrono::steady_clock::duration;
  const std::string text = platform::Setting(name, "");
  // Unset is the usual case: std::stod would throw on the empty text, and an
  // exception per connection costs more than the rest of the look-up.
  if (text.empty()) return fallback;
  try {
    std::size_t used = 0;
    const double seconds = std::stod(text, &used);
    if (used == text.size() && seconds > 0 && seconds <= 86400) {
      return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
    }
  } catch (...) {
    // Not a number: the default.
  }
  return fallback;
}

}  // namespace

std::chrono::steady_clock::duration UpstreamTimeout() {
  return SecondsSetting("TANSEL_UPSTREAM_TIMEOUT",
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(net::kDefaultUpstreamTimeout));
}

std::chrono::steady_clock::duration HeadTimeLimit() {
  return SecondsSetting("TANSEL_HEAD_TIMEOUT", kDefaultHeadTimeLimit);
}

std::string_view ProtocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::socks5: return "socks5";
    case Protocol::https: return "https";
    case Protocol::http: return "http";
  }
  return {};
}

namespace {

std::string TextEntry(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// How an upstream failure reaches the client: SOCKS5 clients get a failure
// reply (they cannot read an HTTP text), HTTP clients a 502.
asio::awaitable<void> Refuse(ProxySession& s, const Target& target, std::uint8_t rep, std::string_view reason) {
  if (target.protocol == Protocol::socks5) {
    co_await s.conn.Write(socks5::NewReply(rep, "0.0.0.0:0"));
  } else {
    co_await s.conn.Write(RefusalText(502, reason));
  }
  net::CloseConn(&s.conn);
}

// The upstream's own reply code when it sent one; otherwise the upstream
// could not be reached or negotiated with, a general failure (REP 5 would
// tell the client that the target refused).
std::uint8_t DialFailureRep(const net::DialResult& dial) {
  if (dial.rep > 0) return static_cast<std::uint8_t>(dial.rep);
  return socks5::kRepGeneralFailure;
}

void TakeSnapshot(ProxySession& s) {
  net::TuneAccepted(s.conn.Socket());
  s.checks = CurrentPortChecks(s.port);
}

// The request-head time limit, from the accept until the handshake has the
// target: on expiry the client is closed, which ends whatever read or write
// the handshake waits on. All of it runs on the connection's strand.
class HeadDeadline {
 public:
  explicit HeadDeadline(ProxySession& s) : timer_(s.conn.Socket().get_executor()), state_(std::make_shared<State>()) {
    state_->conn = &s.conn;
    timer_.expires_after(HeadTimeLimit());
    timer_.async_wait([state = state_](const boost::system::error_code& ec) {
      // A handler already queued when the head came whole must not close a
      // connection that is being served.
      if (ec || state->met) return;
      state->expired = true;
      net::CloseConn(state->conn);
    });
  }
  HeadDeadline(const HeadDeadline&) = delete;
  HeadDeadline& operator=(const HeadDeadline&) = delete;
  ~HeadDeadline() { Met(); }

  void Met() {
    state_->met = true;
    timer_.cancel();
  }
  bool Expired() const { return state_->expired; }

 private:
  struct State {
    net::BufferedConn* conn = nullptr;  // used only while !met, when the session is alive
    bool met = false;
    bool expired = false;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// The client's first byte tells SOCKS5 from HTTP; an HTTP client's head is
// then read whole, however it is split. A client that closes without sending
// a byte (a browser's preconnect) is closed and leaves no record.
asio::awaitable<Step> ReadHead(ProxySession& s, const HeadDeadline& deadline) {
  if (auto first = co_await s.conn.ReadByte(); first.ec) {
    net::CloseConn(&s.conn);
    co_return Step::closed;
  }
  s.sent_something = true;
  s.conn.UnreadByte();
  std::string_view first_byte;
  if (auto [ec, peeked] = co_await s.conn.Peek(1); !ec) first_byte = peeked;
  if (net::SniffProtocol(first_byte) == net::Sniffed::socks5) {
    s.kind = HeadKind::socks5;
  } else {
    const net::HeadScan scan = co_await net::ReadRequestHead(s.conn, s.head_bytes);
    if (deadline.Expired()) co_return Step::closed;
    switch (scan.status) {
      case net::HeadStatus::complete: s.kind = HeadKind::http; break;
      case net::HeadStatus::too_large: s.kind = HeadKind::too_large; break;
      case net::HeadStatus::not_http: s.kind = HeadKind::neither; break;
      case net::HeadStatus::ended: s.kind = HeadKind::ended; break;
    }
    s.head = s.head_bytes;
  }
  Checkpoint("error ---1");
  co_return Step::proceed;
}

// A client that sent part of a head and not the rest in time: one record, so
// the user can tell a stalled client from one that never came.
void RecordHeadTimeout(const ProxySession& s) {
  if (!s.sent_something) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(HeadTimeLimit()).count();
  const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  const std::string reason = "No complete request head within " + limit;
  const bool socks = s.kind == HeadKind::socks5;
  usage::SendMsg({.code = -1, .port = s.port, .status = socks ? "" : "408", .url = s.facts.requestUrl,
                  .protoType = socks ? ProtocolName(Protocol::socks5) : std::string_view(),
                  .troubleshooting = reason, .data = boost::json::value("Request head time limit")});
}

// The head's capture and the two checks that need no protocol.
Step Intake(ProxySession& s) {
  UsageFacts& facts = s.facts;
  facts.requestInfo = usage::parseHTTPRequest(s.head);
  Checkpoint("error ---2");
  facts.requestInfo["Username"] = s.checks->record->username;
  facts.requestUrl = TextEntry(facts.requestInfo, "Request Url");
  facts.httpStatus = TextEntry(facts.requestInfo, "Status");
  Checkpoint("error ---3");

  if (auto check = HandleProxyIp(s.conn, *s.checks->record); !check.allow) {
    usage::SendMsg({.code = -1, .port = s.port, .status = facts.httpStatus, .url = facts.requestUrl,
                    .troubleshooting = "Not on the whitelist", .data = boost::json::value(check.msg)});
    logger::Notice(logger::LoggerLevel, check.msg);
    platform::ConsoleLine(check.msg);
    net::CloseConn(&s.conn);
    return Step::closed;
  }
  Checkpoint("error ---4");

  if (auto rule = HandleRules(facts.requestUrl, *s.checks); !rule.allow) {
    usage::SendMsg({.code = -1, .port = s.port, .status = rule.status, .url = facts.requestUrl,
                    .troubleshooting = "Rule match failed", .data = boost::json::value(rule.msg)});
    logger::Notice(logger::LoggerLevel, rule.msg);
    platform::ConsoleLine(rule.msg);
    net::CloseConn(&s.conn);
    return Step::closed;
  }
  Checkpoint("error ---5");
  return Step::proceed;
}

// The protocol told from the head, and its handshake.
asio::awaitable<Handshake> Greet(ProxySession& s) {
  switch (s.kind) {
    case HeadKind::socks5: co_return co_await Socks5Handshake(s);
    case HeadKind::http: co_return co_await HttpHeadHandling(s);
    case HeadKind::ended:
      // The client stopped sending mid-head: told so, not recorded.
      co_await s.conn.Write(RefusalText(400, "incomplete request head"));
      net::CloseConn(&s.conn);
      co_return Handshake::Closed();
    case HeadKind::too_large: {
      static constexpr std::string_view kTooLarge = "Request Header Fields Too Large";
      usage::SendMsg({.code = -1, .port = s.port, .status = "431", .url = s.facts.requestUrl,
                      .troubleshooting = "Request head over 64 KiB", .data = boost::json::value(kTooLarge)});
      co_await s.conn.Write(RefusalText(431, kTooLarge));
      net::CloseConn(&s.conn);
      co_return Handshake::Closed();
    }
    case HeadKind::neither: break;
  }
  Checkpoint("error ---13");
  usage::SendMsg({.code = -1, .port = s.port, .status = s.facts.httpStatus, .url = s.facts.requestUrl,
                  .data = boost::json::value("Unsupported protocol")});
  co_await s.conn.Write(RefusalText(400, "Unsupported protocol"));
  net::CloseConn(&s.conn);
  co_return Handshake::Closed();
}

void NoteTarget(const Target& target) {
  Checkpoint("error ---14");
  logger::Notice(logger::LoggerLevel, "request host ", target.address);
  platform::ConsoleLine("request host:  " + target.address);
}

// A target the lists refused (already recorded): SOCKS5 clients are told,
// HTTP clients only see the close.
asio::awaitable<void> RefuseTarget(ProxySession& s, const Target& target) {
  Checkpoint("error ---15");
  if (target.protocol == Protocol::socks5) co_await s.conn.Write(socks5::NewReply(socks5::kRepNotAllowed, "0.0.0.0:0"));
  net::CloseConn(&s.conn);
}

// The port's upstream dialled for the target; empty when the connection was
// refused (and closed). Its own frame, so that the dialer's state is gone
// while the tunnel runs.
asio::awaitable<std::optional<net::tcp::socket>> Connect(ProxySession& s, const Target& target) {
  const auto upstream = config::Registries().LookupUpstream(s.port);
  if (!upstream) {
    Checkpoint("error ---17");
    usage::SendMsg({.code = -1, .port = s.port, .status = s.facts.httpStatus, .host = target.address,
                    .url = s.facts.requestUrl, .protoType = ProtocolName(target.protocol),
                    .data = boost::json::value("No IP selected for this port")});
    co_await Refuse(s, target, socks5::kRepGeneralFailure, "No IP selected for this port");
    co_return std::nullopt;
  }

  // From here on the connection counts as an attempt, whatever the dial's outcome.
  config::Registries().UpdatePortCounters(s.port, [](config::ProxyLists& record) { record.connect_num += 1; });
  const auto start = std::chrono::steady_clock::now();
  net::Socks5Dialer dialer;
  std::string dialer_error;
  const bool made = net::MakeSocks5Dialer(upstream->Server, upstream->Username, upstream->Password, dialer,
                                          dialer_error);
  Checkpoint("error ---18");
  if (!made) {
    Checkpoint("error ---19");
    co_await Refuse(s, target, socks5::kRepGeneralFailure, dialer_error);
    co_return std::nullopt;
  }
  net::DialResult dial =
      co_await net::DialSocks5(dialer, target.address, {.step = UpstreamTimeout(), .client = &s.conn.Socket()});
  s.facts.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  Checkpoint("error ---20");
  if (!dial.ok()) {
    Checkpoint("error ---21");
    co_await Refuse(s, target, DialFailureRep(dial), dial.error);
    usage::SendMsg({.code = -1, .port = s.port, .duration = s.facts.duration, .status = s.facts.httpStatus,
                    .host = target.address, .url = s.facts.requestUrl, .protoType = ProtocolName(target.protocol),
                    .troubleshooting = dial.error, .data = boost::json::value("")});
    co_return std::nullopt;
  }
  co_return std::move(dial.socket);
}

// The answer's head and the start of its body join the request's capture;
// the answer's status becomes the record's. The request's URL stays.
void CaptureAnswer(UsageFacts& facts, const net::ResponseTracker& answer) {
  facts.requestInfo["Flows"] = facts.totalFlow;
  const std::string_view head = answer.CapturedHead();
  if (!head.starts_with("HTTP/")) return;
  std::string bytes(head);
  if (answer.HeadWhole()) bytes.append(answer.CapturedBody());
  auto response = usage::parseHTTPRequest(bytes);
  if (!answer.HeadWhole()) response.erase("Body");
  for (auto& entry : response) facts.requestInfo[entry.key()] = std::move(entry.value());
  facts.httpStatus = TextEntry(facts.requestInfo, "Status");
}

// Relays until either side ends; closed when the plain-HTTP head could not
// be forwarded (both ends closed, nothing recorded).
asio::awaitable<Step> Relay(ProxySession& s, Target& target, net::tcp::socket& up) {
  UsageFacts& facts = s.facts;
  if (target.protocol != Protocol::http) {
    // The client hears of success only now that the upstream connection stands.
    std::int64_t early = 0;
    if (target.protocol == Protocol::socks5) {
      co_await s.conn.Write(socks5::NewReply(socks5::kRepSucceeded, "0.0.0.0:0"));
    } else {
      co_await s.conn.Write(net::kTunnelAnswer);
      if (!target.early_data.empty()) {
        auto [ec, written] = co_await asio::async_write(up, asio::buffer(target.early_data), net::use_nothrow);
        if (!ec) early = static_cast<std::int64_t>(written);
      }
    }
    s.head = target.early_data = {};
    s.head_bytes = std::string();
    Checkpoint("error ---24");
    co_await net::IoBindV2(s.conn, up, [&facts, early](const net::RelayError&, std::int64_t rFlow, std::int64_t wFlow) {
      facts.totalFlow = rFlow + wFlow + early;
    });
    Checkpoint("error ---25");
    co_return Step::proceed;
  }
  Checkpoint("error ---22");
  {
    const std::string forward = net::ForwardHead(s.head);
    auto [ec, written] = co_await asio::async_write(up, asio::buffer(forward), net::use_nothrow);
    (void)written;
    if (ec) {
      net::CloseConn(&up);
      net::CloseConn(&s.conn);
      co_return Step::closed;
    }
  }
  s.head = {};
  s.head_bytes = std::string();
  Checkpoint("error ---27");
  net::ResponseTracker answer(target.bodiless_answer);
  co_await net::IoBindHttp(s.conn, up, answer, [&facts](const net::RelayError&, std::int64_t rFlow, std::int64_t wFlow) {
    facts.totalFlow = rFlow + wFlow;
  });
  CaptureAnswer(facts, answer);
  Checkpoint("error ---23");
  co_return Step::proceed;
}

// The port's counters and the usage-log record of a relayed connection.
void Account(ProxySession& s, const Target& target) {
  const UsageFacts& facts = s.facts;
  config::Registries().UpdatePortCounters(s.port, [&](config::ProxyLists& record) {
    record.connect_success += 1;
    if (facts.totalFlow > 0) record.connect_flows += facts.totalFlow;
    record.status = facts.httpStatus;
  });
  auto data = usage::dealRequestMap(facts.requestInfo, facts.duration);
  Checkpoint("error ---26");
  usage::SendMsg({.code = 200, .port = s.port, .duration = facts.duration, .flows = facts.totalFlow,
                  .status = facts.httpStatus, .host = target.address, .url = facts.requestUrl,
                  .protoType = ProtocolName(target.protocol), .data = std::move(data)});
}

asio::awaitable<void> Serve(ProxySession& s) {
  HeadDeadline deadline(s);
  TakeSnapshot(s);
  if (co_await ReadHead(s, deadline) == Step::closed) {
    if (deadline.Expired()) RecordHeadTimeout(s);
    co_return;
  }
  if (Intake(s) == Step::closed) co_return;
  Handshake shake = co_await Greet(s);
  if (deadline.Expired()) {
    RecordHeadTimeout(s);
    co_return;
  }
  deadline.Met();
  if (shake.step == Step::closed) co_return;
  s.checks.reset();
  NoteTarget(shake.target);
  if (shake.step == Step::refused) {
    co_await RefuseTarget(s, shake.target);
    co_return;
  }
  Checkpoint("error ---16");

  std::optional<net::tcp::socket> up = co_await Connect(s, shake.target);
  if (!up) co_return;
  if (co_await Relay(s, shake.target, *up) == Step::closed) co_return;
  Account(s, shake.target);
  net::CloseConn(&*up);
}

}  // namespace

asio::awaitable<void> handleHTTPProxy(asio::ip::tcp::socket client, std::int64_t port) {
  ProxySession session(std::move(client), port);
  co_await Serve(session);
}

}  // namespace tansel::engine

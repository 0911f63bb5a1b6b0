#include "engine/handler.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "config/registry.hpp"
#include "engine/access.hpp"
#include "engine/session.hpp"
#include "logger/logger.hpp"
#include "net/http_request.hpp"
#include "net/http_rewrite.hpp"
#include "net/relay.hpp"
#include "net/sniff.hpp"
#include "net/socks5.hpp"
#include "net/socks5_dialer.hpp"
#include "platform/console.hpp"
#include "usage/capture.hpp"
#include "usage/usage_log.hpp"

namespace tansel::engine {

namespace asio = boost::asio;
namespace socks5 = net::socks5;

void Checkpoint(const char* text) { logger::Warn(3, text); }

std::string RefusalText(std::string_view reason) {
  static constexpr std::string_view kFormat =
      "HTTP/1.1 401 Unauthorized\nContent-Type: text/plain; charset=utf-8\nWWW-Authenticate: Basic "
      "realm=\"proxy\"\n\nerrorMsg: ";
  std::string text;
  text.reserve(kFormat.size() + reason.size());
  text.append(kFormat).append(reason);
  return text;
}

namespace {

std::string TextEntry(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// How a refusal after the protocol is known reaches the client: SOCKS5
// clients get a failure reply (they cannot read an HTTP text), HTTP clients
// the 401 text.
asio::awaitable<void> Refuse(ProxySession& s, std::uint8_t rep, std::string_view reason) {
  if (s.isSocks5) {
    co_await s.conn.Write(socks5::NewReply(rep, "0.0.0.0:0"));
  } else {
    co_await s.conn.Write(RefusalText(reason));
  }
  net::CloseConn(&s.conn);
}

std::uint8_t DialFailureRep(const net::DialResult& dial) {
  if (dial.rep > 0) return static_cast<std::uint8_t>(dial.rep);
  return dial.refused ? socks5::kRepConnectionRefused : socks5::kRepGeneralFailure;
}

// The head's capture and the two checks that need no protocol. False when
// the connection was refused (and closed).
bool IntakeAllows(ProxySession& s) {
  s.requestInfo = usage::parseHTTPRequest(s.head);
  Checkpoint("error ---2");
  s.requestInfo["Username"] = s.snapshot->username;
  s.requestUrl = TextEntry(s.requestInfo, "Request Url");
  s.httpStatus = TextEntry(s.requestInfo, "Status");
  Checkpoint("error ---3");

  if (auto check = HandleProxyIp(s.conn, *s.snapshot); !check.allow) {
    usage::SendMsg(-1, s.port, 0, 0, s.httpStatus, "", s.requestUrl, "", "Not on the whitelist",
                   boost::json::value(check.msg));
    logger::Notice(logger::LoggerLevel, check.msg);
    platform::ConsoleLine(check.msg);
    net::CloseConn(&s.conn);
    return false;
  }
  Checkpoint("error ---4");

  if (auto rule = HandleRules(s.requestUrl, *s.snapshot); !rule.allow) {
    usage::SendMsg(-1, s.port, 0, 0, rule.status, "", s.requestUrl, "", "Rule match failed",
                   boost::json::value(rule.msg));
    logger::Notice(logger::LoggerLevel, rule.msg);
    platform::ConsoleLine(rule.msg);
    net::CloseConn(&s.conn);
    return false;
  }
  Checkpoint("error ---5");
  return true;
}

// The port's upstream dialled for `address`; empty when the connection was
// refused (and closed). Its own frame, so that the dialer's state is gone
// while the tunnel runs.
asio::awaitable<std::optional<net::tcp::socket>> Connect(ProxySession& s) {
  const auto upstream = config::Registries().LookupUpstream(s.port);
  if (!upstream) {
    Checkpoint("error ---17");
    usage::SendMsg(-1, s.port, 0, 0, s.httpStatus, s.address, s.requestUrl, s.protoType, "",
                   boost::json::value("No IP selected for this port"));
    co_await Refuse(s, socks5::kRepGeneralFailure, "No IP selected for this port");
    co_return std::nullopt;
  }

  const auto start = std::chrono::steady_clock::now();
  net::Socks5Dialer dialer;
  std::string dialer_error;
  const bool made = net::MakeSocks5Dialer(upstream->Server, upstream->Username, upstream->Password, dialer,
                                          dialer_error);
  Checkpoint("error ---18");
  if (!made) {
    Checkpoint("error ---19");
    co_await Refuse(s, socks5::kRepGeneralFailure, dialer_error);
    co_return std::nullopt;
  }
  net::DialResult dial = co_await net::DialSocks5(dialer, s.address);
  s.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  Checkpoint("error ---20");
  if (!dial.ok()) {
    Checkpoint("error ---21");
    co_await Refuse(s, DialFailureRep(dial), dial.error);
    usage::SendMsg(-1, s.port, s.duration, 0, s.httpStatus, s.address, s.requestUrl, s.protoType, dial.error,
                   boost::json::value(""));
    co_return std::nullopt;
  }
  co_return std::move(dial.socket);
}

// Relays until either side ends; false when the plain-HTTP head could not be
// forwarded (both ends closed, nothing recorded).
asio::awaitable<bool> Relay(ProxySession& s, net::tcp::socket& up) {
  if (s.isSocks5 || s.isHTTPS) {
    // The client hears of success only now that the upstream connection stands.
    std::int64_t early = 0;
    if (s.isSocks5) {
      co_await s.conn.Write(socks5::NewReply(socks5::kRepSucceeded, "0.0.0.0:0"));
    } else {
      co_await s.conn.Write(net::kTunnelAnswer);
      if (!s.early_data.empty()) {
        auto [ec, written] = co_await asio::async_write(up, asio::buffer(s.early_data), net::use_nothrow);
        if (!ec) early = static_cast<std::int64_t>(written);
      }
    }
    s.head = s.early_data = {};
    Checkpoint("error ---24");
    co_await net::IoBindV2(s.conn, up, [&s, early](const net::RelayError&, std::int64_t rFlow, std::int64_t wFlow) {
      s.totalFlow = rFlow + wFlow + early;
    });
    Checkpoint("error ---25");
    co_return true;
  }
  Checkpoint("error ---22");
  {
    const std::string forward = net::ForwardHead(s.head);
    s.head = {};
    auto [ec, written] = co_await asio::async_write(up, asio::buffer(forward), net::use_nothrow);
    (void)written;
    if (ec) {
      net::CloseConn(&up);
      net::CloseConn(&s.conn);
      co_return false;
    }
  }
  Checkpoint("error ---27");
  co_await net::IoBindV3(s.conn, up,
                         [&s](const net::RelayError&, std::int64_t rFlow, std::int64_t wFlow, net::RelayBuffer rByte,
                              net::RelayBuffer) {
                           s.totalFlow = rFlow + wFlow;
                           auto response = usage::parseHTTPRequest(std::string_view(rByte.data(), rByte.size()));
                           for (auto& entry : response) s.requestInfo[entry.key()] = std::move(entry.value());
                           s.requestInfo["Flows"] = s.totalFlow;
                           if (s.requestInfo.contains("Request Url")) {
                             s.requestUrl = TextEntry(s.requestInfo, "Request Url");
                           }
                         });
  Checkpoint("error ---23");
  co_return true;
}

// The port's counters and the usage-log record of a relayed connection.
void Account(ProxySession& s) {
  config::Registries().UpdatePort(s.port, [&](config::ProxyLists& record) {
    record.connect_num += 1;
    record.connect_success += 1;
    if (s.totalFlow > 0) record.connect_flows += s.totalFlow;
    record.status = s.httpStatus;
  });
  auto data = usage::dealRequestMap(s.requestInfo, s.duration);
  Checkpoint("error ---26");
  usage::SendMsg(200, s.port, s.duration, s.totalFlow, s.httpStatus, s.address, s.requestUrl, s.protoType, "",
                 std::move(data));
}

void TakeSnapshot(ProxySession& s) {
  net::TuneSocket(s.conn.Socket(), true);
  if (auto record = config::Registries().GetPort(s.port)) *s.snapshot = std::move(*record);
}

void NoteTarget(const ProxySession& s) {
  Checkpoint("error ---14");
  logger::Notice(logger::LoggerLevel, "request host ", s.address);
  platform::ConsoleLine("request host:  " + s.address);
}

asio::awaitable<void> Serve(ProxySession& s) {
  TakeSnapshot(s);

  // The head: whatever the client's first read delivered, cut to kHeadSize.
  // A client that closes without sending gives an empty head and goes on.
  co_await s.conn.ReadByte();
  s.conn.UnreadByte();
  {
    auto [peek_error, head] = co_await s.conn.Peek(std::min(s.conn.Buffered(), kHeadSize));
    if (peek_error) {
      net::CloseConn(&s.conn);
      co_return;
    }
    s.head = head;
  }
  Checkpoint("error ---1");
  if (!IntakeAllows(s)) co_return;

  if (net::IsSocks5(s.head)) {
    if (!co_await Socks5Handshake(s)) co_return;
  } else if (!net::IsHTTP(s.head)) {
    Checkpoint("error ---13");
    usage::SendMsg(-1, s.port, 0, 0, s.httpStatus, "", s.requestUrl, "", "", boost::json::value("Unsupported protocol"));
    co_await s.conn.Write(RefusalText("Unsupported protocol"));
    net::CloseConn(&s.conn);
    co_return;
  } else if (!co_await HttpHeadHandling(s)) {
    co_return;
  }
  s.snapshot.reset();
  NoteTarget(s);

  if (!s.blackWhiteContinue) {
    Checkpoint("error ---15");
    if (s.isSocks5) co_await s.conn.Write(socks5::NewReply(socks5::kRepNotAllowed, "0.0.0.0:0"));
    net::CloseConn(&s.conn);
    co_return;
  }
  Checkpoint("error ---16");

  std::optional<net::tcp::socket> up = co_await Connect(s);
  if (!up) co_return;
  if (!co_await Relay(s, *up)) co_return;
  Account(s);
  net::CloseConn(&*up);
}

}  // namespace

asio::awaitable<void> handleHTTPProxy(asio::ip::tcp::socket client, std::int64_t port) {
  ProxySession session(std::move(client), port);
  co_await Serve(session);
}

}  // namespace tansel::engine

// The server side of the SOCKS5 handshake: no authentication asked (a client
// that offers only user name and password is let in with any), CONNECT only,
// and the target checked against the port's lists.
#include <array>
#include <span>

#include "engine/access.hpp"
#include "engine/session.hpp"
#include "net/socks5.hpp"
#include "usage/usage_log.hpp"

namespace tansel::engine {

namespace asio = boost::asio;
namespace socks5 = net::socks5;

namespace {

// Reads only what the message says it needs, however it is split into
// segments, so that no byte meant for the next step is taken with it.
// need_more in the result: the client left before the message was whole.
template <typename Parsed>
asio::awaitable<Parsed> ReadMessage(net::BufferedConn& conn, std::span<char> bytes,
                                    Parsed (*parse)(std::string_view)) {
  std::size_t have = 0;
  for (;;) {
    auto parsed = parse(std::string_view(bytes.data(), have));
    if (parsed.status != socks5::ParseStatus::need_more) co_return parsed;
    if (co_await conn.ReadFull(std::span<char>(bytes.data() + have, parsed.need - have))) co_return parsed;
    have = parsed.need;
  }
}

std::string MethodSelection(std::uint8_t method) {
  std::string out(2, static_cast<char>(socks5::kVersion));
  out[1] = static_cast<char>(method);
  return out;
}

// The greeting and the method selection, with the user name and password
// exchange when that is the method. False when the connection is over.
asio::awaitable<bool> SelectMethod(net::BufferedConn& conn) {
  std::array<char, 2 + 255> greeting;
  const socks5::GreetingParse offered = co_await ReadMessage(conn, greeting, socks5::ParseGreeting);
  if (offered.status != socks5::ParseStatus::done || offered.method == socks5::kMethodNoneAcceptable) {
    if (offered.status != socks5::ParseStatus::need_more) {
      co_await conn.Write(MethodSelection(socks5::kMethodNoneAcceptable));
    }
    co_return false;
  }
  co_await conn.Write(MethodSelection(offered.method));
  if (offered.method == socks5::kMethodUserPass) {
    // The port asks for no credentials: whatever the client sends is accepted
    // and neither checked nor kept.
    std::array<char, 3 + 255 + 255> auth;
    const socks5::AuthParse sent = co_await ReadMessage(conn, auth, socks5::ParseAuthRequest);
    if (sent.status != socks5::ParseStatus::done) co_return false;
    co_await conn.Write(socks5::kAuthSucceeded);
  }
  co_return true;
}

}  // namespace

asio::awaitable<Handshake> Socks5Handshake(ProxySession& s) {
  if (!co_await SelectMethod(s.conn)) {
    net::CloseConn(&s.conn);
    co_return Handshake::Closed();
  }

  std::array<char, 4 + 1 + 255 + 2> request_bytes;
  const socks5::RequestParse parsed = co_await ReadMessage(s.conn, request_bytes, socks5::ParseRequest);
  if (parsed.status == socks5::ParseStatus::need_more) {  // the client left mid-request
    net::CloseConn(&s.conn);
    co_return Handshake::Closed();
  }
  if (parsed.status == socks5::ParseStatus::bad) {
    if (parsed.rep >= 0) co_await s.conn.Write(socks5::NewReply(static_cast<std::uint8_t>(parsed.rep), "0.0.0.0:0"));
    net::CloseConn(&s.conn);
    co_return Handshake::Closed();
  }
  const socks5::Request& request = parsed.request;
  Checkpoint("error ---6");

  Handshake out{Step::proceed, Target{Protocol::socks5, {}, {}}};
  // For SOCKS5 clients the IP lists and the proxy whitelist see the target.
  const auto check = HandleBlackWhite(request.dstAddr, request.dstHost, *s.checks->record);
  if (!check.allow) {
    usage::SendMsg({.code = -1, .port = s.port, .status = s.facts.httpStatus, .host = request.dstHost,
                    .url = s.facts.requestUrl, .protoType = ProtocolName(Protocol::socks5),
                    .troubleshooting = check.msg, .data = boost::json::value(check.msg)});
    Checkpoint("error ---7");
    out.step = Step::refused;
    co_return out;
  }
  Checkpoint("error ---8");
  if (request.cmd != socks5::kCmdConnect) {
    co_await s.conn.Write(socks5::NewReply(socks5::kRepCommandNotSupported, "0.0.0.0:0"));
    net::CloseConn(&s.conn);
    co_return Handshake::Closed();
  }
  Checkpoint("error ---9");
  out.target.address = request.dstAddr;
  co_return out;
}

}  // namespace tansel::engine

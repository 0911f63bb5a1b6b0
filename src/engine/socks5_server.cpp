// The server side of the SOCKS5 handshake: no authentication asked, CONNECT
// only, and the target checked against the port's lists.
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

// Reads only what the request says it needs, however it is split into
// segments, so that no byte meant for the target is taken with it.
asio::awaitable<socks5::RequestParse> ReadRequest(net::BufferedConn& conn) {
  std::array<char, 4 + 1 + 255 + 2> bytes;
  std::size_t have = 0;
  for (;;) {
    socks5::RequestParse parsed = socks5::ParseRequest(std::string_view(bytes.data(), have));
    if (parsed.status != socks5::ParseStatus::need_more) co_return parsed;
    if (co_await conn.ReadFull(std::span<char>(bytes.data() + have, parsed.need - have))) co_return parsed;
    have = parsed.need;
  }
}

}  // namespace

asio::awaitable<Handshake> Socks5Handshake(ProxySession& s) {
  // The head is exactly the greeting and is still held: consume it.
  s.conn.Discard(s.head.size());
  s.head = {};
  co_await s.conn.Write(socks5::kNoAuthSelected);

  const socks5::RequestParse parsed = co_await ReadRequest(s.conn);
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
  const auto check = HandleBlackWhite(request.dstAddr, request.dstHost, *s.snapshot);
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

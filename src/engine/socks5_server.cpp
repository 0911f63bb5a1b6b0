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

asio::awaitable<bool> Socks5Handshake(ProxySession& s) {
  // The head is exactly the greeting and is still held: consume it.
  s.conn.Discard(s.head.size());
  s.head = {};
  co_await s.conn.Write(socks5::kNoAuthSelected);

  // Read only what the request says it needs, however it is split into
  // segments, so that no byte meant for the target is taken with it.
  std::array<char, 4 + 1 + 255 + 2> bytes;
  std::size_t have = 0;
  socks5::RequestParse parsed;
  for (;;) {
    parsed = socks5::ParseRequest(std::string_view(bytes.data(), have));
    if (parsed.status != socks5::ParseStatus::need_more) break;
    if (co_await s.conn.ReadFull(std::span<char>(bytes.data() + have, parsed.need - have))) {
      net::CloseConn(&s.conn);
      co_return false;
    }
    have = parsed.need;
  }
  if (parsed.status == socks5::ParseStatus::bad) {
    if (parsed.rep >= 0) co_await s.conn.Write(socks5::NewReply(static_cast<std::uint8_t>(parsed.rep), "0.0.0.0:0"));
    net::CloseConn(&s.conn);
    co_return false;
  }
  const socks5::Request& request = parsed.request;
  Checkpoint("error ---6");

  s.protoType = "socks5";
  s.isSocks5 = true;
  s.isHTTPS = false;
  // For SOCKS5 clients the IP lists and the proxy whitelist see the target.
  const auto check = HandleBlackWhite(request.dstAddr, request.dstHost, *s.snapshot);
  if (!check.allow) {
    usage::SendMsg(-1, s.port, 0, 0, s.httpStatus, request.dstHost, s.requestUrl, s.protoType, check.msg,
                   boost::json::value(check.msg));
    Checkpoint("error ---7");
    s.address.clear();
    s.blackWhiteContinue = false;
    co_return true;
  }
  Checkpoint("error ---8");
  if (request.cmd != socks5::kCmdConnect) {
    co_await s.conn.Write(socks5::NewReply(socks5::kRepCommandNotSupported, "0.0.0.0:0"));
    net::CloseConn(&s.conn);
    co_return false;
  }
  Checkpoint("error ---9");
  s.address = request.dstAddr;
  s.blackWhiteContinue = true;
  co_return true;
}

}  // namespace tansel::engine

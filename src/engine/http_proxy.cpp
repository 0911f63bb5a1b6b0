// The HTTP-proxy side of a connection: the request head read once, the target
// taken from it, and the client's own address checked against the port's lists.
#include <algorithm>
#include <cctype>

#include "engine/access.hpp"
#include "engine/handler.hpp"
#include "engine/session.hpp"
#include "net/http_request.hpp"
#include "usage/usage_log.hpp"
#include "util/text.hpp"

namespace tansel::engine {

namespace asio = boost::asio;

asio::awaitable<Handshake> HttpHeadHandling(ProxySession& s) {
  Checkpoint("error ---10");
  // The head is held by the client's buffer, so this read never waits.
  auto [request, error] = co_await net::NewHTTPRequest(s.conn, kHeadSize);
  if (error) {
    co_await s.conn.Write(RefusalText(error.text));
    net::CloseConn(&s.conn);
    co_return Handshake::Closed();
  }
  const bool tunnel = s.head.size() >= 7 && util::EqualsIgnoreCase(s.head.substr(0, 7), "connect");
  Handshake out{Step::proceed, Target{tunnel ? Protocol::https : Protocol::http, request.Host, {}}};
  if (tunnel) {
    const auto head_length = net::HeadLength(request.HeadBuf);
    if (head_length != std::string_view::npos) out.target.early_data = request.HeadBuf.substr(head_length);
  }

  // For HTTP clients the IP lists and the proxy whitelist see the client.
  const auto check = HandleBlackWhite(s.conn.RemoteAddr(), out.target.address, *s.snapshot);
  if (check.allow) {
    Checkpoint("error ---12");
  } else {
    usage::SendMsg({.code = -1, .port = s.port, .status = s.facts.httpStatus, .host = out.target.address,
                    .url = s.facts.requestUrl, .protoType = ProtocolName(out.target.protocol),
                    .troubleshooting = check.msg, .data = boost::json::value(check.msg)});
    Checkpoint("error ---11");
    out.step = Step::refused;
  }
  co_return out;
}

}  // namespace tansel::engine

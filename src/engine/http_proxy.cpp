// The HTTP-proxy side of a connection: the target taken from the request head
// (read whole by the intake), and the client's own address checked against
// the port's lists.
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
  const net::HeadParse parsed = net::ParseRequestHead(s.head);
  if (parsed.error || parsed.close_client) {
    co_await s.conn.Write(RefusalText(400, parsed.error ? parsed.error.text : "request line without a target"));
    net::CloseConn(&s.conn);
    co_return Handshake::Closed();
  }
  const net::HTTPRequest& request = parsed.request;
  const bool tunnel = request.IsHTTPS();
  Handshake out{Step::proceed, Target{tunnel ? Protocol::https : Protocol::http, request.Host, {}}};
  if (tunnel) out.target.early_data = s.head.substr(net::HeadLength(s.head));
  out.target.bodiless_answer = request.Method == "HEAD";

  // For HTTP clients the IP lists and the proxy whitelist see the client.
  const auto check = HandleBlackWhite(s.conn.RemoteAddr(), out.target.address, *s.checks->record);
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

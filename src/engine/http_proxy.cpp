// The HTTP-proxy side of a connection: the request head read once, the target
// taken from it, and the client's own address checked against the port's lists.
#include <algorithm>
#include <cctype>

#include "engine/access.hpp"
#include "engine/handler.hpp"
#include "engine/session.hpp"
#include "net/http_request.hpp"
#include "usage/usage_log.hpp"

namespace tansel::engine {

namespace asio = boost::asio;

asio::awaitable<bool> HttpHeadHandling(ProxySession& s) {
  Checkpoint("error ---10");
  // The head is held by the client's buffer, so this read never waits.
  auto [request, error] = co_await net::NewHTTPRequest(s.conn, kHeadSize);
  if (error) {
    co_await s.conn.Write(RefusalText(error.text));
    net::CloseConn(&s.conn);
    co_return false;
  }
  s.isSocks5 = false;
  s.isHTTPS = s.head.size() >= 7 && std::equal(s.head.begin(), s.head.begin() + 7, "connect", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
              });
  s.protoType = s.isHTTPS ? "https" : "http";
  s.address = request.Host;
  if (s.isHTTPS) {
    const auto head_length = net::HeadLength(request.HeadBuf);
    if (head_length != std::string_view::npos) s.early_data = request.HeadBuf.substr(head_length);
  }

  // For HTTP clients the IP lists and the proxy whitelist see the client.
  const auto check = HandleBlackWhite(s.conn.RemoteAddr(), s.address, *s.snapshot);
  if (check.allow) {
    Checkpoint("error ---12");
    s.blackWhiteContinue = true;
  } else {
    usage::SendMsg(-1, s.port, 0, 0, s.httpStatus, s.address, s.requestUrl, s.protoType, check.msg,
                   boost::json::value(check.msg));
    Checkpoint("error ---11");
    s.blackWhiteContinue = false;
  }
  co_return true;
}

}  // namespace tansel::engine

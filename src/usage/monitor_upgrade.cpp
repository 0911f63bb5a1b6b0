/*
 * Decides whether a /monitoring request may become a WebSocket. The checks run in a fixed order,
 * so the first rule that fails picks the status and the printed reason. HasToken scans every
 * header of a field, splitting each value at commas and trimming blanks from each item.
 */
#include "usage/monitor_upgrade.hpp"

#include "net/origin_rules.hpp"
#include "platform/internal_ip.hpp"
#include "util/text.hpp"

namespace tansel::usage::monitor {
namespace {

namespace http = boost::beast::http;

// The page may be served under any of the management server's own names.
bool OriginAllowed(std::string_view origin, int apiPort) {
  return net::IsAllowedOrigin(origin, net::ServerIdentity{apiPort, platform::GetInternalIp()});
}

}  // namespace

// Example: "Connection: keep-alive, Upgrade" with ignoreCase matches "upgrade" on its second item;
// repeated headers are all scanned.
bool HasToken(const Request& req, http::field field, std::string_view token, bool ignoreCase) {
  const auto range = req.equal_range(field);
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view item = util::Trim(rest.substr(0, comma), util::kBlanks);
      if (ignoreCase ? util::EqualsIgnoreCase(item, token) : item == token) return true;
      // The last item has no comma and ends this header; otherwise the scan continues past the
      // comma, so "a,,b" yields an empty item and then "b".
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

Refusal CheckUpgrade(const Request& req, int apiPort) {
  const std::string prefix = "websocket: the client is not using the websocket protocol: ";
  // A request lacking the upgrade headers gets 400 whatever its method; a non-GET request that has
  // them gets 405.
  if (!HasToken(req, http::field::connection, "upgrade", true))
    return {http::status::bad_request, prefix + "'upgrade' token not found in 'Connection' header"};
  if (!HasToken(req, http::field::upgrade, "websocket", true))
    return {http::status::bad_request, prefix + "'websocket' token not found in 'Upgrade' header"};
  if (req.method() != http::verb::get)
    return {http::status::method_not_allowed, prefix + "request method is not GET"};
  if (!HasToken(req, http::field::sec_websocket_version, "13", false))
    return {http::status::bad_request, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"};
  const auto origin = req.find(http::field::origin);
  // A request without Origin passes; a present one must match the server's port and internal IP.
  if (origin != req.end() && !OriginAllowed(origin->value(), apiPort))
    return {http::status::forbidden, "websocket: request origin not allowed"};
  const auto key = req.find(http::field::sec_websocket_key);
  // A 16-byte value in Base64 is 24 characters; only the trimmed length is checked, not the
  // characters.
  if (key == req.end() || util::Trim(key->value(), util::kBlanks).size() != 24)
    return {http::status::bad_request,
            "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of "
            "16-byte length"};
  // The default Refusal: status ok with an empty reason.
  return {};
}

}  // namespace tansel::usage::monitor

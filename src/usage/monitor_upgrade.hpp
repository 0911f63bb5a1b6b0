#pragma once
// What a request to /monitoring must carry to become the live monitor's
// WebSocket: the upgrade headers, version 13, a key, and an Origin (when sent)
// of the management server's own pages.
#include <string>
#include <string_view>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tansel::usage::monitor {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// The one subprotocol the monitor confirms, and only when the page offers it.
inline constexpr std::string_view kSubprotocol = "Sec-WebSocket-Protocol";

// Whether any `field` header holds `token` in its comma-separated list.
bool HasToken(const Request& req, boost::beast::http::field field, std::string_view token, bool ignoreCase);

// Why a request cannot be upgraded: the status answered and the reason
// printed; status ok when it can.
struct Refusal {
  boost::beast::http::status status = boost::beast::http::status::ok;
  std::string reason;
};

// `apiPort`: the management server's port, whose pages may connect.
Refusal CheckUpgrade(const Request& req, int apiPort);

}  // namespace tansel::usage::monitor

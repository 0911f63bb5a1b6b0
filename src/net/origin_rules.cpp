/*
 * Decides which Host and Origin header values the management servers accept. IsAllowedHost strips
 * an optional port, then accepts only a bracketed IPv6 literal, an unbracketed IP literal or the
 * name localhost. IsAllowedOrigin compares the Origin text exactly against three URLs built from
 * the server's port and, when it has one, its LAN address.
 */
#include "net/origin_rules.hpp"

#include <boost/asio/ip/address.hpp>

#include "util/text.hpp"

namespace tansel::net {
namespace {

// Up to five decimal digits; the value is not checked against 65535, so "99999" passes.
bool IsPortText(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsIpLiteral(std::string_view s) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(s), ec);
  return !ec;
}

}  // namespace

bool IsAllowedHost(std::string_view host) {
  std::string_view name = host;
  // Bracketed form: "[::1]:8080" leaves rest ":8080", which must be a colon followed by port text,
  // and name "::1".
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && IsPortText(rest.substr(1)))) return false;
    name = name.substr(1, close - 1);
    // Only IPv6 literals go between brackets.
    return name.find(':') != std::string_view::npos && IsIpLiteral(name);
  }
  if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    if (!IsPortText(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  if (name.empty() || name.find(':') != std::string_view::npos) return false;
  // Not beast::iequals: the one in Boost 1.81 reads a byte past its inputs
  // once they differ in case.
  return util::EqualsIgnoreCase(name, "localhost") || IsIpLiteral(name);
}

bool IsAllowedOrigin(std::string_view origin, const ServerIdentity& self) {
  const std::string port = std::to_string(self.port);
  // Exact, case-sensitive text comparison, so a trailing slash or an https scheme does not match.
  if (origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port) return true;
  return !self.lan_address.empty() && origin == "http://" + self.lan_address + ":" + port;
}

}  // namespace tansel::net

#include "api/middleware.hpp"

#include <exception>

#include <boost/asio/ip/address.hpp>

#include "logger/logger.hpp"

namespace tansel::api {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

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

ApiResponse PlainText(int status, std::string body) {
  ApiResponse res;
  res.status = status;
  res.headers.emplace_back("Content-Type", "text/plain");
  res.body = std::move(body);
  return res;
}

}  // namespace

void AddCrossOriginHeaders(ApiResponse& res) {
  res.headers.emplace_back("Access-Control-Allow-Origin", "*");
  res.headers.emplace_back(
      "Access-Control-Allow-Headers",
      "Content-Type,AccessToken,X-CSRF-Token, Authorization, "
      "Token,Auth_name,Language,Oem,Origin,Platform,Referer,Sec-Ch-Ua,Sec-Ch-Ua-Mobile,Sec-Ch-Ua-Platform,"
      "Sec-Fetch-Dest,Sec-Fetch-Mode,Sec-Fetch-Site,Session_id,Sign,Timestamp,Uid,Union_id,User-Agent,Version");
  res.headers.emplace_back("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PATCH");
  res.headers.emplace_back("Access-Control-Expose-Headers",
                           "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, Content-Type");
  res.headers.emplace_back("Access-Control-Allow-Credentials", "true");
}

ApiResponse NotFound() { return PlainText(404, "404 page not found"); }

ApiResponse Forbidden() { return PlainText(403, "403 forbidden"); }

bool IsAllowedHost(std::string_view host) {
  std::string_view name = host;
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
  return EqualsIgnoreCase(name, "localhost") || IsIpLiteral(name);
}

bool IsAllowedOrigin(std::string_view origin, const ServerIdentity& self) {
  const std::string port = std::to_string(self.port);
  if (origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port) return true;
  return !self.lan_address.empty() && origin == "http://" + self.lan_address + ":" + port;
}

ApiResponse Dispatch(const Router& router, const ApiRequest& req, const ServerIdentity& self) {
  ApiResponse res;
  bool has_host = false;
  bool has_origin = false;
  std::string host;
  std::string origin;
  for (const auto& [name, value] : req.headers) {
    if (!has_host && EqualsIgnoreCase(name, "Host")) {
      has_host = true;
      host = value;
    } else if (!has_origin && EqualsIgnoreCase(name, "Origin")) {
      has_origin = true;
      origin = value;
    }
  }
  if ((has_host && !IsAllowedHost(host)) || (has_origin && !IsAllowedOrigin(origin, self))) {
    res = Forbidden();
  } else if (req.method == "OPTIONS") {
    res.status = 204;
  } else if (const ApiHandler* handler = router.Find(req.method, req.path)) {
    try {
      res = (*handler)(req);
    } catch (const std::exception& e) {
      logger::Notice(logger::LoggerLevel, "api handler failed", req.path, e.what());
      res = PlainText(500, "500 internal server error");
    }
  } else {
    res = NotFound();
  }
  AddCrossOriginHeaders(res);
  return res;
}

}  // namespace tansel::api

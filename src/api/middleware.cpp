/*
 * Answers each management-server request in a fixed order: the Host and Origin checks, then a bare
 * 204 for OPTIONS, then the route's handler, then a 404. The cross-origin headers are appended
 * last, whatever the outcome. Handler exceptions are logged with the path and turned into a
 * plain-text 500.
 */
#include "api/middleware.hpp"

#include <exception>

#include "logger/logger.hpp"
#include "util/text.hpp"

namespace tansel::api {
namespace {

// Shared by the 404, 403 and 500 answers.
ApiResponse PlainText(int status, std::string body) {
  ApiResponse res;
  res.status = status;
  res.headers.emplace_back("Content-Type", "text/plain");
  res.body = std::move(body);
  return res;
}

}  // namespace

// Appends rather than replaces, so a handler's own headers come before these.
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

ApiResponse Dispatch(const Router& router, const ApiRequest& req, const ServerIdentity& self) {
  ApiResponse res;
  bool has_host = false;
  bool has_origin = false;
  std::string host;
  std::string origin;
  // Only the first Host header and the first Origin header count; later copies are ignored.
  for (const auto& [name, value] : req.headers) {
    if (!has_host && util::EqualsIgnoreCase(name, "Host")) {
      has_host = true;
      host = value;
    } else if (!has_origin && util::EqualsIgnoreCase(name, "Origin")) {
      has_origin = true;
      origin = value;
    }
  }
  // An absent header passes its check. The checks run before OPTIONS, so a preflight from a
  // refused origin gets 403 instead of 204.
  if ((has_host && !net::IsAllowedHost(host)) || (has_origin && !net::IsAllowedOrigin(origin, self))) {
    res = Forbidden();
  } else if (req.method == "OPTIONS") {
    // No route lookup is made: a preflight to any path is answered 204 with an empty body.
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

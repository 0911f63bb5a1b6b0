/*
 * Builds the pieces of a port test: a scheme for a typed address, a check that it is an absolute
 * http or https URL, a URL-rule match, and the capture map of either a rule match or a fetched
 * exchange. FixedCapture supplies the items both paths report; FetchCapture adds request headers,
 * response headers and the body on top of them, so a response header named like a fixed item
 * replaces it. RuleMatchRecord and FetchRecord pass the map to usage::dealRequestMap with a time,
 * giving the detail record the test answers with.
 */
#include "browser/port_test.hpp"

#include <algorithm>

#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>

#include "net/url_rule.hpp"
#include "usage/capture.hpp"
#include "util/text.hpp"

namespace tansel::browser {
namespace {


// The items every test reports; `status` is the rule's ("502" or "") or the response's.
boost::json::object FixedCapture(const std::string& url, const std::string& status, const std::string& code) {
  boost::json::object capture;
  capture["Request URL"] = url;
  capture["Status"] = status;
  capture["Status Code"] = code;
  // The parse result is dereferenced without a check, so callers pass a URL that isValidURL
  // accepted.
  capture["Host"] = std::string(boost::urls::parse_uri(url)->encoded_host_and_port());
  capture["Request Method"] = "GET";
  capture["Remote Address"] = "";
  capture["Referrer Policy"] = "";
  return capture;
}

}  // namespace

std::string WithScheme(const std::string& url) {
  return url.find("http") == std::string::npos ? "http://" + url : url;
}

bool isValidURL(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const std::string scheme = util::AsciiLower(parsed->scheme());
  return (scheme == "http" || scheme == "https") && parsed->has_authority() && !parsed->host().empty();
}

bool RuleMatches(const std::string& action_type, const std::string& value, const std::string& url) {
  return net::IsUrlActionType(action_type) && net::UrlPatternMatches(value, url, net::EmptyPattern::kMatchesNothing);
}

boost::json::object FetchCapture(const std::string& url, const ProbeExchange& ex) {
  // "HTTP/1.1 200 OK" -> "200 OK"
  std::string status = ex.status_line;
  // With no space the whole line is kept, and an empty status line stays empty.
  if (const auto sp = status.find(' '); sp != std::string::npos) status = status.substr(sp + 1);
  boost::json::object capture = FixedCapture(url, status, std::to_string(ex.code));
  for (const auto& [name, value] : ex.request_headers) {
    if (util::EqualsIgnoreCase(name, "host")) continue;  // the fixed "Host" already names it
    // Each request header name collects an array of its values in send order, so a repeated header
    // keeps every value.
    auto& slot = capture[name];
    if (!slot.is_array()) slot = boost::json::array();
    slot.get_array().emplace_back(value);
  }
  for (const auto& [name, value] : ex.response_headers) capture[name] = value;  // the last of several wins
  capture["Body"] = ex.body;
  return capture;
}

boost::json::value RuleMatchRecord(const std::string& url) {
  boost::json::object capture = FixedCapture(url, "502", "502");
  capture["Body"] = "Rules match";
  // No traffic was sent for a rule match, so its time is 0.
  return usage::dealRequestMap(capture, 0);
}

boost::json::value FetchRecord(const std::string& url, const ProbeExchange& ex) {
  // The time passed on is from sending until the response head arrived.
  return usage::dealRequestMap(FetchCapture(url, ex), ex.head_ms);
}

}  // namespace tansel::browser

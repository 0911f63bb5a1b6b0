#include "browser/port_test.hpp"

#include <curl/curl.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "api/envelope.hpp"
#include "api/inputs.hpp"
#include "platform/console.hpp"
#include "platform/internal_ip.hpp"
#include "usage/capture.hpp"
#include "util/helpers.hpp"

namespace tansel::browser {
namespace {

// The detail record goes back in the API answer; a page far larger than this
// is not worth holding in memory or showing.
constexpr size_t kMaxBody = 4 * 1024 * 1024;
// The test waits at most this long for the whole exchange.
constexpr long kOverallTimeoutSeconds = 60;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

struct Exchange {
  std::string body;
  bool truncated = false;
  // Headers of the latest response: a redirect starts a new list.
  std::vector<std::pair<std::string, std::string>> response_headers;
  std::string status_line;
  // Header lines of the latest request sent.
  std::vector<std::pair<std::string, std::string>> request_headers;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * n;
  const size_t room = kMaxBody - std::min(kMaxBody, ex->body.size());
  ex->body.append(data, std::min(len, room));
  if (len > room) ex->truncated = true;
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    ex->response_headers.clear();
    ex->status_line = Trim(line);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    ex->response_headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return size * n;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* ex = static_cast<Exchange*>(user);
  ex->request_headers.clear();
  std::string_view text(data, size);
  bool first = true;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    const auto line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (first) {
      first = false;  // the request line
      continue;
    }
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      ex->request_headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
  }
  return 0;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string WithScheme(const std::string& url) {
  return url.find("http") == std::string::npos ? "http://" + url : url;
}

bool isValidURL(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const std::string scheme = Lower(std::string(parsed->scheme()));
  return (scheme == "http" || scheme == "https") && parsed->has_authority() && !parsed->host().empty();
}

bool RuleMatches(const std::string& action_type, const std::string& value, const std::string& url) {
  if (Lower(action_type) != "url" || value.empty()) return false;
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(value, options);
  if (re.ok()) return RE2::PartialMatch(url, re);
  return url.find(value) != std::string::npos;
}

api::ApiResponse TestUse(const api::ApiRequest& req) {
  const std::string port_text = req.Form("port");
  std::string url = req.Form("url");
  if (!api::CheckedPort(req)) return api::JsonReturn(api::kCodeRefused, api::kMsgPortEmpty);
  if (url.empty()) return api::JsonReturn(api::kCodeRefused, "Url Empty");
  url = WithScheme(url);
  if (!isValidURL(url)) return api::JsonReturn(api::kCodeRefused, "Url Invalid");

  boost::json::object capture;
  capture["Request URL"] = url;
  const bool rule_match = RuleMatches(req.Form("action_type"), req.Form("value"), url);
  const std::string rule_status = rule_match ? "502" : "";
  platform::ConsoleLine("GET " + url + " HTTP/1.1");

  const auto parsed = boost::urls::parse_uri(url);
  auto put_fixed = [&](boost::json::object& c) {
    c["Host"] = std::string(parsed->encoded_host_and_port());
    c["Request Method"] = "GET";
    c["Remote Address"] = "";
    c["Referrer Policy"] = "";
  };
  capture["Status"] = rule_status;
  capture["Status Code"] = rule_status;
  put_fixed(capture);

  if (rule_match) {
    capture["Body"] = "Rules match";
    return api::JsonReturn(api::kCodeOk, "success", usage::dealRequestMap(capture, 0));
  }

  // The local end: the machine's LAN address and the tested port number.
  const std::int64_t local_port = util::StoI(port_text);
  if (local_port <= 0 || local_port > 65535) {
    return api::JsonReturn(api::kCodeRefused, "Failed to create HTTP client: invalid port \"" + port_text + "\"");
  }
  const std::string lan_ip = platform::GetInternalIp();

  InitCurlOnce();
  CURL* curl = curl_easy_init();
  if (!curl) return api::JsonReturn(api::kCodeRefused, "Failed to create HTTP request: out of memory");
  Exchange ex;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kOverallTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!lan_ip.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, ("host!" + lan_ip).c_str());
  curl_easy_setopt(curl, CURLOPT_LOCALPORT, static_cast<long>(local_port));
  curl_easy_setopt(curl, CURLOPT_LOCALPORTRANGE, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // feeds OnDebug only; nothing is printed

  const CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_off_t head_us = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &head_us);
  const std::string error = rc == CURLE_OK ? "" : curl_easy_strerror(rc);
  curl_easy_cleanup(curl);
  // A body cut by the size bound or a late read error still reports what came.
  if (rc != CURLE_OK && ex.status_line.empty()) return api::JsonReturn(api::kCodeRefused, error);

  // "HTTP/1.1 200 OK" -> "200 OK"
  std::string status = ex.status_line;
  if (const auto sp = status.find(' '); sp != std::string::npos) status = status.substr(sp + 1);
  capture["Status"] = status;
  capture["Status Code"] = std::to_string(code);
  put_fixed(capture);
  for (const auto& [name, value] : ex.request_headers) {
    if (Lower(name) == "host") continue;  // the fixed "Host" already names it
    auto& slot = capture[name];
    if (!slot.is_array()) slot = boost::json::array();
    slot.get_array().emplace_back(value);
  }
  for (const auto& [name, value] : ex.response_headers) capture[name] = value;  // the last of several wins
  capture["Body"] = ex.body;
  return api::JsonReturn(api::kCodeOk, "success", usage::dealRequestMap(capture, head_us / 1000));
}

}  // namespace tansel::browser

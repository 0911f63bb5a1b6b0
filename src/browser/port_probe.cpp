#include "browser/port_probe.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "util/helpers.hpp"
#include "platform/internal_ip.hpp"
#include "util/text.hpp"

namespace tansel::browser {
namespace {

// The detail record goes back in the API answer; a page far larger than this
// is not worth holding in memory or showing.
constexpr size_t kMaxBody = 4 * 1024 * 1024;
// The test waits at most this long for the whole exchange.
constexpr long kOverallTimeoutSeconds = 60;

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<ProbeExchange*>(user);
  const size_t len = size * n;
  const size_t room = kMaxBody - std::min(kMaxBody, ex->body.size());
  ex->body.append(data, std::min(len, room));
  if (len > room) ex->truncated = true;
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<ProbeExchange*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    ex->response_headers.clear();
    ex->status_line = util::Trim(line, util::kLineSpace);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    ex->response_headers.emplace_back(util::Trim(line.substr(0, colon), util::kLineSpace),
                                      util::Trim(line.substr(colon + 1), util::kLineSpace));
  }
  return size * n;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* ex = static_cast<ProbeExchange*>(user);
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
      ex->request_headers.emplace_back(util::Trim(line.substr(0, colon), util::kLineSpace),
                                        util::Trim(line.substr(colon + 1), util::kLineSpace));
    }
  }
  return 0;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

ProbeExchange Failed(std::string error) {
  ProbeExchange ex;
  ex.error = std::move(error);
  return ex;
}

}  // namespace

ProbeExchange Probe(const std::string& url, const std::string& port_text) {
  // The local end: the machine's LAN address and the tested port number.
  const std::int64_t local_port = util::StoI(port_text);
  if (local_port <= 0 || local_port > 65535) {
    return Failed("Failed to create HTTP client: invalid port \"" + port_text + "\"");
  }
  const std::string lan_ip = platform::GetInternalIp();

  InitCurlOnce();
  CURL* curl = curl_easy_init();
  if (!curl) return Failed("Failed to create HTTP request: out of memory");
  ProbeExchange ex;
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
  curl_off_t head_us = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &ex.code);
  curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &head_us);
  ex.head_ms = head_us / 1000;
  if (rc != CURLE_OK) ex.error = curl_easy_strerror(rc);
  curl_easy_cleanup(curl);
  return ex;
}

}  // namespace tansel::browser

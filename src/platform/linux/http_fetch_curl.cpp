#include "platform/http_fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "util/json_read.hpp"
#include "util/text.hpp"

namespace tansel::platform {
namespace {

struct Transfer {
  FetchAnswer answer;
  std::size_t max_body = 0;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  auto& body = t->answer.body;
  const size_t room = t->max_body - std::min(t->max_body, body.size());
  body.append(data, std::min(len, room));
  if (len > room) t->answer.truncated = true;
  return len;
}

std::pair<std::string, std::string> SplitHeader(std::string_view line, size_t colon) {
  return {std::string(util::Trim(line.substr(0, colon), util::kLineSpace)),
          std::string(util::Trim(line.substr(colon + 1), util::kLineSpace))};
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response head: a redirect's or a proxy's CONNECT answer came first.
    t->answer.headers.clear();
    t->answer.status_line = util::Trim(line, util::kLineSpace);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t->answer.headers.push_back(SplitHeader(line, colon));
  }
  return size * n;
}

// The request head as sent, seen through the library's trace: the only place
// it shows the headers it added itself.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* t = static_cast<Transfer*>(user);
  std::string_view text(data, size);
  // A CONNECT to the proxy is not the request the caller asked for.
  if (text.starts_with("CONNECT ")) return 0;
  t->answer.request_headers.clear();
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
      t->answer.request_headers.push_back(SplitHeader(line, colon));
    }
  }
  return 0;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HasLineBreak(std::string_view v) { return v.find_first_of("\r\n") != std::string_view::npos; }

// Setting a CA file in libcurl replaces the built-in bundle; the extra file
// is meant to add to it, so both go in as one in-memory bundle.
bool ApplyExtraCaFile(CURL* h, const std::string& ca_file, std::string& bundle, std::string& error) {
  const auto extra = util::ReadWholeFile(ca_file);
  if (!extra) {
    error = "cannot read the CA file " + ca_file;
    return false;
  }
  char* default_bundle = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CAINFO, &default_bundle) != CURLE_OK || !default_bundle) {
    // No default bundle file (a CA folder or the system store serves): the
    // extra file stands beside it.
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    return true;
  }
  if (auto system = util::ReadWholeFile(default_bundle)) bundle = std::move(*system);
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += *extra;
  curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  return true;
}

struct Handle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Handle() {
    if (h) curl_easy_cleanup(h);
    curl_slist_free_all(headers);
  }
};

std::int64_t Millis(CURL* h, CURLINFO what) {
  curl_off_t us = 0;
  curl_easy_getinfo(h, what, &us);
  return us / 1000;
}

}  // namespace

FetchAnswer HttpFetch(const FetchRequest& request) {
  InitOnce();
  Transfer t;
  t.max_body = request.max_body;
  Handle handle;
  if (!handle.h) {
    t.answer.error = "cannot create an HTTP request";
    return t.answer;
  }
  CURL* h = handle.h;

  for (const auto& [name, value] : request.headers) {
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value)) continue;
    handle.headers = curl_slist_append(handle.headers, (name + ": " + value).c_str());
  }
  const bool post = request.method == "POST";
  // Short bodies go at once; no waiting for a "100 Continue".
  if (post) handle.headers = curl_slist_append(handle.headers, "Expect:");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (handle.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, handle.headers);
  if (!request.proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");  // the environment's no_proxy does not apply
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  } else if (!request.system_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  const std::string bind = request.bind_address.empty() ? "" : "host!" + request.bind_address;
  if (!bind.empty()) curl_easy_setopt(h, CURLOPT_INTERFACE, bind.c_str());
  if (request.bind_port != 0) {
    curl_easy_setopt(h, CURLOPT_LOCALPORT, static_cast<long>(request.bind_port));
    curl_easy_setopt(h, CURLOPT_LOCALPORTRANGE, 1L);
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
  std::string ca_bundle;  // must outlive the transfer
  if (!request.extra_ca_file.empty() && !ApplyExtraCaFile(h, request.extra_ca_file, ca_bundle, t.answer.error)) {
    return t.answer;
  }

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &t);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // feeds OnDebug only; nothing is printed

  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.answer.status);
  if (t.answer.status == 0 && !t.answer.status_line.empty()) {
    // The proxy refused the CONNECT: its answer is the one that came.
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &t.answer.status);
  }
  t.answer.timings.connect_ms = Millis(h, CURLINFO_CONNECT_TIME_T);
  t.answer.timings.head_ms = Millis(h, CURLINFO_STARTTRANSFER_TIME_T);
  t.answer.timings.total_ms = Millis(h, CURLINFO_TOTAL_TIME_T);
  if (rc != CURLE_OK) t.answer.error = curl_easy_strerror(rc);
  return t.answer;
}

}  // namespace tansel::platform

#pragma once
// Outgoing HTTP, one request and its answer, whatever library the system
// offers (libcurl on Linux). Callers describe the request in plain terms and
// never see the library: the port test, the exit-address check, the vendor's
// version check and activity report all go through HttpFetch.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tansel::platform {

using FetchHeaders = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string url;             // http or https; other schemes are refused
  std::string method = "GET";  // "GET" or "POST"
  FetchHeaders headers;        // sent as given, after the library's own
  std::string body;            // sent with POST
  // An HTTP proxy to go through, such as "http://127.0.0.1:10003": plain
  // requests go as absolute URIs, https through CONNECT. Empty: connect
  // directly, unless `system_proxy` lets the system's proxy settings (on
  // Linux the http_proxy family of variables) decide.
  std::string proxy;
  bool system_proxy = false;
  std::chrono::milliseconds connect_limit{10'000};
  std::chrono::milliseconds time_limit{60'000};  // the whole exchange
  // The local end; empty address and port 0 leave the choice to the system.
  std::string bind_address;
  std::uint16_t bind_port = 0;
  bool follow_redirects = false;  // at most 10 in a row
  bool verify_tls = true;
  // A PEM file of authorities trusted besides the system's own.
  std::string extra_ca_file;
  // The body kept in memory is cut here (the answer says `truncated`).
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
};

struct FetchTimings {
  std::int64_t connect_ms = 0;  // until the connection (to the proxy, if any) stood
  std::int64_t head_ms = 0;     // until the (final) response head arrived
  std::int64_t total_ms = 0;    // until the body ended
};

struct FetchAnswer {
  // "HTTP/1.1 200 OK" of the final response; "" when no response came.
  std::string status_line;
  long status = 0;
  // Headers of the final request sent and of the final response: following a
  // redirect starts both lists afresh.
  FetchHeaders request_headers;
  FetchHeaders headers;
  std::string body;
  bool truncated = false;
  // Why the exchange failed; "" when it completed.
  std::string error;
  FetchTimings timings;

  // A response head came, even when its body was then cut short by an error.
  bool Answered() const { return error.empty() || !status_line.empty(); }
};

// Performs the request and waits for the whole answer (blocking).
FetchAnswer HttpFetch(const FetchRequest& request);

}  // namespace tansel::platform

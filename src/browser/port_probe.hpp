#pragma once
// The port test's fetch: one HTTP GET straight to the target (no proxy), its
// local end bound to the machine's LAN address and the tested port number,
// and what came back of it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tansel::browser {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ProbeExchange {
  // "HTTP/1.1 200 OK" of the final response; "" when no response came.
  std::string status_line;
  long code = 0;
  // Header lines of the final request sent and of the final response:
  // following a redirect starts both lists afresh.
  HeaderList request_headers;
  HeaderList response_headers;
  std::string body;
  bool truncated = false;  // the body was cut at the size bound
  // From sending until the response head arrived, in whole milliseconds.
  std::int64_t head_ms = 0;
  // Why the fetch failed, as the page shows it; "" when it completed.
  std::string error;

  // A response came, even when its body was then cut short by an error.
  bool Answered() const { return error.empty() || !status_line.empty(); }
};

// Fetches `url` from the LAN address and port `port_text` (the text as the
// page sent it). Redirects are followed; the whole exchange is bounded in time
// and the body in size.
ProbeExchange Probe(const std::string& url, const std::string& port_text);

}  // namespace tansel::browser

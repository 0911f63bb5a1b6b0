#pragma once
// The port test's fetch: one HTTP GET sent through the tested port, used as
// an HTTP proxy on 127.0.0.1 (an absolute URI for http, CONNECT for https),
// and what came back of it: the port's refusal, the upstream's error or the
// target's answer, whichever a browser on that port would have seen.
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

// "http://127.0.0.1:<port>": a local proxy port as an HTTP proxy address.
std::string ProxyAddress(std::int64_t port);

// Fetches `url` through port `port_text` (the text as the page sent it).
// Redirects are followed, each through the port again; the whole exchange is
// bounded in time and the body in size.
ProbeExchange Probe(const std::string& url, const std::string& port_text);

}  // namespace tansel::browser

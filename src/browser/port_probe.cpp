#include "browser/port_probe.hpp"

#include "platform/http_fetch.hpp"
#include "platform/internal_ip.hpp"
#include "util/helpers.hpp"

namespace tansel::browser {
namespace {

// The detail record goes back in the API answer; a page far larger than this
// is not worth holding in memory or showing.
constexpr size_t kMaxBody = 4 * 1024 * 1024;
// The test waits at most this long for the whole exchange.
constexpr std::chrono::seconds kOverallLimit{60};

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
  platform::FetchRequest request;
  request.url = url;
  request.connect_limit = std::chrono::seconds(10);
  request.time_limit = kOverallLimit;
  request.follow_redirects = true;
  request.max_body = kMaxBody;
  request.bind_address = platform::GetInternalIp();
  request.bind_port = static_cast<std::uint16_t>(local_port);

  platform::FetchAnswer answer = platform::HttpFetch(request);
  ProbeExchange ex;
  ex.status_line = std::move(answer.status_line);
  ex.code = answer.status;
  ex.request_headers = std::move(answer.request_headers);
  ex.response_headers = std::move(answer.headers);
  ex.body = std::move(answer.body);
  ex.truncated = answer.truncated;
  ex.head_ms = answer.timings.head_ms;
  ex.error = std::move(answer.error);
  return ex;
}

}  // namespace tansel::browser

/*
 * Finds which address a proxy port's traffic exits from. CheckExit fetches the IP-information URL
 * through the port with a size cap and a time limit. It then sorts the result into a transport
 * error, a non-200 status or a body for ParseIpInfo. ParseIpInfo takes the first non-empty string
 * among the spellings that each field accepts. ExpectedCountry and CountryMismatch compare the
 * port's requested country with the exit's.
 */
#include "browser/exit_check.hpp"

#include <initializer_list>

#include "browser/port_probe.hpp"
#include "platform/http_fetch.hpp"
#include "platform/settings.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"

namespace tansel::browser {
namespace {

// The answer is a small JSON object; anything far larger is not one.
constexpr std::size_t kMaxAnswer = 64 * 1024;
constexpr std::chrono::seconds kCheckLimit{30};

std::string FirstText(const boost::json::object& o, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    const auto* v = o.if_contains(key);
    if (v && v->is_string() && !v->get_string().empty()) return std::string(v->get_string());
  }
  return {};
}

}  // namespace

std::optional<ExitInfo> ParseIpInfo(std::string_view body, std::string* why) {
  const auto parsed = util::ParseJson(body);
  if (!parsed || !parsed->is_object()) {
    if (why) *why = "The IP-information answer is not a JSON object";
    return std::nullopt;
  }
  const auto& o = parsed->get_object();
  ExitInfo info;
  info.ip = FirstText(o, {"ip", "query"});
  info.country = FirstText(o, {"country", "country_code", "countryCode"});
  info.city = FirstText(o, {"city"});
  info.org = FirstText(o, {"org", "isp"});
  // Only the ip is required; the country, city and org may stay empty.
  if (info.ip.empty()) {
    if (why) *why = "The IP-information answer has no ip";
    return std::nullopt;
  }
  return info;
}

std::string ExpectedCountry(const config::ProxyLists& record) {
  const auto country = util::Trim(record.country);
  // " global " is trimmed and matched ignoring case, so it gives "", the same as an empty country.
  return util::EqualsIgnoreCase(country, "Global") ? std::string() : std::string(country);
}

bool CountryMismatch(std::string_view expected, std::string_view exit_country) {
  // An empty expectation never counts as a mismatch, whatever the exit's country.
  return !expected.empty() && !util::EqualsIgnoreCase(expected, exit_country);
}

std::string IpInfoUrl() { return platform::Setting("TANSEL_IPINFO_URL", ""); }

ExitCheck CheckExit(const std::string& url, std::int64_t port) {
  platform::FetchRequest request;
  request.url = url;
  request.proxy = ProxyAddress(port);
  request.headers.emplace_back("Accept", "application/json");
  request.connect_limit = std::chrono::seconds(10);
  request.time_limit = kCheckLimit;
  request.follow_redirects = true;
  request.max_body = kMaxAnswer;
  const platform::FetchAnswer answer = platform::HttpFetch(request);

  ExitCheck check;
  check.time_ms = answer.timings.total_ms;
  // The request got no answer at all: the transport's error is kept as given.
  if (!answer.Answered()) {
    check.error = answer.error;
  } else if (answer.status != 200) {
    // The port's refusal or the service's error, as its status line says it.
    std::string status = answer.status_line;
    // Drops the protocol word, e.g. "HTTP/1.1 403 Forbidden" gives "403 Forbidden".
    if (const auto sp = status.find(' '); sp != std::string::npos) status = status.substr(sp + 1);
    check.error = "The IP-information service answered " + status;
  } else {
    // A body that does not parse leaves info empty and its reason in check.error.
    check.info = ParseIpInfo(answer.body, &check.error);
  }
  return check;
}

}  // namespace tansel::browser

#pragma once
// The exit-address check: an IP-information service (TANSEL_IPINFO_URL, the
// same kind of page a launched browser falls back to) fetched through a port
// tells which address, country and network the port's traffic leaves from.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/models.hpp"

namespace tansel::browser {

struct ExitInfo {
  std::string ip;
  std::string country;
  std::string city;
  std::string org;
};

// The service's JSON answer: `ip` and `country` at least, `city` and `org`
// when present. The spellings of the common services are taken too
// ("query", "country_code"/"countryCode", "isp"). nullopt, with `why`, when
// the answer is not such an object.
std::optional<ExitInfo> ParseIpInfo(std::string_view body, std::string* why);

// The country the port's record asks for; "" when it asks for none
// ("Global", the creation default, or empty).
std::string ExpectedCountry(const config::ProxyLists& record);

// Whether an expected country is set and differs from the exit's, ignoring
// letter case.
bool CountryMismatch(std::string_view expected, std::string_view exit_country);

// The IP-information address; "" when the setting is absent.
std::string IpInfoUrl();

struct ExitCheck {
  std::optional<ExitInfo> info;
  std::int64_t time_ms = 0;
  std::string error;  // why there is no info
};

// Fetches the IP-information address through port `port` (as the port test
// does) and reads the answer.
ExitCheck CheckExit(const std::string& url, std::int64_t port);

}  // namespace tansel::browser

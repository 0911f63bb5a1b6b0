/*
 * Two port-test handlers. TestUse checks the form, then either answers from the rule sent with it
 * or fetches the address through the port. TestExit asks the configured IP-information service
 * through the port and compares the reported country with the one the port's record expects. Both
 * answer through the JSON envelope, with a refusal on any failed check.
 */
#include "api/port_test_handler.hpp"

#include <boost/json/object.hpp>

#include "api/envelope.hpp"
#include "api/inputs.hpp"
#include "browser/exit_check.hpp"
#include "browser/port_probe.hpp"
#include "browser/port_test.hpp"
#include "config/registry.hpp"
#include "platform/console.hpp"

namespace tansel::api {

ApiResponse TestUse(const ApiRequest& req) {
  const std::string port_text = req.Form("port");
  std::string url = req.Form("url");
  // The raw port text is what Probe receives; CheckedPort only decides whether that text is
  // usable.
  if (!CheckedPort(req)) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  if (url.empty()) return JsonReturn(kCodeRefused, "Url Empty");
  // The scheme is added before validation, so an address typed without one is still accepted.
  url = browser::WithScheme(url);
  if (!browser::isValidURL(url)) return JsonReturn(kCodeRefused, "Url Invalid");

  const bool rule_match = browser::RuleMatches(req.Form("action_type"), req.Form("value"), url);
  platform::ConsoleLine("GET " + url + " HTTP/1.1");
  // A matching rule is answered from the address alone, without any fetch.
  if (rule_match) return JsonReturn(kCodeOk, "success", browser::RuleMatchRecord(url));

  const browser::ProbeExchange ex = browser::Probe(url, port_text);
  // A body cut by the size bound or a late read error still reports what came.
  if (!ex.Answered()) return JsonReturn(kCodeRefused, ex.error);
  return JsonReturn(kCodeOk, "success", browser::FetchRecord(url, ex));
}

ApiResponse TestExit(const ApiRequest& req) {
  const auto port = CheckedPort(req);
  if (!port) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  const std::string url = browser::IpInfoUrl();
  if (url.empty()) return JsonReturn(kCodeRefused, "No IP-information service: set TANSEL_IPINFO_URL");

  const auto check = browser::CheckExit(url, *port);
  if (!check.info) return JsonReturn(kCodeRefused, check.error);
  const auto record = config::Registries().GetPort(*port);
  // A port missing from the registry gives an empty expected country, which is passed to
  // CountryMismatch as it is.
  const std::string expected = record ? browser::ExpectedCountry(*record) : std::string();
  boost::json::object data;
  data["ip"] = check.info->ip;
  data["country"] = check.info->country;
  data["city"] = check.info->city;
  data["org"] = check.info->org;
  data["time_ms"] = check.time_ms;
  data["expected_country"] = expected;
  data["country_mismatch"] = browser::CountryMismatch(expected, check.info->country);
  return JsonReturn(kCodeOk, "success", data);
}

}  // namespace tansel::api

#include "api/port_test_handler.hpp"

#include "api/envelope.hpp"
#include "api/inputs.hpp"
#include "browser/port_probe.hpp"
#include "browser/port_test.hpp"
#include "platform/console.hpp"

namespace tansel::api {

ApiResponse TestUse(const ApiRequest& req) {
  const std::string port_text = req.Form("port");
  std::string url = req.Form("url");
  if (!CheckedPort(req)) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  if (url.empty()) return JsonReturn(kCodeRefused, "Url Empty");
  url = browser::WithScheme(url);
  if (!browser::isValidURL(url)) return JsonReturn(kCodeRefused, "Url Invalid");

  const bool rule_match = browser::RuleMatches(req.Form("action_type"), req.Form("value"), url);
  platform::ConsoleLine("GET " + url + " HTTP/1.1");
  if (rule_match) return JsonReturn(kCodeOk, "success", browser::RuleMatchRecord(url));

  const browser::ProbeExchange ex = browser::Probe(url, port_text);
  // A body cut by the size bound or a late read error still reports what came.
  if (!ex.Answered()) return JsonReturn(kCodeRefused, ex.error);
  return JsonReturn(kCodeOk, "success", browser::FetchRecord(url, ex));
}

}  // namespace tansel::api

/*
 * Three of these handlers read the port through CheckedPort and refuse with "Port Empty" when it
 * yields nothing, then pass the browser choice and port to the browser module and wrap the outcome
 * in the JSON envelope. SetChromeInfo instead stores whatever the form holds. OpenUse and CloseUse
 * read the browser name from the "browse" field, and the settings handlers read it from "browser".
 */
#include "api/browser_handlers.hpp"

#include "api/envelope.hpp"
#include "api/form.hpp"
#include "api/inputs.hpp"
#include "browser/launcher.hpp"
#include "util/helpers.hpp"
#include "util/text.hpp"

namespace tansel::api {
namespace {

// Any other name, "Chrome" included, means Edge.
bool IsChrome(const std::string& browser) { return browser == "chrome"; }


}  // namespace

ApiResponse OpenUse(const ApiRequest& req) {
  const std::string port_text = req.Form("port");
  const bool chrome = IsChrome(req.Form("browse"));
  const auto port = CheckedPort(req);
  if (!port) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  // OpenBrowser reports two failures separately: a port with no configuration ("Port Not Config"),
  // and any other error, whose text becomes the message.
  const auto opened = browser::OpenBrowser(chrome, *port, port_text);
  if (!opened.configured) return JsonReturn(kCodeRefused, "Port Not Config");
  if (!opened.error.empty()) return JsonReturn(kCodeRefused, opened.error);
  return JsonReturn(kCodeOk, "success");
}

ApiResponse CloseUse(const ApiRequest& req) {
  const bool chrome = IsChrome(req.Form("browse"));
  const auto port = CheckedPort(req);
  if (!port) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  browser::CloseBrowser(chrome, *port);
  // The page reads `code` like every other answer.
  return JsonReturn(kCodeOk, kMsgOk);
}

ApiResponse GetChromeInfo(const ApiRequest& req) {
  const bool chrome = IsChrome(req.Form("browser"));
  const auto port = CheckedPort(req);
  if (!port) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  // A port with no stored launch setting still succeeds, answering with a default-constructed
  // BrowserSetting instead of a refusal.
  const auto setting = browser::LaunchSetting(chrome, *port);
  return JsonReturn(kCodeOk, kMsgOk, config::ToJson(setting.value_or(config::BrowserSetting{})));
}

ApiResponse SetChromeInfo(const ApiRequest& req) {
  // Every field is trimmed before use, and the numeric ones (port, incognito, close_other) go
  // through StoI.
  auto field = [&](const char* name) { return std::string(util::Trim(req.Form(name))); };
  // Paths arrive percent-encoded a second time; one that does not decode is stored empty.
  auto path = [&](const char* name) { return PercentDecode(field(name), true).value_or(std::string()); };
  // Nothing is validated here: the port is not passed through CheckedPort, and the setting is
  // stored exactly as read.
  config::BrowserSetting s;
  s.port = util::StoI(field("port"));
  s.browser = field("browser");
  s.browser_address = path("browser_address");
  s.browser_cache_address = path("browser_cache_address");
  s.incognito = util::StoI(field("incognito"));
  s.close_other = util::StoI(field("close_other"));
  s.header = field("header");
  s.language = field("language");
  s.mode = field("mode");
  browser::StoreLaunchSetting(s);
  return JsonReturn(kCodeOk, kMsgOk);
}

}  // namespace tansel::api

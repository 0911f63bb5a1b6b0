#include "browser/launcher.hpp"

#include <cctype>

#include "api/envelope.hpp"
#include "api/inputs.hpp"
#include "config/registry.hpp"
#include "platform/console.hpp"
#include "platform/internal_ip.hpp"
#include "platform/platform.hpp"
#include "platform/settings.hpp"
#include "util/helpers.hpp"

namespace tansel::browser {
namespace {

bool IsChrome(const std::string& browser) { return browser == "chrome"; }

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// Form-style percent decoding ("+" is a space); "" when the text is not
// valid percent-encoding.
std::string FormDecode(const std::string& s) {
  std::string plus_spaced = s;
  for (auto& c : plus_spaced) {
    if (c == '+') c = ' ';
  }
  for (size_t i = 0; i < plus_spaced.size(); ++i) {
    if (plus_spaced[i] != '%') continue;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (i + 2 >= plus_spaced.size() || !hex(plus_spaced[i + 1]) || !hex(plus_spaced[i + 2])) return {};
  }
  std::string out;
  out.reserve(plus_spaced.size());
  for (size_t i = 0; i < plus_spaced.size(); ++i) {
    if (plus_spaced[i] == '%') {
      out += static_cast<char>(std::stoi(plus_spaced.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += plus_spaced[i];
    }
  }
  return out;
}

void SetOpenStatus(std::int64_t port, bool chrome, std::int64_t status) {
  config::Registries().UpdatePort(port, [&](config::ProxyLists& r) {
    (chrome ? r.chrome_open_status : r.edge_open_status) = status;
  });
}

}  // namespace

std::string FallbackStartPage() { return platform::Setting("TANSEL_FALLBACK_START_PAGE", "https://ipinfo.io/"); }

std::vector<std::string> BrowserArguments(bool chrome, const config::BrowserSetting& s, const std::string& lan_ip,
                                          const std::string& port_text, const std::string& start_page) {
  std::vector<std::string> args;
  args.push_back("--proxy-server=" + s.mode + "://" + lan_ip + ":" + port_text);
  args.push_back(start_page);
  args.push_back("--lang=" + (s.language.empty() ? std::string("zh-TW") : s.language));
  args.push_back(s.incognito == 1 ? (chrome ? "--incognito" : "--inprivate") : "");
  args.push_back(chrome ? "--user-agent=" + s.header : "");
  return args;
}

void closeChrome() {
  if (!platform::KillBrowserProcesses("chrome.exe")) platform::ConsoleError("Failed to close Chrome: exit status 128");
  platform::ConsoleError("Google Chrome closed successfully.");
}

void closeEdge() {
  platform::ConsoleLine("windows");
  if (!platform::KillBrowserProcesses("msedge.exe")) platform::ConsoleError("Not Found Edge");
  platform::ConsoleError("Microsoft Edge closed successfully.");
}

api::ApiResponse OpenUse(const api::ApiRequest& req) {
  const std::string port_text = req.Form("port");
  const bool chrome = IsChrome(req.Form("browse"));
  const auto port = api::CheckedPort(req);
  if (!port) return api::JsonReturn(api::kCodeRefused, api::kMsgPortEmpty);
  auto& registry = config::Registries();
  const auto setting = chrome ? registry.GetChromeSetting(*port) : registry.GetEdgeSetting(*port);
  if (!setting) return api::JsonReturn(api::kCodeRefused, "Port Not Config");
  SetOpenStatus(*port, chrome, 1);

  std::string start_page = registry.GetProxyConfig().default_.test_url;
  if (start_page.empty()) start_page = FallbackStartPage();
  const auto args = BrowserArguments(chrome, *setting, platform::GetInternalIp(), port_text, start_page);
  if (setting->close_other == 1) chrome ? closeChrome() : closeEdge();

  std::string error;
  if (!platform::StartProgram(setting->browser_address, args, &error)) {
    // A wrong browser path is the user's to fix in the settings: report it
    // to the page instead of ending the whole process.
    platform::ConsoleError("Failed to start command: " + error);
    return api::JsonReturn(api::kCodeRefused, "Failed to start command: " + error);
  }
  platform::ConsoleError("chrome started successfully");
  return api::JsonReturn(api::kCodeOk, "success");
}

api::ApiResponse CloseUse(const api::ApiRequest& req) {
  const bool chrome = IsChrome(req.Form("browse"));
  const auto port = api::CheckedPort(req);
  if (!port) return api::JsonReturn(api::kCodeRefused, api::kMsgPortEmpty);
  chrome ? closeChrome() : closeEdge();
  SetOpenStatus(*port, chrome, 2);
  // The page reads `code` like every other answer.
  return api::JsonReturn(api::kCodeOk, api::kMsgOk);
}

api::ApiResponse GetChromeInfo(const api::ApiRequest& req) {
  const bool chrome = IsChrome(req.Form("browser"));
  const auto port = api::CheckedPort(req);
  if (!port) return api::JsonReturn(api::kCodeRefused, api::kMsgPortEmpty);
  auto& registry = config::Registries();
  const auto setting = chrome ? registry.GetChromeSetting(*port) : registry.GetEdgeSetting(*port);
  return api::JsonReturn(api::kCodeOk, api::kMsgOk, config::ToJson(setting.value_or(config::BrowserSetting{})));
}

api::ApiResponse SetChromeInfo(const api::ApiRequest& req) {
  auto field = [&](const char* name) { return Trim(req.Form(name)); };
  config::BrowserSetting s;
  s.port = util::StoI(field("port"));
  s.browser = field("browser");
  s.browser_address = FormDecode(field("browser_address"));
  s.browser_cache_address = FormDecode(field("browser_cache_address"));
  s.incognito = util::StoI(field("incognito"));
  s.close_other = util::StoI(field("close_other"));
  s.header = field("header");
  s.language = field("language");
  s.mode = field("mode");
  const bool chrome = IsChrome(s.browser);
  auto& registry = config::Registries();
  chrome ? registry.StoreChromeSetting(s) : registry.StoreEdgeSetting(s);
  registry.UpdatePort(s.port, [&](config::ProxyLists& r) { (chrome ? r.chrome_setting : r.edge_setting) = 1; });
  return api::JsonReturn(api::kCodeOk, api::kMsgOk);
}

}  // namespace tansel::browser

/*
 * Launches and closes Chrome or Edge pointed at a proxy port and records that in the port's
 * registry record. OpenBrowser reads the port's stored launch setting and picks the start page. It
 * builds the arguments from the machine's LAN address and optionally kills running copies of that
 * browser first. It starts the program and marks the port's browser as open. StoreLaunchSetting
 * saves a setting and flags the port as having one. CloseBrowser kills the browser and marks it
 * closed.
 */
#include "browser/launcher.hpp"

#include "platform/settings.hpp"
#include "config/registry.hpp"
#include "platform/platform.hpp"
#include "platform/console.hpp"
#include "platform/internal_ip.hpp"

namespace tansel::browser {
namespace {

// Open status of a port's browser as the page shows it.
constexpr std::int64_t kOpened = 1;
constexpr std::int64_t kClosed = 2;

void SetOpenStatus(std::int64_t port, bool chrome, std::int64_t status) {
  // The change is made inside the registry's UpdatePort callback, writing one of the two fields
  // chosen by `chrome`.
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
  // With no language set, the browser is started with zh-TW.
  args.push_back("--lang=" + (s.language.empty() ? std::string("zh-TW") : s.language));
  // The list always has five entries: a switch that does not apply stays in it as an empty string.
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

std::optional<config::BrowserSetting> LaunchSetting(bool chrome, std::int64_t port) {
  auto& registry = config::Registries();
  return chrome ? registry.GetChromeSetting(port) : registry.GetEdgeSetting(port);
}

void StoreLaunchSetting(const config::BrowserSetting& s) {
  // Any browser name other than "chrome" is stored as the Edge setting.
  const bool chrome = s.browser == "chrome";
  auto& registry = config::Registries();
  chrome ? registry.StoreChromeSetting(s) : registry.StoreEdgeSetting(s);
  // Sets the port's chrome_setting or edge_setting flag to 1, so its record shows a stored
  // setting.
  registry.UpdatePort(s.port, [&](config::ProxyLists& r) { (chrome ? r.chrome_setting : r.edge_setting) = 1; });
}

OpenResult OpenBrowser(bool chrome, std::int64_t port, const std::string& port_text) {
  const auto setting = LaunchSetting(chrome, port);
  // With no stored setting for this port and browser, nothing is launched and no status changes.
  if (!setting) return {false, {}};

  std::string start_page = config::Registries().GetProxyConfig().default_.test_url;
  // The configured test address is preferred; TANSEL_FALLBACK_START_PAGE, or ipinfo.io, is used
  // only when it is empty.
  if (start_page.empty()) start_page = FallbackStartPage();
  const auto args = BrowserArguments(chrome, *setting, platform::GetInternalIp(), port_text, start_page);
  // Running copies are killed by executable name before the start, since a kill afterwards would
  // also end the newly started browser.
  if (setting->close_other == 1) chrome ? closeChrome() : closeEdge();

  std::string error;
  if (!platform::StartProgram(setting->browser_address, args, &error)) {
    // A wrong browser path is the user's to fix in the settings: report it
    // to the page instead of ending the whole process.
    platform::ConsoleError("Failed to start command: " + error);
    return {true, "Failed to start command: " + error};
  }
  // Only a browser that started is shown as open: a failed start leaves the
  // status as it was.
  SetOpenStatus(port, chrome, kOpened);
  platform::ConsoleError("chrome started successfully");
  return {};
}

void CloseBrowser(bool chrome, std::int64_t port) {
  chrome ? closeChrome() : closeEdge();
  // The status becomes closed whether or not any process was found to kill.
  SetOpenStatus(port, chrome, kClosed);
}

}  // namespace tansel::browser

#pragma once
// Starting Chrome or Edge already set up to use one local proxy port, ending
// them again, and their per-port launch settings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/models.hpp"

namespace tansel::browser {

// The five launch arguments, in order: proxy server, start page, language,
// private window ("" when off), user agent (Chrome only, "" for Edge). Empty
// ones are passed as empty arguments.
std::vector<std::string> BrowserArguments(bool chrome, const config::BrowserSetting& setting,
                                          const std::string& lan_ip, const std::string& port_text,
                                          const std::string& start_page);

// The start page when the configuration has no test URL (TANSEL_FALLBACK_START_PAGE).
std::string FallbackStartPage();

// Ends every running Chrome / Edge process of the user and waits for it.
void closeChrome();
void closeEdge();

// The port's stored launch settings for Chrome (`chrome`) or Edge.
std::optional<config::BrowserSetting> LaunchSetting(bool chrome, std::int64_t port);

// Stores launch settings (Chrome's when `browser` is "chrome", else Edge's)
// and marks the port record, when there is one, as having them.
void StoreLaunchSetting(const config::BrowserSetting& setting);

struct OpenResult {
  bool configured = true;  // false: the port has no settings for that browser
  std::string error;       // why the browser did not start; "" when it did
};

// Starts the browser with the port's settings: ends the other windows when the
// settings say so, starts the program with the proxy `port_text` on the LAN
// address and, once it started, marks the port's browser open. Reports on the
// console.
OpenResult OpenBrowser(bool chrome, std::int64_t port, const std::string& port_text);

// Ends every window of the browser and marks the port's browser closed
// (a port without a record gets none).
void CloseBrowser(bool chrome, std::int64_t port);

}  // namespace tansel::browser

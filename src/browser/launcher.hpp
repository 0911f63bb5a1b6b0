#pragma once
// Starting Chrome or Edge already set up to use one local proxy port, ending
// them again, and their per-port launch settings.
#include <string>
#include <vector>

#include "api/http_types.hpp"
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

// Handlers of /api/open, /api/close, /api/info/chrome and /api/setting/chrome.
api::ApiResponse OpenUse(const api::ApiRequest& req);
api::ApiResponse CloseUse(const api::ApiRequest& req);
api::ApiResponse GetChromeInfo(const api::ApiRequest& req);
api::ApiResponse SetChromeInfo(const api::ApiRequest& req);

}  // namespace tansel::browser

#pragma once
// The browser launcher's API: open and close a port's browser, read and store
// its launch settings. Form reading and answers only; launching is the
// browser module's.
#include "api/http_types.hpp"

namespace tansel::api {

ApiResponse OpenUse(const ApiRequest& req);        // POST /api/open
ApiResponse CloseUse(const ApiRequest& req);       // POST /api/close
ApiResponse GetChromeInfo(const ApiRequest& req);  // POST /api/info/chrome
ApiResponse SetChromeInfo(const ApiRequest& req);  // POST /api/setting/chrome

}  // namespace tansel::api

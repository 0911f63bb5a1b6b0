#pragma once
// The log page's API: list with filters, clear, JSON download, statistics and
// their CSV download. Each call reads the usage log as it is at that moment.
#include <string>

#include "api/http_types.hpp"
#include "api/router.hpp"

namespace tansel::api {

// The downloads name the file they were made from: use.log as it is now; the
// entries before its last rotation are in use.log.1 ... use.log.3.
inline constexpr const char* kLogFileHeader = "X-Log-File";

// The list's port filter text: "All proxy ports" (what the page's port
// selector sends for no port) and "all", in any case, filter nothing.
std::string PortFilterText(const std::string& port);

ApiResponse LogRecord(const ApiRequest& req);         // POST /api/log/list
ApiResponse ClearLog(const ApiRequest& req);          // POST /api/log/clear
ApiResponse DownloadLog(const ApiRequest& req);       // GET, POST /api/log/download
ApiResponse StatsLog(const ApiRequest& req);          // POST /api/log/stats
ApiResponse StatsLogDownload(const ApiRequest& req);  // POST /api/log/stats_download

// Adds the five routes above in route-table order.
void RegisterLogRoutes(Router& router);

}  // namespace tansel::api

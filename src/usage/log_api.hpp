#pragma once
// The log page's API: list with filters, clear, JSON download, statistics and
// their CSV download. Each call reads the usage log as it is at that moment.
#include "api/http_types.hpp"
#include "api/router.hpp"

namespace tansel::usage {

api::ApiResponse LogRecord(const api::ApiRequest& req);         // POST /api/log/list
api::ApiResponse ClearLog(const api::ApiRequest& req);          // POST /api/log/clear
api::ApiResponse DownloadLog(const api::ApiRequest& req);       // GET, POST /api/log/download
api::ApiResponse StatsLog(const api::ApiRequest& req);          // POST /api/log/stats
api::ApiResponse StatsLogDownload(const api::ApiRequest& req);  // POST /api/log/stats_download

// Adds the five routes above in route-table order.
void RegisterLogRoutes(api::Router& router);

}  // namespace tansel::usage

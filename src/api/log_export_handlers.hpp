#pragma once
// The usage log in other forms than the list: a HAR 1.2 download and time
// series for the charts. Both take the list's filters ("port", "filter",
// "cate") and read the in-memory log once.
#include "api/http_types.hpp"
#include "api/router.hpp"

namespace tansel::api {

ApiResponse DownloadHar(const ApiRequest& req);  // GET, POST /api/log/har
ApiResponse LogSeries(const ApiRequest& req);    // POST /api/log/series

void RegisterLogExportRoutes(Router& router);

}  // namespace tansel::api

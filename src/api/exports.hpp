#pragma once
// Downloads of the port list (CSV) and of the configuration (JSON). The
// configuration exports show the live state, the same bytes a save writes.
#include <string>
#include <vector>

#include "api/csv.hpp"
#include "api/http_types.hpp"
#include "config/models.hpp"

namespace tansel::api {

// The rows of ProxyList.csv for these records (header first), ascending by port.
std::vector<CsvRow> PortListRows(std::vector<config::ProxyLists> records);

ApiResponse AccountListDownload(const ApiRequest& req);
ApiResponse GetConfigJson(const ApiRequest& req);
ApiResponse DownloadConfigJson(const ApiRequest& req);

}  // namespace tansel::api

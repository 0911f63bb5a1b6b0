/*
 * Exports the port list as CSV and the merged configuration as JSON. AccountListDownload gathers
 * every registered port and replaces each name with its display name. It keeps the records
 * FilterKeeps accepts for the trimmed filter, and PortListRows sorts them by port under a fixed
 * header. Both configuration exports parse MergedConfigurationJson first and refuse with "Error
 * encoding JSON" if it does not parse.
 */
#include "api/exports.hpp"

#include <algorithm>

#include "api/envelope.hpp"
#include "api/inputs.hpp"
#include "api/ports.hpp"
#include "api/text.hpp"
#include "config/registry.hpp"
#include "config/store.hpp"
#include "platform/console.hpp"
#include "util/json_read.hpp"

namespace tansel::api {

std::vector<CsvRow> PortListRows(std::vector<config::ProxyLists> records) {
  // std::sort is not stable, so records sharing a port may come out in any order.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
  std::vector<CsvRow> rows;
  rows.reserve(records.size() + 1);
  rows.push_back({"Internal name", "Username", "Password", "Server", "Port", "Status"});
  for (const auto& r : records) {
    rows.push_back({DisplayName(r), r.username, r.password, r.server, std::to_string(r.port), r.status});
  }
  return rows;
}

ApiResponse AccountListDownload(const ApiRequest& req) {
  const std::string filter = TrimSpace(req.Form("filter"));
  std::vector<config::ProxyLists> kept;
  for (auto& record : config::Registries().AllPorts()) {
    // The name is replaced before filtering, so FilterKeeps sees the displayed name in
    // record.name.
    record.name = DisplayName(record);
    if (FilterKeeps(record, filter)) kept.push_back(std::move(record));
  }
  ApiResponse res = DownloadCsv("ProxyList", PortListRows(std::move(kept)));
  // The download's outcome, as the console has always shown it ("<nil>": no error).
  platform::ConsoleLine("<nil>");
  return res;
}

ApiResponse GetConfigJson(const ApiRequest&) {
  auto config = util::ParseJson(config::MergedConfigurationJson());
  if (!config) return JsonReturn(kCodeRefused, kMsgEncodeError);
  return JsonReturn(kCodeOk, kMsgOk, *config);
}

ApiResponse DownloadConfigJson(const ApiRequest&) {
  std::string body = config::MergedConfigurationJson();
  // The text is only checked here: the download carries the original bytes, not a reserialisation
  // of the parsed value.
  if (!util::ParseJson(body)) return JsonReturn(kCodeRefused, kMsgEncodeError);
  return DownloadJson("proxy_data.json", std::move(body));
}

}  // namespace tansel::api

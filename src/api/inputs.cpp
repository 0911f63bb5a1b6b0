#include "api/inputs.hpp"

#include "util/helpers.hpp"

namespace tansel::api {

std::optional<std::int64_t> CheckedPort(const ApiRequest& req) {
  const std::string port = req.Form("port");
  if (port.empty() || port == "0") return std::nullopt;
  return util::StoI(port);
}

std::int64_t PortField(const ApiRequest& req) { return util::StoI(req.Form("port")); }

std::string LangField(const ApiRequest& req) { return req.HasForm("lang") ? req.Form("lang") : "en"; }

std::string ColumnTitle(const config::ColumnModel& column, std::string_view lang) {
  if (lang == "en") return column.name_en;
  if (lang == "zh-tw") return column.name_zh_tw;
  if (lang == "vi") return column.name_vi;
  if (lang == "fr") return column.name_fr;
  if (lang == "es") return column.name_es;
  return {};
}

std::set<std::int64_t> ChosenColumnIds(const std::optional<config::ColumnsMap>& columns, int default_count) {
  std::set<std::int64_t> ids;
  if (columns) {
    for (const auto& [key, column] : *columns) ids.insert(util::StoI(key));
  }
  if (ids.empty()) {
    for (int id = 1; id <= default_count; ++id) ids.insert(id);
  }
  return ids;
}

bool ParseFlag(std::string_view s) {
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

std::string DisplayName(const config::ProxyLists& record) {
  return record.name.empty() ? std::to_string(record.port - 9999) : record.name;
}

}  // namespace tansel::api

/*
 * Stateless readers of the handlers' form fields and display helpers, each depending only on its
 * arguments.
 */
#include "api/inputs.hpp"

#include <type_traits>

#include "util/helpers.hpp"

namespace tansel::api {

std::optional<std::int64_t> CheckedPort(const ApiRequest& req) {
  const std::string port = req.Form("port");
  // Only an exact "0" is caught here; "00" or "+0" pass and are left to StoI.
  if (port.empty() || port == "0") return std::nullopt;
  return util::StoI(port);
}

std::int64_t PortField(const ApiRequest& req) { return util::StoI(req.Form("port")); }

std::string LangField(const ApiRequest& req) { return req.HasForm("lang") ? req.Form("lang") : "en"; }

std::string ColumnTitle(const config::ColumnModel& column, std::string_view lang) {
  // A column's titles are its fields named for their language, "name_<lang>";
  // a new language needs only its field in the column record.
  constexpr std::string_view kTitlePrefix = "name_";
  std::string title;
  // ForEachField visits every described member; the if constexpr keeps non-string members out of
  // the comparison, and if several keys matched, the last one visited would win.
  config::ForEachField<config::ColumnModel>([&](const auto& field) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(column.*field.member)>, std::string>) {
      if (field.key.starts_with(kTitlePrefix) && field.key.substr(kTitlePrefix.size()) == lang) {
        title = column.*field.member;
      }
    }
  });
  return title;
}

std::set<std::int64_t> ChosenColumnIds(const std::optional<config::ColumnsMap>& columns, int default_count) {
  std::set<std::int64_t> ids;
  if (columns) {
    for (const auto& [key, column] : *columns) ids.insert(util::StoI(key));
  }
  if (ids.empty()) {
    // Only an absent or empty map falls back to the defaults; a default_count of 0 or less then
    // leaves the set empty.
    for (int id = 1; id <= default_count; ++id) ids.insert(id);
  }
  return ids;
}

bool ParseFlag(std::string_view s) {
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

std::string DisplayName(const config::ProxyLists& record) {
  // Port 10000 without a name shows "1", port 10001 shows "2".
  return record.name.empty() ? std::to_string(record.port - 9999) : record.name;
}

}  // namespace tansel::api

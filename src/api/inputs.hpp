#pragma once
// How the handlers read their form inputs: the port convention, the language
// convention, flags and the names and titles shown for ports and columns.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/http_types.hpp"
#include "config/models.hpp"

namespace tansel::api {

// The field `port` parsed, or nullopt when it is missing, empty or exactly "0"
// (the handlers that check it answer "Port Empty" then). "abc" reads as 0.
std::optional<std::int64_t> CheckedPort(const ApiRequest& req);
// The field `port` parsed; absent or not a number reads as 0.
std::int64_t PortField(const ApiRequest& req);

// The field `lang`, "en" when it is absent (sent empty it stays empty).
std::string LangField(const ApiRequest& req);

// The column's title in `lang` ("en", "zh-tw", "vi", "fr", "es"); "" for any other.
std::string ColumnTitle(const config::ColumnModel& column, std::string_view lang);

// The chosen column ids: the keys of `columns`, or 1..`default_count` when
// there are none.
std::set<std::int64_t> ChosenColumnIds(const std::optional<config::ColumnsMap>& columns, int default_count);

// "1", "t", "T", "TRUE", "true", "True" are true; everything else is false.
bool ParseFlag(std::string_view s);

// A port's display name: its `name`, or its ordinal (port - 9999) when empty.
std::string DisplayName(const config::ProxyLists& record);

}  // namespace tansel::api

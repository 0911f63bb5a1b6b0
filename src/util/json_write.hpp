#pragma once
// JSON as the data files, the usage log and the API carry it: object members in
// the order they were inserted (records insert fields in declared order, maps
// insert keys sorted as texts), <, > and & escaped as \u003c, \u003e, \u0026,
// U+2028/U+2029 escaped, bytes that are not valid UTF-8 replaced by U+FFFD.
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace tansel::util {

// One line, no white space between tokens, no trailing newline.
std::string JsonCompact(const boost::json::value& v);
// The same, appended to `out`.
void AppendJsonCompact(std::string& out, const boost::json::value& v);

// Two spaces per level, ": " after keys, "{}" and "[]" for empty containers,
// no trailing newline.
std::string JsonIndent(const boost::json::value& v);

// Appends `s` as a quoted JSON string with the escaping rules above.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace tansel::util

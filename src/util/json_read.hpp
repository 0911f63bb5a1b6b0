#pragma once
// Lenient JSON reading as every file and form of the system is read: unknown
// keys are ignored, keys match field names also when only the letter case
// differs, and a value of the wrong type leaves just that one field empty.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tansel::util {

// Parses `text`; nullopt when it is not well-formed JSON. Never throws.
std::optional<boost::json::value> ParseJson(std::string_view text);

// The member named `key`: an exact match first, else the first member whose
// name equals `key` ignoring ASCII letter case; nullptr when there is none.
const boost::json::value* FieldCI(const boost::json::object& obj, std::string_view key);

// Typed field reads: `out` is reset to empty/zero, then filled when the member
// exists and has the right JSON type.
void ReadField(const boost::json::object& obj, std::string_view key, std::string& out);
void ReadField(const boost::json::object& obj, std::string_view key, std::int64_t& out);
void ReadField(const boost::json::object& obj, std::string_view key, bool& out);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace tansel::util

/*
 * Reads JSON text and files and pulls typed fields out of parsed objects. ParseJson and
 * ReadWholeFile give nullopt on failure. Each ReadField overload resets its output before looking
 * the key up through FieldCI, so a missing or mistyped field leaves the empty, zero or false
 * value.
 */
#include "util/json_read.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json/parse.hpp>

namespace tansel::util {

std::optional<boost::json::value> ParseJson(std::string_view text) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

const boost::json::value* FieldCI(const boost::json::object& obj, std::string_view key) {
  // An exact match is tried first; only then are keys of equal length compared with ASCII case
  // folded, and the first match in object order wins.
  if (auto it = obj.find(key); it != obj.end()) return &it->value();
  for (const auto& kv : obj) {
    const auto name = kv.key();
    if (name.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) {
      auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
      same = lower(name[i]) == lower(key[i]);
    }
    if (same) return &kv.value();
  }
  return nullptr;
}

void ReadField(const boost::json::object& obj, std::string_view key, std::string& out) {
  out.clear();
  if (const auto* v = FieldCI(obj, key); v && v->is_string()) out.assign(v->get_string().data(), v->get_string().size());
}

void ReadField(const boost::json::object& obj, std::string_view key, std::int64_t& out) {
  out = 0;
  const auto* v = FieldCI(obj, key);
  if (!v) return;
  // An unsigned value above INT64_MAX leaves 0 rather than wrapping to a negative number.
  if (v->is_int64()) out = v->get_int64();
  else if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) out = static_cast<std::int64_t>(v->get_uint64());
}

void ReadField(const boost::json::object& obj, std::string_view key, bool& out) {
  out = false;
  if (const auto* v = FieldCI(obj, key); v && v->is_bool()) out = v->get_bool();
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // The path is UTF-8; through a path of char8_t it reaches Windows as UTF-16
  // (on Linux it is taken as it is).
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // bad() catches a read error during the copy; an empty file still gives an empty string.
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

}  // namespace tansel::util

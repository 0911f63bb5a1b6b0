/*
 * Implements the declared JSON, file and encoding functions as thin wrappers over the table-driven
 * WriteRecord and ReadRecord. Two file helpers turn any read or parse failure into an empty result
 * instead of an error.
 */
#include "config/models.hpp"

#include "config/record_json.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace tansel::config {
namespace {

// A file holding a list of records; anything else reads as the empty list.
template <class T>
std::vector<T> ReadListFile(const std::string& path) {
  // A missing or unreadable file and text that does not parse all end with an empty list, so
  // callers cannot tell them apart from a file holding [].
  const auto text = util::ReadWholeFile(path);
  if (!text) return {};
  const auto v = util::ParseJson(*text);
  if (!v || !v->is_array()) return {};
  std::vector<T> out;
  out.reserve(v->get_array().size());
  // Elements are not filtered: a non-object element reads as a default-constructed T, so the
  // result has as many entries as the array.
  for (const auto& e : v->get_array()) out.push_back(ReadRecord<T>(e));
  return out;
}

// A file holding one record; anything else reads as the empty record.
template <class T>
T ReadRecordFile(const std::string& path) {
  const auto text = util::ReadWholeFile(path);
  if (!text) return {};
  const auto v = util::ParseJson(*text);
  // Any parsed value is passed on; a top-level array or scalar is not an object, so ReadRecord
  // returns the default record for it.
  if (!v) return {};
  return ReadRecord<T>(*v);
}

}  // namespace

// ---- writers ----

boost::json::value ToJson(const DefaultConfiguration& d) { return WriteRecord(d); }
// Every writer takes its record by const reference and builds a new JSON value from it.
boost::json::value ToJson(const BlackWhite& b) { return WriteRecord(b); }
boost::json::value ToJson(const RulesConfig& r) { return WriteRecord(r); }
boost::json::value ToJson(const ProxyLists& p) { return WriteRecord(p); }
boost::json::value ToJson(const BrowserSetting& s) { return WriteRecord(s); }
boost::json::value ToJson(const ColumnModel& c) { return WriteRecord(c); }
boost::json::value ToJson(const ProxyConfiguration& c) { return WriteRecord(c); }
boost::json::value ToJson(const UserConnectInfo& u) { return WriteRecord(u); }
boost::json::value ToJson(const TimeZoneModel& m) { return WriteRecord(m); }
boost::json::value ToJson(const LanguageModel& m) { return WriteRecord(m); }

// ---- readers ----

DefaultConfiguration DefaultConfigurationFromJson(const boost::json::value& v) {
  return ReadRecord<DefaultConfiguration>(v);
}
BlackWhite BlackWhiteFromJson(const boost::json::value& v) { return ReadRecord<BlackWhite>(v); }
RulesConfig RulesConfigFromJson(const boost::json::value& v) { return ReadRecord<RulesConfig>(v); }
ProxyLists ProxyListsFromJson(const boost::json::value& v) { return ReadRecord<ProxyLists>(v); }
BrowserSetting BrowserSettingFromJson(const boost::json::value& v) { return ReadRecord<BrowserSetting>(v); }
ColumnModel ColumnModelFromJson(const boost::json::value& v) { return ReadRecord<ColumnModel>(v); }
ProxyConfiguration ProxyConfigurationFromJson(const boost::json::value& v) {
  return ReadRecord<ProxyConfiguration>(v);
}

// ---- files ----

ProxyConfiguration ReadProxyConfigurationFile(const std::string& path) {
  return ReadRecordFile<ProxyConfiguration>(path);
}

InitDefaultConfDataJson ReadInitFile(const std::string& path) { return ReadRecordFile<InitDefaultConfDataJson>(path); }

std::vector<ColumnModel> ReadColumnsFile(const std::string& path) { return ReadListFile<ColumnModel>(path); }
std::vector<TimeZoneModel> ReadTimeZoneFile(const std::string& path) { return ReadListFile<TimeZoneModel>(path); }
std::vector<LanguageModel> ReadLanguageFile(const std::string& path) { return ReadListFile<LanguageModel>(path); }
std::vector<UserAgentModel> ReadUserAgentFile(const std::string& path) { return ReadListFile<UserAgentModel>(path); }

// The text is the indented form of the tree ToJson returns, so its key order and omitted keys are
// those of the field tables.
std::string EncodeProxyConfiguration(const ProxyConfiguration& c) { return util::JsonIndent(ToJson(c)); }

}  // namespace tansel::config

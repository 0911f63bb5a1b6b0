#pragma once
// The configuration records of the data file, the reference files and the API
// forms. Field order is the JSON order. A list or map that was never filled is
// std::nullopt (written as null); one filled with nothing is written [] or {}.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace tansel::config {

struct DefaultWhitelists {
  std::string whitelists;
  std::string proxy_whitelists;
};

struct DefaultConfiguration {
  std::string version;
  std::string account_id;
  std::string test_url;
  DefaultWhitelists whites;
};

struct BlackWhite {
  bool ip_enable = false;
  bool domain_enable = false;
  std::int64_t ip_mode = 0;
  std::int64_t domain_mode = 0;
  std::string ip_white;
  std::string ip_black;
  std::string domain_white;
  std::string domain_black;
};

// All five keys are omitted from JSON when empty.
struct RulesConfig {
  std::string action;
  std::string action_type;
  std::string trigger_type;
  std::string value;    // Base64 of the typed pattern
  std::string regular;  // the same Base64 when the pattern is a valid expression
};

using RulesMap = std::map<std::string, RulesConfig>;  // sorted as texts, as written

struct ProxyLists {
  std::int64_t port = 0;
  std::string host;
  std::string name;
  std::string user;
  std::string username;
  std::string password;
  std::string country;    // omitted when empty
  std::string city;       // omitted when empty
  std::string sessid;     // omitted when empty
  std::string sess_time;  // omitted when empty
  std::string server;
  std::string status;
  std::int64_t connect_num = 0;
  std::int64_t connect_success = 0;
  std::int64_t connect_flows = 0;
  BlackWhite black_white;
  std::string ext_proxies;  // omitted when empty
  std::optional<RulesMap> rules;
  std::string test_url;
  std::int64_t port_status = 0;  // 0 open, 1 closed
  std::int64_t chrome_open_status = 0;
  std::int64_t edge_open_status = 0;
  std::int64_t chrome_setting = 0;
  std::int64_t edge_setting = 0;
};

struct BrowserSetting {
  std::int64_t port = 0;
  std::string browser;
  std::string browser_address;
  std::string browser_cache_address;
  std::int64_t incognito = 0;
  std::int64_t close_other = 0;
  std::string header;
  std::string language;
  std::string mode;
};

struct BrowserType {
  std::optional<std::vector<BrowserSetting>> chrome;
  std::optional<std::vector<BrowserSetting>> edge;
};

struct ColumnModel {
  std::int64_t id = 0;
  std::string name;
  std::string name_en;
  std::string name_zh_tw;  // JSON key "name_zh-tw"
  std::string name_fr;
  std::string name_vi;
  std::string name_es;
  std::string code;
  std::int64_t show = 0;
};

using ColumnsMap = std::map<std::string, ColumnModel>;  // decimal id text -> column, sorted as texts

struct ProxyConfiguration {
  DefaultConfiguration default_;  // JSON key "default"
  std::optional<ColumnsMap> columns;
  std::optional<std::vector<ProxyLists>> proxy_lists;
  BrowserType browser_type;
};

// In memory only: the upstream of an open port.
struct UserConnectInfo {
  std::int64_t IsUsed = 1;
  std::string Server;
  std::string Username;
  std::string Password;
};

struct InitDefaultConfDataJson {
  std::string version;
  std::string test_url;
};

struct TimeZoneModel {
  std::string code;
  std::string name;
};
using UserAgentModel = TimeZoneModel;

struct LanguageModel {
  std::string code;
  std::string name;
  std::int64_t sort = 0;
};

// ---- JSON forms (models_json.cpp) ----
boost::json::value ToJson(const DefaultConfiguration&);
boost::json::value ToJson(const BlackWhite&);
boost::json::value ToJson(const RulesConfig&);
boost::json::value ToJson(const ProxyLists&);
boost::json::value ToJson(const BrowserSetting&);
boost::json::value ToJson(const ColumnModel&);
boost::json::value ToJson(const ProxyConfiguration&);
boost::json::value ToJson(const UserConnectInfo&);
boost::json::value ToJson(const TimeZoneModel&);  // also UserAgentModel
boost::json::value ToJson(const LanguageModel&);

// Lenient readers: wrong-typed members leave their field empty, unknown members
// are ignored, key names match ignoring letter case.
ProxyConfiguration ProxyConfigurationFromJson(const boost::json::value&);
DefaultConfiguration DefaultConfigurationFromJson(const boost::json::value&);
BlackWhite BlackWhiteFromJson(const boost::json::value&);
ProxyLists ProxyListsFromJson(const boost::json::value&);
BrowserSetting BrowserSettingFromJson(const boost::json::value&);
ColumnModel ColumnModelFromJson(const boost::json::value&);
RulesConfig RulesConfigFromJson(const boost::json::value&);

// File forms: a missing, unreadable or malformed file gives the empty record/list.
ProxyConfiguration ReadProxyConfigurationFile(const std::string& path);
InitDefaultConfDataJson ReadInitFile(const std::string& path);
std::vector<ColumnModel> ReadColumnsFile(const std::string& path);
std::vector<TimeZoneModel> ReadTimeZoneFile(const std::string& path);
std::vector<LanguageModel> ReadLanguageFile(const std::string& path);
std::vector<UserAgentModel> ReadUserAgentFile(const std::string& path);

// The data-file text: two-space indentation, no trailing newline.
std::string EncodeProxyConfiguration(const ProxyConfiguration&);

}  // namespace tansel::config

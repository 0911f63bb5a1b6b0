/*
 * Declares the configuration records kept in the data file and the reference files. Each record is
 * paired with a RecordFields specialisation whose tuple of Field entries gives, in order, the JSON
 * key of each member, the member pointer, and whether an empty text drops its key. The generic
 * writer and reader walk that tuple, so the tuple order is the JSON key order. A member without a
 * Field entry is left out of every JSON form. The free functions at the end are the per-record
 * JSON, file and encoding entry points built on those tables.
 */
#pragma once
// The configuration records of the data file, the reference files and the API
// forms. Each record is followed by its field table (fields.hpp): the JSON key
// of each member in the JSON order, and the texts whose key is omitted when
// empty. A list or map that was never filled is std::nullopt (written as null);
// one filled with nothing is written [] or {}.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json/value.hpp>

#include "config/fields.hpp"

namespace tansel::config {

// The account-wide default whitelist texts, nested under the "whites" key of DefaultConfiguration.
struct DefaultWhitelists {
  std::string whitelists;
  std::string proxy_whitelists;
};

template <>
struct RecordFields<DefaultWhitelists> {
  using R = DefaultWhitelists;
  // Class template argument deduction makes this a tuple of distinct Field types, one per member,
  // and its order is the order in which the keys are written.
  static constexpr std::tuple fields{
      Field{"whitelists", &R::whitelists},
      Field{"proxy_whitelists", &R::proxy_whitelists},
  };
};

// The "default" section of the data file; whites is itself a described record, so it is written
// and read as a nested object.
struct DefaultConfiguration {
  std::string version;
  std::string account_id;
  std::string test_url;
  DefaultWhitelists whites;
};

template <>
struct RecordFields<DefaultConfiguration> {
  using R = DefaultConfiguration;
  static constexpr std::tuple fields{
      Field{"version", &R::version},
      Field{"account_id", &R::account_id},
      Field{"test_url", &R::test_url},
      Field{"whites", &R::whites},
  };
};

// Per-port IP and domain filtering; every member has a default, so a section that is missing or
// not an object reads with both enables false, both modes 0 and empty texts.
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

template <>
struct RecordFields<BlackWhite> {
  using R = BlackWhite;
  static constexpr std::tuple fields{
      Field{"ip_enable", &R::ip_enable},
      Field{"domain_enable", &R::domain_enable},
      Field{"ip_mode", &R::ip_mode},
      Field{"domain_mode", &R::domain_mode},
      Field{"ip_white", &R::ip_white},
      Field{"ip_black", &R::ip_black},
      Field{"domain_white", &R::domain_white},
      Field{"domain_black", &R::domain_black},
  };
};

// One rule of a port; all five texts carry WhenEmpty::kOmit, so a rule with nothing set is written
// as an empty object.
struct RulesConfig {
  std::string action;
  std::string action_type;
  std::string trigger_type;
  std::string value;    // Base64 of the typed pattern
  std::string regular;  // the same Base64 when the pattern is a valid expression
};

template <>
struct RecordFields<RulesConfig> {
  using R = RulesConfig;
  static constexpr std::tuple fields{
      Field{"action", &R::action, WhenEmpty::kOmit},
      Field{"action_type", &R::action_type, WhenEmpty::kOmit},
      Field{"trigger_type", &R::trigger_type, WhenEmpty::kOmit},
      Field{"value", &R::value, WhenEmpty::kOmit},
      Field{"regular", &R::regular, WhenEmpty::kOmit},
  };
};

using RulesMap = std::map<std::string, RulesConfig>;  // sorted as texts, as written

// The record of one proxy port, keyed by its port in the registry and listed under proxy_lists in
// the data file; the integer members default to 0, so an absent or wrong-typed key reads as 0.
struct ProxyLists {
  std::int64_t port = 0;
  std::string host;
  std::string name;
  std::string user;
  std::string username;
  std::string password;
  std::string country;
  std::string city;
  std::string sessid;
  std::string sess_time;
  std::string server;
  std::string status;
  std::int64_t connect_num = 0;
  std::int64_t connect_success = 0;
  std::int64_t connect_flows = 0;
  BlackWhite black_white;
  std::string ext_proxies;
  // A nullopt map is written as "rules": null and an engaged empty map as {}; the reader leaves it
  // nullopt unless the key holds an object.
  std::optional<RulesMap> rules;
  std::string test_url;
  std::int64_t port_status = 0;  // 0 open, 1 closed
  std::int64_t chrome_open_status = 0;
  std::int64_t edge_open_status = 0;
  std::int64_t chrome_setting = 0;
  std::int64_t edge_setting = 0;
};

template <>
struct RecordFields<ProxyLists> {
  using R = ProxyLists;
  // Only country, city, sessid, sess_time and ext_proxies drop their key when empty; the other
  // texts, password included, are written even when empty.
  static constexpr std::tuple fields{
      Field{"port", &R::port},
      Field{"host", &R::host},
      Field{"name", &R::name},
      Field{"user", &R::user},
      Field{"username", &R::username},
      Field{"password", &R::password},
      Field{"country", &R::country, WhenEmpty::kOmit},
      Field{"city", &R::city, WhenEmpty::kOmit},
      Field{"sessid", &R::sessid, WhenEmpty::kOmit},
      Field{"sess_time", &R::sess_time, WhenEmpty::kOmit},
      Field{"server", &R::server},
      Field{"status", &R::status},
      Field{"connect_num", &R::connect_num},
      Field{"connect_success", &R::connect_success},
      Field{"connect_flows", &R::connect_flows},
      Field{"black_white", &R::black_white},
      Field{"ext_proxies", &R::ext_proxies, WhenEmpty::kOmit},
      Field{"rules", &R::rules},
      Field{"test_url", &R::test_url},
      Field{"port_status", &R::port_status},
      Field{"chrome_open_status", &R::chrome_open_status},
      Field{"edge_open_status", &R::edge_open_status},
      Field{"chrome_setting", &R::chrome_setting},
      Field{"edge_setting", &R::edge_setting},
  };
};

// Browser launch options for one port; the registry keys it by port, which ties it to the
// ProxyLists record with the same number.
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

template <>
struct RecordFields<BrowserSetting> {
  using R = BrowserSetting;
  static constexpr std::tuple fields{
      Field{"port", &R::port},
      Field{"browser", &R::browser},
      Field{"browser_address", &R::browser_address},
      Field{"browser_cache_address", &R::browser_cache_address},
      Field{"incognito", &R::incognito},
      Field{"close_other", &R::close_other},
      Field{"header", &R::header},
      Field{"language", &R::language},
      Field{"mode", &R::mode},
  };
};

struct BrowserType {
  // Each list stays nullopt until filled. The reader engages it only when the key holds an array.
  // A non-object element becomes a default BrowserSetting rather than being skipped.
  std::optional<std::vector<BrowserSetting>> chrome;
  std::optional<std::vector<BrowserSetting>> edge;
};

template <>
struct RecordFields<BrowserType> {
  using R = BrowserType;
  static constexpr std::tuple fields{
      Field{"chrome", &R::chrome},
      Field{"edge", &R::edge},
  };
};

struct ColumnModel {
  std::int64_t id = 0;
  std::string name;
  std::string name_en;
  std::string name_zh_tw;
  std::string name_fr;
  std::string name_vi;
  std::string name_es;
  std::string code;
  std::int64_t show = 0;
};

template <>
struct RecordFields<ColumnModel> {
  using R = ColumnModel;
  // The member name_zh_tw is written and read under the hyphenated key "name_zh-tw".
  static constexpr std::tuple fields{
      Field{"id", &R::id},
      Field{"name", &R::name},
      Field{"name_en", &R::name_en},
      Field{"name_zh-tw", &R::name_zh_tw},
      Field{"name_fr", &R::name_fr},
      Field{"name_vi", &R::name_vi},
      Field{"name_es", &R::name_es},
      Field{"code", &R::code},
      Field{"show", &R::show},
  };
};

using ColumnsMap = std::map<std::string, ColumnModel>;  // decimal id text -> column, sorted as texts

struct ProxyConfiguration {
  // Named with a trailing underscore because default is a keyword; its JSON key is still
  // "default".
  DefaultConfiguration default_;
  // Keys are compared as texts, so a column with id 10 is written before one with id 2.
  std::optional<ColumnsMap> columns;
  // A nullopt list is written as null and an engaged empty one as [].
  std::optional<std::vector<ProxyLists>> proxy_lists;
  BrowserType browser_type;
};

template <>
struct RecordFields<ProxyConfiguration> {
  using R = ProxyConfiguration;
  static constexpr std::tuple fields{
      Field{"default", &R::default_},
      Field{"columns", &R::columns},
      Field{"proxy_lists", &R::proxy_lists},
      Field{"browser_type", &R::browser_type},
  };
};

// In memory only: the upstream of an open port.
struct UserConnectInfo {
  // Defaults to 1, the same value UpstreamOf sets. The record is kept in memory only, but it has a
  // field table, so ToJson writes this member under is_used.
  std::int64_t IsUsed = 1;
  std::string Server;
  std::string Username;
  std::string Password;
};

template <>
struct RecordFields<UserConnectInfo> {
  using R = UserConnectInfo;
  static constexpr std::tuple fields{
      Field{"is_used", &R::IsUsed},
      Field{"server", &R::Server},
      Field{"username", &R::Username},
      Field{"password", &R::Password},
  };
};

// The contents of the installed init file as read by ReadInitFile; only version and test_url are
// taken from it, and any other key is ignored.
struct InitDefaultConfDataJson {
  std::string version;
  std::string test_url;
};

template <>
struct RecordFields<InitDefaultConfDataJson> {
  using R = InitDefaultConfDataJson;
  static constexpr std::tuple fields{
      Field{"version", &R::version},
      Field{"test_url", &R::test_url},
  };
};

// A code and name pair, also used through the alias UserAgentModel for the user-agent file.
struct TimeZoneModel {
  std::string code;
  std::string name;
};

template <>
struct RecordFields<TimeZoneModel> {
  using R = TimeZoneModel;
  static constexpr std::tuple fields{
      Field{"code", &R::code},
      Field{"name", &R::name},
  };
};
using UserAgentModel = TimeZoneModel;

struct LanguageModel {
  std::string code;
  std::string name;
  std::int64_t sort = 0;
};

template <>
struct RecordFields<LanguageModel> {
  using R = LanguageModel;
  static constexpr std::tuple fields{
      Field{"code", &R::code},
      Field{"name", &R::name},
      Field{"sort", &R::sort},
  };
};

// ---- JSON forms (models_json.cpp) ----
boost::json::value ToJson(const DefaultConfiguration&);
// Each overload writes its record through its field table, so key order and omitted keys follow
// that table; the TimeZoneModel overload also serves UserAgentModel, which is the same type.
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
// Each reader returns the default record when the value is not an object and reads nested sections
// recursively with the same leniency.
DefaultConfiguration DefaultConfigurationFromJson(const boost::json::value&);
BlackWhite BlackWhiteFromJson(const boost::json::value&);
ProxyLists ProxyListsFromJson(const boost::json::value&);
BrowserSetting BrowserSettingFromJson(const boost::json::value&);
ColumnModel ColumnModelFromJson(const boost::json::value&);
RulesConfig RulesConfigFromJson(const boost::json::value&);

// File forms: a missing, unreadable or malformed file gives the empty record/list.
ProxyConfiguration ReadProxyConfigurationFile(const std::string& path);
// The list readers map every array element to a record, so a non-object element yields a default
// entry in its place instead of shortening the list.
InitDefaultConfDataJson ReadInitFile(const std::string& path);
std::vector<ColumnModel> ReadColumnsFile(const std::string& path);
std::vector<TimeZoneModel> ReadTimeZoneFile(const std::string& path);
std::vector<LanguageModel> ReadLanguageFile(const std::string& path);
std::vector<UserAgentModel> ReadUserAgentFile(const std::string& path);

// The data-file text: two-space indentation, no trailing newline.
std::string EncodeProxyConfiguration(const ProxyConfiguration&);

}  // namespace tansel::config

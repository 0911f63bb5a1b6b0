#include "config/models.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace tansel::config {
namespace json = boost::json;
using util::FieldCI;
using util::ReadField;

namespace {

// Fields marked "omitted when empty" leave no key at all behind.
void PutUnlessEmpty(json::object& o, std::string_view key, const std::string& text) {
  if (!text.empty()) o.emplace(key, text);
}

template <class T>
json::value ListOrNull(const std::optional<std::vector<T>>& list) {
  if (!list) return nullptr;
  json::array a;
  a.reserve(list->size());
  for (const auto& e : *list) a.push_back(ToJson(e));
  return a;
}

// std::map iterates its keys sorted as texts, which is the order the files use.
template <class Map>
json::value MapOrNull(const std::optional<Map>& map) {
  if (!map) return nullptr;
  json::object o;
  for (const auto& [key, e] : *map) o.emplace(key, ToJson(e));
  return o;
}

const json::object* MemberObject(const json::object& o, std::string_view key) {
  const auto* v = FieldCI(o, key);
  return v ? v->if_object() : nullptr;
}

const json::array* MemberArray(const json::object& o, std::string_view key) {
  const auto* v = FieldCI(o, key);
  return v ? v->if_array() : nullptr;
}

// A member that is not a list (null, missing or of another type) leaves the
// field never filled; an element of the wrong type reads as the empty record.
template <class T, class F>
std::optional<std::vector<T>> ReadList(const json::object& o, std::string_view key, F from_json) {
  const auto* a = MemberArray(o, key);
  if (!a) return std::nullopt;
  std::vector<T> out;
  out.reserve(a->size());
  for (const auto& e : *a) out.push_back(from_json(e));
  return out;
}

template <class T, class F>
std::vector<T> ReadListFile(const std::string& path, F from_json) {
  const auto text = util::ReadWholeFile(path);
  if (!text) return {};
  const auto v = util::ParseJson(*text);
  if (!v || !v->is_array()) return {};
  std::vector<T> out;
  out.reserve(v->get_array().size());
  for (const auto& e : v->get_array()) out.push_back(from_json(e));
  return out;
}

DefaultWhitelists DefaultWhitelistsFromJson(const json::value& v) {
  DefaultWhitelists w;
  const auto* o = v.if_object();
  if (!o) return w;
  ReadField(*o, "whitelists", w.whitelists);
  ReadField(*o, "proxy_whitelists", w.proxy_whitelists);
  return w;
}

TimeZoneModel TimeZoneModelFromJson(const json::value& v) {
  TimeZoneModel m;
  const auto* o = v.if_object();
  if (!o) return m;
  ReadField(*o, "code", m.code);
  ReadField(*o, "name", m.name);
  return m;
}

LanguageModel LanguageModelFromJson(const json::value& v) {
  LanguageModel m;
  const auto* o = v.if_object();
  if (!o) return m;
  ReadField(*o, "code", m.code);
  ReadField(*o, "name", m.name);
  ReadField(*o, "sort", m.sort);
  return m;
}

}  // namespace

// ---- writers ----

json::value ToJson(const DefaultConfiguration& d) {
  json::object w;
  w.emplace("whitelists", d.whites.whitelists);
  w.emplace("proxy_whitelists", d.whites.proxy_whitelists);
  json::object o;
  o.emplace("version", d.version);
  o.emplace("account_id", d.account_id);
  o.emplace("test_url", d.test_url);
  o.emplace("whites", std::move(w));
  return o;
}

json::value ToJson(const BlackWhite& b) {
  json::object o;
  o.emplace("ip_enable", b.ip_enable);
  o.emplace("domain_enable", b.domain_enable);
  o.emplace("ip_mode", b.ip_mode);
  o.emplace("domain_mode", b.domain_mode);
  o.emplace("ip_white", b.ip_white);
  o.emplace("ip_black", b.ip_black);
  o.emplace("domain_white", b.domain_white);
  o.emplace("domain_black", b.domain_black);
  return o;
}

json::value ToJson(const RulesConfig& r) {
  json::object o;
  PutUnlessEmpty(o, "action", r.action);
  PutUnlessEmpty(o, "action_type", r.action_type);
  PutUnlessEmpty(o, "trigger_type", r.trigger_type);
  PutUnlessEmpty(o, "value", r.value);
  PutUnlessEmpty(o, "regular", r.regular);
  return o;
}

json::value ToJson(const ProxyLists& p) {
  json::object o;
  o.emplace("port", p.port);
  o.emplace("host", p.host);
  o.emplace("name", p.name);
  o.emplace("user", p.user);
  o.emplace("username", p.username);
  o.emplace("password", p.password);
  PutUnlessEmpty(o, "country", p.country);
  PutUnlessEmpty(o, "city", p.city);
  PutUnlessEmpty(o, "sessid", p.sessid);
  PutUnlessEmpty(o, "sess_time", p.sess_time);
  o.emplace("server", p.server);
  o.emplace("status", p.status);
  o.emplace("connect_num", p.connect_num);
  o.emplace("connect_success", p.connect_success);
  o.emplace("connect_flows", p.connect_flows);
  o.emplace("black_white", ToJson(p.black_white));
  PutUnlessEmpty(o, "ext_proxies", p.ext_proxies);
  o.emplace("rules", MapOrNull(p.rules));
  o.emplace("test_url", p.test_url);
  o.emplace("port_status", p.port_status);
  o.emplace("chrome_open_status", p.chrome_open_status);
  o.emplace("edge_open_status", p.edge_open_status);
  o.emplace("chrome_setting", p.chrome_setting);
  o.emplace("edge_setting", p.edge_setting);
  return o;
}

json::value ToJson(const BrowserSetting& s) {
  json::object o;
  o.emplace("port", s.port);
  o.emplace("browser", s.browser);
  o.emplace("browser_address", s.browser_address);
  o.emplace("browser_cache_address", s.browser_cache_address);
  o.emplace("incognito", s.incognito);
  o.emplace("close_other", s.close_other);
  o.emplace("header", s.header);
  o.emplace("language", s.language);
  o.emplace("mode", s.mode);
  return o;
}

json::value ToJson(const ColumnModel& c) {
  json::object o;
  o.emplace("id", c.id);
  o.emplace("name", c.name);
  o.emplace("name_en", c.name_en);
  o.emplace("name_zh-tw", c.name_zh_tw);
  o.emplace("name_fr", c.name_fr);
  o.emplace("name_vi", c.name_vi);
  o.emplace("name_es", c.name_es);
  o.emplace("code", c.code);
  o.emplace("show", c.show);
  return o;
}

json::value ToJson(const ProxyConfiguration& c) {
  json::object browsers;
  browsers.emplace("chrome", ListOrNull(c.browser_type.chrome));
  browsers.emplace("edge", ListOrNull(c.browser_type.edge));
  json::object o;
  o.emplace("default", ToJson(c.default_));
  o.emplace("columns", MapOrNull(c.columns));
  o.emplace("proxy_lists", ListOrNull(c.proxy_lists));
  o.emplace("browser_type", std::move(browsers));
  return o;
}

json::value ToJson(const UserConnectInfo& u) {
  json::object o;
  o.emplace("is_used", u.IsUsed);
  o.emplace("server", u.Server);
  o.emplace("username", u.Username);
  o.emplace("password", u.Password);
  return o;
}

json::value ToJson(const TimeZoneModel& m) {
  json::object o;
  o.emplace("code", m.code);
  o.emplace("name", m.name);
  return o;
}

json::value ToJson(const LanguageModel& m) {
  json::object o;
  o.emplace("code", m.code);
  o.emplace("name", m.name);
  o.emplace("sort", m.sort);
  return o;
}

// ---- readers ----

DefaultConfiguration DefaultConfigurationFromJson(const json::value& v) {
  DefaultConfiguration d;
  const auto* o = v.if_object();
  if (!o) return d;
  ReadField(*o, "version", d.version);
  ReadField(*o, "account_id", d.account_id);
  ReadField(*o, "test_url", d.test_url);
  if (const auto* w = FieldCI(*o, "whites")) d.whites = DefaultWhitelistsFromJson(*w);
  return d;
}

BlackWhite BlackWhiteFromJson(const json::value& v) {
  BlackWhite b;
  const auto* o = v.if_object();
  if (!o) return b;
  ReadField(*o, "ip_enable", b.ip_enable);
  ReadField(*o, "domain_enable", b.domain_enable);
  ReadField(*o, "ip_mode", b.ip_mode);
  ReadField(*o, "domain_mode", b.domain_mode);
  ReadField(*o, "ip_white", b.ip_white);
  ReadField(*o, "ip_black", b.ip_black);
  ReadField(*o, "domain_white", b.domain_white);
  ReadField(*o, "domain_black", b.domain_black);
  return b;
}

RulesConfig RulesConfigFromJson(const json::value& v) {
  RulesConfig r;
  const auto* o = v.if_object();
  if (!o) return r;
  ReadField(*o, "action", r.action);
  ReadField(*o, "action_type", r.action_type);
  ReadField(*o, "trigger_type", r.trigger_type);
  ReadField(*o, "value", r.value);
  ReadField(*o, "regular", r.regular);
  return r;
}

ProxyLists ProxyListsFromJson(const json::value& v) {
  ProxyLists p;
  const auto* o = v.if_object();
  if (!o) return p;
  ReadField(*o, "port", p.port);
  ReadField(*o, "host", p.host);
  ReadField(*o, "name", p.name);
  ReadField(*o, "user", p.user);
  ReadField(*o, "username", p.username);
  ReadField(*o, "password", p.password);
  ReadField(*o, "country", p.country);
  ReadField(*o, "city", p.city);
  ReadField(*o, "sessid", p.sessid);
  ReadField(*o, "sess_time", p.sess_time);
  ReadField(*o, "server", p.server);
  ReadField(*o, "status", p.status);
  ReadField(*o, "connect_num", p.connect_num);
  ReadField(*o, "connect_success", p.connect_success);
  ReadField(*o, "connect_flows", p.connect_flows);
  if (const auto* bw = FieldCI(*o, "black_white")) p.black_white = BlackWhiteFromJson(*bw);
  ReadField(*o, "ext_proxies", p.ext_proxies);
  if (const auto* rules = MemberObject(*o, "rules")) {
    RulesMap m;
    for (const auto& kv : *rules) m[std::string(kv.key())] = RulesConfigFromJson(kv.value());
    p.rules = std::move(m);
  }
  ReadField(*o, "test_url", p.test_url);
  ReadField(*o, "port_status", p.port_status);
  ReadField(*o, "chrome_open_status", p.chrome_open_status);
  ReadField(*o, "edge_open_status", p.edge_open_status);
  ReadField(*o, "chrome_setting", p.chrome_setting);
  ReadField(*o, "edge_setting", p.edge_setting);
  return p;
}

BrowserSetting BrowserSettingFromJson(const json::value& v) {
  BrowserSetting s;
  const auto* o = v.if_object();
  if (!o) return s;
  ReadField(*o, "port", s.port);
  ReadField(*o, "browser", s.browser);
  ReadField(*o, "browser_address", s.browser_address);
  ReadField(*o, "browser_cache_address", s.browser_cache_address);
  ReadField(*o, "incognito", s.incognito);
  ReadField(*o, "close_other", s.close_other);
  ReadField(*o, "header", s.header);
  ReadField(*o, "language", s.language);
  ReadField(*o, "mode", s.mode);
  return s;
}

ColumnModel ColumnModelFromJson(const json::value& v) {
  ColumnModel c;
  const auto* o = v.if_object();
  if (!o) return c;
  ReadField(*o, "id", c.id);
  ReadField(*o, "name", c.name);
  ReadField(*o, "name_en", c.name_en);
  ReadField(*o, "name_zh-tw", c.name_zh_tw);
  ReadField(*o, "name_fr", c.name_fr);
  ReadField(*o, "name_vi", c.name_vi);
  ReadField(*o, "name_es", c.name_es);
  ReadField(*o, "code", c.code);
  ReadField(*o, "show", c.show);
  return c;
}

ProxyConfiguration ProxyConfigurationFromJson(const json::value& v) {
  ProxyConfiguration c;
  const auto* o = v.if_object();
  if (!o) return c;
  if (const auto* d = FieldCI(*o, "default")) c.default_ = DefaultConfigurationFromJson(*d);
  if (const auto* cols = MemberObject(*o, "columns")) {
    ColumnsMap m;
    for (const auto& kv : *cols) m[std::string(kv.key())] = ColumnModelFromJson(kv.value());
    c.columns = std::move(m);
  }
  c.proxy_lists = ReadList<ProxyLists>(*o, "proxy_lists", ProxyListsFromJson);
  if (const auto* b = MemberObject(*o, "browser_type")) {
    c.browser_type.chrome = ReadList<BrowserSetting>(*b, "chrome", BrowserSettingFromJson);
    c.browser_type.edge = ReadList<BrowserSetting>(*b, "edge", BrowserSettingFromJson);
  }
  return c;
}

// ---- files ----

ProxyConfiguration ReadProxyConfigurationFile(const std::string& path) {
  const auto text = util::ReadWholeFile(path);
  if (!text) return {};
  const auto v = util::ParseJson(*text);
  if (!v) return {};
  return ProxyConfigurationFromJson(*v);
}

InitDefaultConfDataJson ReadInitFile(const std::string& path) {
  InitDefaultConfDataJson init;
  const auto text = util::ReadWholeFile(path);
  if (!text) return init;
  const auto v = util::ParseJson(*text);
  if (!v || !v->is_object()) return init;
  ReadField(v->get_object(), "version", init.version);
  ReadField(v->get_object(), "test_url", init.test_url);
  return init;
}

std::vector<ColumnModel> ReadColumnsFile(const std::string& path) {
  return ReadListFile<ColumnModel>(path, ColumnModelFromJson);
}

std::vector<TimeZoneModel> ReadTimeZoneFile(const std::string& path) {
  return ReadListFile<TimeZoneModel>(path, TimeZoneModelFromJson);
}

std::vector<LanguageModel> ReadLanguageFile(const std::string& path) {
  return ReadListFile<LanguageModel>(path, LanguageModelFromJson);
}

std::vector<UserAgentModel> ReadUserAgentFile(const std::string& path) {
  return ReadListFile<UserAgentModel>(path, TimeZoneModelFromJson);
}

std::string EncodeProxyConfiguration(const ProxyConfiguration& c) { return util::JsonIndent(ToJson(c)); }

}  // namespace tansel::config

/*
 * Handlers for the settings pages. Each reads form fields or a port from the ApiRequest, reads or
 * updates the shared config::Registries() store, and answers through JsonReturn. The Get handlers
 * for a port fall back to an empty ProxyLists when the port is not configured, while the Set
 * handlers refuse with kMsgError when UpdatePort finds no port. Rule values are stored
 * Base64-encoded and decoded again for display. The reference lists are read from files under
 * kReferenceDir on each request.
 */
#include "api/setting_handlers.hpp"

#include <algorithm>
#include <map>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <re2/re2.h>

#include "util/base64.hpp"
#include "api/envelope.hpp"
#include "api/inputs.hpp"
#include "api/text.hpp"
#include "config/registry.hpp"
#include "engine/access.hpp"
#include "net/url_rule.hpp"
#include "util/helpers.hpp"

namespace tansel::api {
namespace {

boost::json::array TextList(const std::vector<std::string>& pieces) {
  boost::json::array out;
  for (const auto& p : pieces) out.emplace_back(p);
  return out;
}

// A stored comma list as the settings page shows it: no empty ends, [] for none.
boost::json::array ListOf(std::string_view text) {
  // Example: ",a,,b," trims to "a,,b" and gives ["a","","b"]; ",," trims to empty and gives [].
  const std::string_view inner = TrimChar(text, ',');
  if (inner.empty()) return {};
  return TextList(SplitAll(inner, ','));
}

std::string ReferencePath(const char* file) { return std::string(kReferenceDir) + "/" + file; }

}  // namespace

bool IsValidPattern(std::string_view pattern) {
  RE2::Options options;
  // Rejected patterns are not written to RE2's error log; only ok() is used.
  options.set_log_errors(false);
  const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
  return re.ok();
}

ApiResponse GetColumn(const ApiRequest& req) {
  const std::string lang = LangField(req);
  auto& registry = config::Registries();
  const std::set<std::int64_t> ids = ChosenColumnIds(registry.GetProxyConfig().columns, 5);
  boost::json::array list;
  for (const auto& column : registry.AllColumnsSorted()) {
    boost::json::object c;
    c["id"] = column.id;
    c["name"] = ColumnTitle(column, lang);
    c["code"] = column.code;
    // A chosen column is reported as shown (1) whatever its stored show value is.
    c["show"] = ids.contains(column.id) ? std::int64_t{1} : column.show;
    list.push_back(std::move(c));
  }
  boost::json::array chosen;
  for (auto id : ids) chosen.emplace_back(id);
  boost::json::object data;
  data["columns_id"] = std::move(chosen);
  data["columns_list"] = std::move(list);
  return JsonReturn(kCodeOk, kMsgOk, data);
}

ApiResponse SetColumn(const ApiRequest& req) {
  auto& registry = config::Registries();
  config::ColumnsMap chosen;
  // Ids with no stored column are dropped, and repeated ids land on the same key. The map is keyed
  // by the id as text and replaces the old selection whole.
  for (const auto& piece : SplitAll(req.Form("columns_id"), ',')) {
    const std::int64_t id = util::StoI(piece);
    if (auto column = registry.GetColumn(id)) chosen[std::to_string(id)] = *column;
  }
  registry.UpdateProxyConfig([&](config::ProxyConfiguration& cfg) { cfg.columns = std::move(chosen); });
  return JsonReturn(kCodeOk, kMsgOk);
}

ApiResponse GetGeneralInfo(const ApiRequest&) {
  const config::DefaultWhitelists whites = config::Registries().GetWhitelists();
  boost::json::object data;
  // Unlike ListOf, empty pieces are kept, so an empty stored list answers [""].
  data["proxy_whitelists"] = TextList(SplitAll(whites.proxy_whitelists, ','));
  data["whitelists"] = TextList(SplitAll(whites.whitelists, ','));
  return JsonReturn(kCodeOk, kMsgOk, data);
}

ApiResponse SetGeneralInfo(const ApiRequest& req) {
  std::string whitelists = TrimSpace(req.Form("whitelists"));
  std::string proxy_whitelists = TrimSpace(req.Form("proxy_whitelists"));
  // Both lists are stored as the trimmed text, replacing the previous values together.
  config::Registries().UpdateProxyConfig([&](config::ProxyConfiguration& cfg) {
    cfg.default_.whites.whitelists = std::move(whitelists);
    cfg.default_.whites.proxy_whitelists = std::move(proxy_whitelists);
  });
  return JsonReturn(kCodeOk, kMsgOk);
}

ApiResponse GetSetting(const ApiRequest& req) {
  const auto port = CheckedPort(req);
  if (!port) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  const config::ProxyLists r = config::Registries().GetPort(*port).value_or(config::ProxyLists{});
  const auto& bw = r.black_white;
  boost::json::object data;
  data["domain_black"] = ListOf(bw.domain_black);
  data["domain_enable"] = bw.domain_enable;
  // A disabled list reports mode 1 whatever mode is stored.
  data["domain_mode"] = bw.domain_enable ? bw.domain_mode : 1;
  data["domain_white"] = ListOf(bw.domain_white);
  data["host"] = r.host;
  data["ip_black"] = ListOf(bw.ip_black);
  data["ip_enable"] = bw.ip_enable;
  data["ip_mode"] = bw.ip_enable ? bw.ip_mode : 1;
  data["ip_white"] = ListOf(bw.ip_white);
  data["name"] = r.name;
  data["port"] = *port;
  return JsonReturn(kCodeOk, kMsgOk, data);
}

ApiResponse SetSetting(const ApiRequest& req) {
  // Every field is trimmed of ASCII and Unicode white space. Form names differ from the stored
  // ones; for example ip_whites is stored as ip_white.
  auto field = [&](std::string_view name) { return TrimSpace(req.Form(name)); };
  std::string name = field("name");
  config::BlackWhite bw;
  bw.ip_enable = ParseFlag(field("ip_enable"));
  bw.domain_enable = ParseFlag(field("domain_enable"));
  bw.ip_mode = util::StoI(field("ip_mode"));
  bw.domain_mode = util::StoI(field("domain_mode"));
  bw.ip_white = field("ip_whites");
  bw.ip_black = field("ip_blacks");
  bw.domain_white = field("domains_whites");
  bw.domain_black = field("domains_blacks");

  // Fields are read before the port check, but nothing is stored unless UpdatePort finds the port.
  const auto port = CheckedPort(req);
  if (!port) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  // The name and the whole black/white settings replace the old ones in one update.
  const bool found = config::Registries().UpdatePort(*port, [&](config::ProxyLists& r) {
    r.name = std::move(name);
    r.black_white = std::move(bw);
  });
  if (!found) return JsonReturn(kCodeRefused, kMsgError);
  return JsonReturn(kCodeOk, kMsgOk);
}

ApiResponse GetRules(const ApiRequest& req) {
  const auto port = CheckedPort(req);
  if (!port) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  auto& registry = config::Registries();
  const config::ProxyLists r = registry.GetPort(*port).value_or(config::ProxyLists{});
  // Keys sorted as texts, like every map the API answers.
  std::map<std::string, boost::json::value> entries;
  // A port without rules shows a default bandwidth entry instead of an empty object.
  if (!r.rules || r.rules->empty()) {
    entries["bandwidth"] = config::ToJson(config::RulesConfig{});
  } else {
    for (const auto& [key, rule] : *r.rules) {
      config::RulesConfig shown = rule;
      // Stored values are Base64, so a decoded copy is shown, keyed by action; two stored rules
      // with one action keep the later one in map order.
      shown.value = util::Base64DecodePrefix(rule.value);
      shown.regular = util::Base64DecodePrefix(rule.regular);
      entries[rule.action] = config::ToJson(shown);
    }
  }
  // test_url comes from the general defaults and sits among the rule keys in sorted order.
  entries["test_url"] = registry.GetProxyConfig().default_.test_url;
  boost::json::object data;
  for (auto& [key, value] : entries) data[key] = std::move(value);
  return JsonReturn(kCodeOk, kMsgOk, data);
}

ApiResponse SetRules(const ApiRequest& req) {
  const auto port = CheckedPort(req);
  if (!port) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  config::RulesConfig rule;
  rule.action = req.Form("action");
  rule.action_type = req.Form("action_type");
  rule.trigger_type = req.Form("trigger_type");
  const std::string value = req.Form("value");
  // The limit applies to the raw text, before Base64 encoding makes it larger.
  if (value.size() > net::kMaxUrlPatternBytes) {
    return JsonReturn(kCodeRefused, "Rule pattern too long: at most " + std::to_string(net::kMaxUrlPatternBytes) +
                                        " bytes (64 KiB)");
  }
  if (!value.empty()) {
    rule.value = util::Base64Encode(value);
    // `regular` keeps the encoded pattern only when RE2 compiles it; an invalid pattern leaves
    // `regular` empty while `value` is still stored.
    rule.regular = IsValidPattern(value) ? rule.value : std::string();
  }
  config::RulesMap rules;
  // The port's rules are replaced by this single rule, not merged with the existing ones.
  rules[rule.action] = rule;
  const bool found = config::Registries().UpdatePort(*port, [&](config::ProxyLists& r) { r.rules = rules; });
  if (!found) return JsonReturn(kCodeRefused, kMsgError);
  // Compiled here, once, rather than by the first connection that meets it.
  engine::PrepareRules(rules);
  return JsonReturn(kCodeOk, kMsgOk);
}

ApiResponse GetTimeZone(const ApiRequest&) {
  boost::json::array list;
  // Entries are answered in the order the reader returns them.
  for (const auto& tz : config::ReadTimeZoneFile(ReferencePath("timezone.json"))) {
    boost::json::object o;
    o["code"] = tz.code;
    o["name"] = tz.name;
    list.push_back(std::move(o));
  }
  return JsonReturn(kCodeOk, kMsgOk, list);
}

ApiResponse GetLanguage(const ApiRequest&) {
  auto languages = config::ReadLanguageFile(ReferencePath("language.json"));
  // Highest sort value first; stable_sort keeps the read order among equal values.
  std::stable_sort(languages.begin(), languages.end(), [](const auto& a, const auto& b) { return a.sort > b.sort; });
  boost::json::array list;
  for (const auto& lang : languages) {
    boost::json::object o;
    o["code"] = lang.code;
    o["name"] = lang.name;
    o["sort"] = lang.sort;
    list.push_back(std::move(o));
  }
  return JsonReturn(kCodeOk, kMsgOk, list);
}

ApiResponse GetUserAgent(const ApiRequest&) {
  boost::json::array list;
  for (const auto& ua : config::ReadUserAgentFile(ReferencePath("user_agent.json"))) {
    boost::json::object o;
    o["code"] = ua.code;
    o["name"] = ua.name;
    list.push_back(std::move(o));
  }
  return JsonReturn(kCodeOk, kMsgOk, list);
}

}  // namespace tansel::api

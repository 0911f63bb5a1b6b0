/*
 * Handlers for the port list and port configuration, plus the helpers that shape their answers.
 * Each handler reads the form, checks it and calls the shared registry to list, add, copy, edit,
 * open, close or delete a port. The answer goes through the JSON envelope, with a refusal code
 * when a check or the registry fails. The list view runs records through FilterKeeps and
 * ResProxyListsJson, which uses DealFlow; adding and editing derive the account from the user name
 * with ExtractParams.
 */
#include "api/ports.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/envelope.hpp"
#include "api/inputs.hpp"
#include "api/text.hpp"
#include "config/record_json.hpp"
#include "config/registry.hpp"
#include "config/store.hpp"
#include "logger/logger.hpp"
#include "platform/internal_ip.hpp"

namespace tansel::api {
namespace {

// %.0f rounds to the nearest whole number; only the gigabyte case in DealFlow passes a value that
// is not already whole.
std::string FormatWhole(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// The {"port": n} answer used by adding and copying.
boost::json::value PortAnswer(std::int64_t port) {
  boost::json::object data;
  data["port"] = port;
  return data;
}

}  // namespace

ExtractAuthModel ExtractParams(std::string_view username, std::string_view password) {
  // Every piece is tried as a key, with the piece after it as its value, so a value is tested as a
  // key too. Example: "user-alice-region-us" gives Account alice and Region us; the first piece
  // stays the account unless a user key follows.
  const std::vector<std::string> pieces = SplitAll(username, '-');
  ExtractAuthModel m;
  m.Account = pieces.front();
  m.Password = std::string(password);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& key = pieces[i];
    // The last piece has no value after it, so a trailing "region" sets Region to empty.
    const std::string value = i + 1 < pieces.size() ? pieces[i + 1] : std::string();
    if (key == "user") {
      m.Account = value;
    } else if (key == "zone" || key == "zo" || key == "z") {
      // "nolimit" is stored as "adam"; any other zone value is kept as it is.
      m.FlowType = value == "nolimit" ? "adam" : value;
    } else if (key == "pool") {
      m.FlowType = value;
    } else if (key == "region" || key == "rg" || key == "r") {
      m.Region = value;
    } else if (key == "state" || key == "st") {
      m.State = value;
    } else if (key == "city" || key == "c") {
      m.City = value;
    } else if (key == "asn") {
      m.Asn = value;
    } else if (key == "session" || key == "sessid" || key == "sess" || key == "sn" || key == "s") {
      m.Session = value;
    } else if (key == "sessTime" || key == "sesstime" || key == "sesst" || key == "ts" || key == "t") {
      m.SessionTime = value;
    } else if (key == "ip") {
      m.Params["ip"] = value;
    } else if (key == "dom") {
      m.Params["dom"] = value;
    } else if (key == "keep" || key == "k") {
      m.Params["keep"] = "true";
    } else if (key == "changeHost") {
      m.ChangeHost = true;
    }
  }
  return m;
}

Flow DealFlow(std::int64_t n) {
  constexpr std::int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  // Gigabytes round to the nearest whole number while megabytes and kilobytes truncate. For
  // example, 1.6 GB shows "2 GB", but 1,992,294 bytes (about 1.9 MB) shows "1 MB".
  if (n >= kGB) return {FormatWhole(std::round(static_cast<double>(n) / static_cast<double>(kGB))), "GB"};
  if (n >= kMB) return {FormatWhole(static_cast<double>(n / kMB)), "MB"};
  if (n >= kKB) return {FormatWhole(static_cast<double>(n / kKB)), "KB"};
  // Counts under 1024 are shown as they are; a negative count also lands here.
  return {FormatWhole(static_cast<double>(n)), "B"};
}

bool FilterKeeps(const config::ProxyLists& record, std::string_view filter) {
  // Matching is case-sensitive and the port is compared as decimal text, so the filter "10" keeps
  // port 10010.
  if (filter.empty()) return true;
  return DisplayName(record).find(filter) != std::string::npos ||
         record.username.find(filter) != std::string::npos ||
         std::to_string(record.port).find(filter) != std::string::npos;
}

boost::json::value ResProxyListsJson(const config::ProxyLists& r) {
  boost::json::object o;
  config::ForEachField<config::ProxyLists>([&](const auto& field) {
    // Each field is written according to its type and key: the access-settings struct is spread
    // into the object, the flow counter becomes text, and the rest keep PutField's form.
    const auto& value = r.*field.member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, config::BlackWhite>) {
      // The list shows the access settings flat, among the port's own fields.
      config::ForEachField<config::BlackWhite>([&](const auto& inner) { config::PutField(o, inner, value); });
    } else if (config::IsField(field, &config::ProxyLists::connect_flows)) {
      // Written as a number and a unit joined by a space, such as "512 MB", rather than as the raw
      // byte count.
      const Flow flow = DealFlow(r.connect_flows);
      o.emplace(field.key, flow.number + " " + flow.unit);
    } else if (config::IsField(field, &config::ProxyLists::ext_proxies)) {
      // The list always has this column, empty or not.
      o.emplace(field.key, config::WriteValue(value));
    } else {
      config::PutField(o, field, r);
    }
  });
  return o;
}

boost::json::array DealResProxyLists(const std::vector<config::ProxyLists>& records) {
  boost::json::array list;
  list.reserve(records.size());
  for (const auto& r : records) list.push_back(ResProxyListsJson(r));
  return list;
}

ApiResponse AccountList(const ApiRequest& req) {
  const std::string filter = TrimSpace(req.Form("filter"));
  const std::string lang = LangField(req);
  // The user name from the form goes to the config layer first, and a refusal ends the request
  // with its reason before anything is listed.
  if (const auto switched = config::DealLoginAccountLists(req.Form("userName")); !switched.ok) {
    return JsonReturn(kCodeRefused, switched.reason);
  }

  auto& registry = config::Registries();
  std::vector<config::ProxyLists> kept;
  for (auto& record : registry.AllPorts()) {
    // A stored "1" becomes the column text "ext_proxies" and anything else becomes empty. The name
    // is replaced by the display name, so the filter and the list see the same text.
    record.ext_proxies = record.ext_proxies == "1" ? "ext_proxies" : "";
    record.name = DisplayName(record);
    if (FilterKeeps(record, filter)) kept.push_back(std::move(record));
  }
  // Ascending port order, whatever order the registry gave.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.port < b.port; });

  // Only the chosen columns are sent, in the order AllColumnsSorted gives, with titles in the
  // request's language.
  const std::set<std::int64_t> ids = ChosenColumnIds(registry.GetProxyConfig().columns, 6);
  boost::json::array columns;
  for (const auto& column : registry.AllColumnsSorted()) {
    if (!ids.contains(column.id)) continue;
    boost::json::object c;
    c["id"] = column.id;
    c["title"] = ColumnTitle(column, lang);
    c["dataIndex"] = column.code;
    columns.push_back(std::move(c));
  }

  boost::json::object data;
  data["columns"] = std::move(columns);
  data["list"] = DealResProxyLists(kept);
  logger::Notice(logger::LoggerLevel, "Get Proxy Port Lists");
  return JsonReturn(kCodeOk, kMsgOk, data);
}

ApiResponse ConfigDetail(const ApiRequest& req) {
  const auto port = CheckedPort(req);
  if (!port) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  // An unknown port is answered OK with a default record rather than being refused.
  const config::ProxyLists record = config::Registries().GetPort(*port).value_or(config::ProxyLists{});
  logger::Info(logger::LoggerLevel, "Get Proxy information");
  return JsonReturn(kCodeOk, kMsgOk, config::ToJson(record));
}

ApiResponse SetPortUserPassword(const ApiRequest& req) {
  config::ProxyLists record;
  record.name = TrimSpace(req.Form("name"));
  record.username = TrimSpace(req.Form("username"));
  record.password = req.Form("password");
  record.server = req.Form("server");
  // The name may be empty, but the user name, password and server may not. The name and user name
  // are trimmed, and the password is kept as sent.
  if (record.username.empty() || record.password.empty() || record.server.empty()) {
    return JsonReturn(kCodeRefused, kMsgParamError);
  }
  std::string ext = req.Form("ext");
  if (ext.empty()) ext = "0";
  // No session minutes when cate is "2" or ext is "1"; otherwise the minute field is used, which
  // may be empty.
  record.sess_time = (req.Form("cate") == "2" || ext == "1") ? std::string() : req.Form("minute");
  record.user = ExtractParams(record.username, record.password).Account;
  record.host = platform::GetInternalIp();
  // "Global" is used only when the field is absent; a country sent empty is stored empty.
  record.country = req.HasForm("country") ? req.Form("country") : "Global";
  record.city = req.Form("city");
  record.sessid = req.Form("sessid");
  record.ext_proxies = ext;

  const config::NewPort added = config::Registries().AddPort(std::move(record));
  // The registry assigns the number, and a failed add is reported as no free port.
  if (!added.ok()) return JsonReturn(kCodeRefused, kMsgNoFreePort);
  return JsonReturn(kCodeOk, kMsgOk, PortAnswer(added.port));
}

ApiResponse CopyPort(const ApiRequest& req) {
  const auto source_port = CheckedPort(req);
  if (!source_port) return JsonReturn(kCodeRefused, kMsgParamError);
  const config::NewPort copied = config::Registries().CopyPort(*source_port);
  // A missing source port is reported separately from a full port range.
  if (copied.refusal == config::NewPort::Refusal::kNoSource) return JsonReturn(kCodeRefused, kMsgError);
  if (!copied.ok()) return JsonReturn(kCodeRefused, kMsgNoFreePort);
  return JsonReturn(kCodeOk, kMsgOk, PortAnswer(copied.port));
}

ApiResponse UpdatePort(const ApiRequest& req) {
  const auto port = CheckedPort(req);
  if (!port) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  // The same rules as adding: name and user name trimmed, the password as
  // sent; an upstream field sent empty is refused rather than stored.
  if ((req.HasForm("username") && TrimSpace(req.Form("username")).empty()) ||
      (req.HasForm("password") && req.Form("password").empty()) ||
      (req.HasForm("server") && req.Form("server").empty())) {
    return JsonReturn(kCodeRefused, kMsgParamError);
  }
  const bool found = config::Registries().EditPort(*port, [&req](config::ProxyLists& r) {
    if (req.HasForm("name")) r.name = TrimSpace(req.Form("name"));
    if (req.HasForm("username")) {
      r.username = TrimSpace(req.Form("username"));
      // The account depends only on the user name, so it does not matter that the password is set
      // after this line.
      r.user = ExtractParams(r.username, r.password).Account;
    }
    if (req.HasForm("password")) r.password = req.Form("password");
    if (req.HasForm("server")) r.server = req.Form("server");
    if (req.HasForm("country")) r.country = req.Form("country");
    if (req.HasForm("city")) r.city = req.Form("city");
    if (req.HasForm("sessid")) r.sessid = req.Form("sessid");
    if (req.HasForm("sess_time")) r.sess_time = req.Form("sess_time");
  });
  // False when EditPort did not find the port.
  if (!found) return JsonReturn(kCodeRefused, kMsgError);
  return JsonReturn(kCodeOk, kMsgOk);
}

ApiResponse OpenPort(const ApiRequest& req) {
  // PortField is passed unchecked; a false from the registry is answered with the generic error.
  if (!config::Registries().OpenPort(PortField(req))) return JsonReturn(kCodeRefused, kMsgError);
  return JsonReturn(kCodeOk, kMsgOk);
}

ApiResponse ClosePort(const ApiRequest& req) {
  if (!config::Registries().ClosePort(PortField(req))) return JsonReturn(kCodeRefused, kMsgError);
  return JsonReturn(kCodeOk, kMsgOk);
}

ApiResponse CloseAllPort(const ApiRequest&) {
  config::Registries().CloseAllPorts();
  return JsonReturn(kCodeOk, kMsgOk);
}

ApiResponse DeletePort(const ApiRequest& req) {
  // DeletePort's outcome is not read, so the answer is OK in every case.
  config::Registries().DeletePort(PortField(req));
  return JsonReturn(kCodeOk, kMsgOk);
}

}  // namespace tansel::api

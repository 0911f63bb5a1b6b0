/*
 * Validates, compares and applies an imported configuration. ParseImport works in stages:
 * CheckTypes walks the raw JSON against the field tables so a wrong type is reported with its path
 * before ProxyConfigurationFromJson reads it, then port ranges and repeats, upstream host:port,
 * credential lengths and the account name are checked on the read record. ImportConfiguration
 * takes the merged live configuration, carries live values over with ImportedConfiguration,
 * computes DiffImport and, unless it is a dry run, hands the result to ReplaceConfiguration with
 * BackupDataFile as the step that copies the old data file first.
 */
#include "config/config_import.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <set>
#include <type_traits>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "config/paths.hpp"
#include "config/record_json.hpp"
#include "config/registry.hpp"
#include "config/store.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "util/helpers.hpp"
#include "util/json_read.hpp"

namespace tansel::config {
namespace {

using boost::json::value;

// Subfolder of DataFolder() that holds the timestamped data-*.json copies.
constexpr const char* kBackupFolder = "backups";

// ---- types as the data file's reader takes them ----

template <class T>
struct Kind;  // what a field of type T must hold
template <>
struct Kind<std::string> {
  static constexpr const char* kName = "a text";
  static bool Fits(const value& v) { return v.is_string(); }
};
template <>
struct Kind<std::int64_t> {
  static constexpr const char* kName = "a whole number";
  static bool Fits(const value& v) {
    // The reader stores an int64, so an unsigned value above INT64_MAX is refused; a double such
    // as 3.0 is neither kind and is refused too.
    return v.is_int64() || (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX));
  }
};
template <>
struct Kind<bool> {
  static constexpr const char* kName = "true or false";
  static bool Fits(const value& v) { return v.is_bool(); }
};

template <DescribedRecord Record>
std::string CheckRecord(const value& v, const std::string& prefix);

// "" when `v` (the member `key`, after `prefix`) is what a T is read from.
template <class T>
std::string CheckValue(const value& v, const std::string& where) {
  if (v.is_null()) return {};  // read as empty, as the files write never-filled sections
  if constexpr (DescribedRecord<T>) {
    // Nested records extend the path with a dot, so errors read like "field default.whites.x:
    // ...".
    return CheckRecord<T>(v, where + ".");
  } else if constexpr (IsOptionalList<T>::value) {
    if (!v.is_array()) return "field " + where + ": expected a list";
    using Element = typename T::value_type::value_type;
    const auto& a = v.get_array();
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Each element is checked as its element type first and must then be an object, so a null
      // element is refused even though a null list is accepted.
      if (auto why = CheckValue<Element>(a[i], where + "[" + std::to_string(i) + "]"); !why.empty()) return why;
      if (!a[i].is_object()) return "field " + where + "[" + std::to_string(i) + "]: expected an object";
    }
    return {};
  } else if constexpr (IsOptionalMap<T>::value) {
    if (!v.is_object()) return "field " + where + ": expected an object";
    using Element = typename T::value_type::mapped_type;
    for (const auto& kv : v.get_object()) {
      // Map keys become part of the path, as in "columns.<key>".
      if (auto why = CheckValue<Element>(kv.value(), where + "." + std::string(kv.key())); !why.empty()) return why;
    }
    return {};
  } else {
    if (!Kind<T>::Fits(v)) return "field " + where + ": expected " + Kind<T>::kName;
    return {};
  }
}

template <DescribedRecord Record>
std::string CheckRecord(const value& v, const std::string& prefix) {
  if (!v.is_object()) {
    // The prefix ends with "." and that dot is dropped; an empty prefix means the top-level
    // record, named "the file".
    const std::string where = prefix.empty() ? std::string("the file") : "field " + prefix.substr(0, prefix.size() - 1);
    return where + ": expected an object";
  }
  std::string why;
  ForEachField<Record>([&](const auto& field) {
    // ForEachField cannot stop early, so this guard skips the remaining fields once the first
    // error is found.
    if (!why.empty()) return;
    using T = std::remove_cvref_t<decltype(std::declval<Record>().*field.member)>;
    // A field that is absent is not checked, so missing members are allowed.
    if (const auto* member = util::FieldCI(v.get_object(), field.key)) {
      why = CheckValue<T>(*member, prefix + std::string(field.key));
    }
  });
  return why;
}

// "port 10003, " of a record (after `lead`), or "proxy_lists[4], " when its
// port is unusable.
std::string PortPrefix(const value& record, const std::string& list, std::size_t index, const std::string& lead) {
  if (record.is_object()) {
    // The port is named only when it fits an int64; otherwise the list name and index identify the
    // record.
    if (const auto* port = util::FieldCI(record.get_object(), "port"); port && Kind<std::int64_t>::Fits(*port)) {
      return lead + "port " + std::to_string(port->to_number<std::int64_t>()) + ", ";
    }
  }
  return std::string(list) + "[" + std::to_string(index) + "], ";
}

// Field checks of a list of port-keyed records, naming the port.
template <class Record>
std::string CheckPortRecords(const value* list, const std::string& name, const std::string& lead) {
  // A missing or null list has nothing to check.
  if (!list || list->is_null()) return {};
  if (!list->is_array()) return "field " + name + ": expected a list";
  const auto& a = list->get_array();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a[i].is_object()) return lead + name + "[" + std::to_string(i) + "]: expected an object";
    // For example, a Chrome record with port 10003 whose "url" is a number gives
    // "browser_type.chrome port 10003, field url: expected a text".
    if (auto why = CheckRecord<Record>(a[i], ""); !why.empty()) return PortPrefix(a[i], name, i, lead) + why;
  }
  return {};
}

// Every field of the file of the type its reader takes, the first one that
// is not named.
std::string CheckTypes(const value& root_value) {
  if (!root_value.is_object()) return "the file: expected a configuration object";
  const auto& root = root_value.get_object();
  // Sections are checked in order default, columns, proxy_lists, browser_type, and the first
  // failure is returned.
  if (const auto* d = util::FieldCI(root, "default")) {
    if (auto why = CheckValue<DefaultConfiguration>(*d, "default"); !why.empty()) return why;
  }
  if (const auto* c = util::FieldCI(root, "columns")) {
    if (auto why = CheckValue<std::optional<ColumnsMap>>(*c, "columns"); !why.empty()) return why;
  }
  if (auto why = CheckPortRecords<ProxyLists>(util::FieldCI(root, "proxy_lists"), "proxy_lists", ""); !why.empty()) {
    return why;
  }
  const auto* browsers = util::FieldCI(root, "browser_type");
  if (!browsers || browsers->is_null()) return {};
  if (!browsers->is_object()) return "field browser_type: expected an object";
  // Both browser lists are checked; errors are prefixed with the list path, followed by a space.
  for (const char* name : {"chrome", "edge"}) {
    const std::string list = std::string("browser_type.") + name;
    if (auto why = CheckPortRecords<BrowserSetting>(util::FieldCI(browsers->get_object(), name), list, list + " ");
        !why.empty()) {
      return why;
    }
  }
  return {};
}

std::string CheckPorts(const std::vector<std::int64_t>& ports, const std::string& list) {
  std::set<std::int64_t> seen;
  for (const auto port : ports) {
    // Ports are checked in list order and the first failure wins: [10003, 10003] gives "port
    // 10003, field port: repeated".
    const std::string prefix = list + "port " + std::to_string(port) + ", field port: ";
    if (!IsListenedPort(port)) {
      return prefix + "outside " + std::to_string(kFirstPort) + "-" + std::to_string(kLastPort);
    }
    if (!seen.insert(port).second) return prefix + "repeated";
  }
  return {};
}

template <class T>
std::vector<std::int64_t> PortsOf(const std::optional<std::vector<T>>& list) {
  std::vector<std::int64_t> out;
  // An absent list yields no ports.
  for (const auto& r : list.value_or(std::vector<T>{})) out.push_back(r.port);
  return out;
}

// ---- differences ----

// Each field of a record as its JSON text, in field order, under its JSON
// key; nested records spread as "outer.inner".
using FieldList = std::vector<std::pair<std::string, std::string>>;
template <DescribedRecord Record>
void FieldTexts(const Record& record, const std::string& prefix, FieldList& out) {
  // DiffImport compares these lists entry by entry, so both sides must come from the same record
  // type; scalars are compared by their serialized JSON text.
  ForEachField<Record>([&](const auto& field) {
    using T = std::remove_cvref_t<decltype(record.*field.member)>;
    const std::string key = prefix + std::string(field.key);
    if constexpr (DescribedRecord<T>) {
      FieldTexts(record.*field.member, key + ".", out);
    } else {
      out.emplace_back(key, boost::json::serialize(WriteValue(record.*field.member)));
    }
  });
}

bool HasRules(const ProxyLists& p) { return p.rules && !p.rules->empty(); }

template <class T>
std::string Encoded(const T& v) {
  return boost::json::serialize(WriteValue(v));
}

// A browser-settings list in port order; null and empty are the same.
template <class T>
std::optional<std::vector<T>> SortedByPort(const std::optional<std::vector<T>>& list) {
  auto out = list.value_or(std::vector<T>{});
  // A stable sort keeps the file order of equal ports; sorting makes a reordering alone no
  // difference, and null and empty both encode as [].
  std::stable_sort(out.begin(), out.end(), [](const T& a, const T& b) { return a.port < b.port; });
  return out;
}

// Pads one-digit values: 7 becomes "07".
std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

bool IsHostPort(std::string_view server) {
  std::string_view host;
  std::string_view port;
  // Bracketed form: "[::1]:8080" gives host "::1" and port "8080"; "[::1]" without a port fails
  // because "]:" is absent.
  if (server.starts_with('[')) {
    const auto close = server.find("]:");
    if (close == std::string_view::npos) return false;
    host = server.substr(1, close - 1);
    port = server.substr(close + 2);
  } else {
    // The last colon splits host and port; "a:b:80" is refused because the host still holds a
    // colon.
    const auto colon = server.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = server.substr(0, colon);
    port = server.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return false;  // IPv6 without brackets
  }
  // A port text of 1 to 5 characters only, so longer digit runs are refused before conversion.
  if (host.empty() || port.empty() || port.size() > 5) return false;
  for (const unsigned char c : host) {
    // Control characters, space, DEL, '/' and '@' are refused in the host.
    if (c <= ' ' || c == 0x7F || c == '/' || c == '@') return false;
  }
  int n = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // The whole port text must convert: "80x" fails the end check, and "0" or "65536" fail the
  // range.
  return ec == std::errc() && end == port.data() + port.size() && n >= 1 && n <= 65535;
}

bool IsLiveField(std::string_view key) {
  // These six keys are the ones ImportedConfiguration copies from the live port record.
  return key == "connect_num" || key == "connect_success" || key == "connect_flows" || key == "status" ||
         key == "chrome_open_status" || key == "edge_open_status";
}

ImportParse ParseImport(std::string_view text) {
  ImportParse out;
  const auto parsed = util::ParseJson(text);
  if (!parsed) {
    out.error = "the file is not well-formed JSON";
    return out;
  }
  // Types are checked on the raw JSON first, so the reader never meets a value of the wrong type.
  if (auto why = CheckTypes(*parsed); !why.empty()) {
    out.error = std::move(why);
    return out;
  }
  ProxyConfiguration cfg = ProxyConfigurationFromJson(*parsed);

  // Port records take no prefix, while browser lists are prefixed with their path.
  if (auto why = CheckPorts(PortsOf(cfg.proxy_lists), ""); !why.empty()) {
    out.error = why;
    return out;
  }
  for (const auto& [name, list] : {std::pair{"chrome", &cfg.browser_type.chrome}, {"edge", &cfg.browser_type.edge}}) {
    if (auto why = CheckPorts(PortsOf(*list), std::string("browser_type.") + name + " "); !why.empty()) {
      out.error = why;
      return out;
    }
  }
  for (const auto& p : cfg.proxy_lists.value_or(std::vector<ProxyLists>{})) {
    const std::string prefix = "port " + std::to_string(p.port) + ", field ";
    if (!IsHostPort(p.server)) {
      out.error = prefix + "server: not host:port (\"" + p.server + "\")";
      return out;
    }
    for (const auto& [name, text] : {std::pair{"username", &p.username}, {"password", &p.password}}) {
      // The length is counted in bytes.
      if (text->size() > kMaxUpstreamCredential) {
        out.error = prefix + name + ": longer than " + std::to_string(kMaxUpstreamCredential) + " bytes";
        return out;
      }
    }
  }
  // Checked last, after every port record has passed.
  if (!IsSafeAccountName(cfg.default_.account_id)) {
    out.error = "field default.account_id: " + std::string(kUnsafeAccountName);
    return out;
  }
  out.config = std::move(cfg);
  return out;
}

ImportDiff DiffImport(const ProxyConfiguration& current, const ProxyConfiguration& incoming) {
  ImportDiff diff;
  const auto current_ports = current.proxy_lists.value_or(std::vector<ProxyLists>{});
  const auto incoming_ports = incoming.proxy_lists.value_or(std::vector<ProxyLists>{});
  // Ordered maps keyed by port make added, removed and changed come out in ascending port order;
  // the pointers refer to the local copies above, which live until return.
  std::map<std::int64_t, const ProxyLists*> before, after;
  for (const auto& p : current_ports) before[p.port] = &p;
  for (const auto& p : incoming_ports) after[p.port] = &p;

  for (const auto& [port, record] : after) {
    const auto it = before.find(port);
    if (it == before.end()) {
      diff.added.push_back(port);
      // A new port that carries rules counts as a rules change.
      diff.rules_changed |= HasRules(*record);
      continue;
    }
    FieldList old_fields, new_fields;
    FieldTexts(*it->second, "", old_fields);
    FieldTexts(*record, "", new_fields);
    ImportDiff::Changed changed{port, {}};
    // Both field lists come from the same table in the same order, so index i names the same key
    // on each side; live fields are skipped.
    for (std::size_t i = 0; i < new_fields.size(); ++i) {
      const auto& [key, text] = new_fields[i];
      if (IsLiveField(key) || old_fields[i].second == text) continue;
      changed.fields.push_back(key);
      if (key == "rules") diff.rules_changed = true;
    }
    if (!changed.fields.empty()) diff.changed.push_back(std::move(changed));
  }
  for (const auto& [port, record] : before) {
    if (after.contains(port)) continue;
    diff.removed.push_back(port);
    // A removed port that had rules also counts as a rules change.
    diff.rules_changed |= HasRules(*record);
  }

  auto note = [&](const char* name, bool differs) {
    if (differs) diff.lists_changed.emplace_back(name);
  };
  const auto& d0 = current.default_;
  const auto& d1 = incoming.default_;
  note("test_url", d0.test_url != d1.test_url);
  note("whitelists", d0.whites.whitelists != d1.whites.whitelists);
  note("proxy_whitelists", d0.whites.proxy_whitelists != d1.whites.proxy_whitelists);
  // Lists are compared as serialized JSON text; the browser lists are sorted by port first.
  note("columns", Encoded(current.columns) != Encoded(incoming.columns));
  note("chrome", Encoded(SortedByPort(current.browser_type.chrome)) != Encoded(SortedByPort(incoming.browser_type.chrome)));
  note("edge", Encoded(SortedByPort(current.browser_type.edge)) != Encoded(SortedByPort(incoming.browser_type.edge)));
  return diff;
}

ProxyConfiguration ImportedConfiguration(const ProxyConfiguration& current, ProxyConfiguration incoming) {
  // Version and account always stay as they are now, whatever the file holds.
  incoming.default_.version = current.default_.version;
  incoming.default_.account_id = current.default_.account_id;
  if (incoming.default_.test_url.empty()) incoming.default_.test_url = current.default_.test_url;
  // Live values are matched by port; a port that is new in the file keeps whatever the file holds
  // for those fields.
  std::map<std::int64_t, const ProxyLists*> live;
  const auto current_ports = current.proxy_lists.value_or(std::vector<ProxyLists>{});
  for (const auto& p : current_ports) live[p.port] = &p;
  if (incoming.proxy_lists) {
    for (auto& p : *incoming.proxy_lists) {
      const auto it = live.find(p.port);
      if (it == live.end()) continue;
      const ProxyLists& was = *it->second;
      p.connect_num = was.connect_num;
      p.connect_success = was.connect_success;
      p.connect_flows = was.connect_flows;
      p.status = was.status;
      p.chrome_open_status = was.chrome_open_status;
      p.edge_open_status = was.edge_open_status;
    }
  }
  return incoming;
}

std::string BackupName(std::int64_t time, int n) {
  const std::tm tm = util::LocalTime(time);
  // Local time: a time at 2026-12-15 12:00:00 with n = 2 gives "data-20261215-120000-2.json".
  std::string name = "data-" + std::to_string(tm.tm_year + 1900) + TwoDigits(tm.tm_mon + 1) + TwoDigits(tm.tm_mday) +
                     "-" + TwoDigits(tm.tm_hour) + TwoDigits(tm.tm_min) + TwoDigits(tm.tm_sec);
  if (n > 1) name += "-" + std::to_string(n);
  return name + ".json";
}

std::string BackupDataFile(const std::string& data_path, std::int64_t now) {
  const auto bytes = util::ReadWholeFile(data_path);
  // An unreadable file that exists is an error; one that does not exist leaves nothing to back up.
  if (!bytes) {
    if (platform::PathExists(data_path)) return "cannot read " + data_path;
    return {};
  }
  const std::string folder = platform::JoinPath(DataFolder(), kBackupFolder);
  // Copies of the data file hold upstream passwords.
  if (const auto made = platform::MakeDirectories(folder, platform::FolderAccess::kOwnerOnly); !made.ok()) {
    return "cannot create " + folder + ": " + made.error;
  }
  std::string path;
  // The first free name: the plain name first, then "-2", "-3" and so on for the same second.
  for (int n = 1;; ++n) {
    path = platform::JoinPath(folder, BackupName(now, n));
    if (!platform::PathExists(path)) break;
  }
  if (const auto written = platform::ReplaceFileAtomically(path, *bytes); !written.ok()) {
    return "cannot write " + path + ": " + written.error;
  }
  // The names sort by time (with "-n" after the plain name of the same second).
  std::vector<std::string> kept;
  for (auto& name : platform::ListFolder(folder)) {
    // Every kept name starts with "data-" and ends with ".json", so it is at least 10 characters
    // long and size() - 5 below cannot wrap.
    if (name.starts_with("data-") && name.ends_with(".json")) kept.push_back(std::move(name));
  }
  auto order = [](const std::string& a, const std::string& b) {
    // The stem is at most the first 20 characters, "data-YYYYMMDD-HHMMSS"; within one second the
    // shorter name sorts first, so "-2" comes before "-10".
    const auto stem = [](const std::string& s) { return s.substr(0, std::min<std::size_t>(s.size() - 5, 20)); };
    if (stem(a) != stem(b)) return stem(a) < stem(b);
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  };
  std::sort(kept.begin(), kept.end(), order);
  // Removes the oldest copies, counting the new one: with 12 copies, indices 0 and 1 go.
  for (std::size_t i = 0; i + kKeptBackups < kept.size(); ++i) platform::RemoveFile(platform::JoinPath(folder, kept[i]));
  return {};
}

ImportOutcome ImportConfiguration(std::string_view text, bool dry_run) {
  ImportOutcome out;
  ImportParse parsed = ParseImport(text);
  if (!parsed.config) {
    out.error = std::move(parsed.error);
    return out;
  }
  // The merged configuration serves both as the diff's baseline and as the source of the
  // carried-over live values.
  const ProxyConfiguration current = MergedConfiguration();
  ProxyConfiguration next = ImportedConfiguration(current, std::move(*parsed.config));
  out.diff = DiffImport(current, next);
  // A dry run returns the diff with applied false and no error.
  if (dry_run) return out;
  // ReplaceConfiguration runs the backup callback with the data path; an empty returned string
  // means success.
  out.error = ReplaceConfiguration(std::move(next), [](const std::string& data_path) {
    return BackupDataFile(data_path, util::GetNowInt());
  });
  out.applied = out.error.empty();
  return out;
}

boost::json::object ToJson(const ImportDiff& diff, bool applied) {
  auto numbers = [](const std::vector<std::int64_t>& v) {
    boost::json::array a;
    for (const auto n : v) a.push_back(n);
    return a;
  };
  boost::json::array changed;
  for (const auto& c : diff.changed) {
    boost::json::array fields;
    for (const auto& f : c.fields) fields.push_back(boost::json::string_view(f));
    changed.push_back(boost::json::object{{"port", c.port}, {"fields", std::move(fields)}});
  }
  boost::json::array lists;
  for (const auto& l : diff.lists_changed) lists.push_back(boost::json::string_view(l));
  // The keys mirror ImportDiff's members, plus whether the import was applied.
  return boost::json::object{{"added", numbers(diff.added)},     {"removed", numbers(diff.removed)},
                             {"changed", std::move(changed)},     {"lists_changed", std::move(lists)},
                             {"rules_changed", diff.rules_changed}, {"applied", applied}};
}

}  // namespace tansel::config

/*
 * Encodes each usage record as one JSON line and hands it both to the log file's writer and to the
 * monitor. Reads the log back from the store as the same message a push carries, or from file
 * content as an array, newest first, with row indexes and keys. Also converts between JSON objects
 * and ResLogData through its described public members, and filters entries by port, text and
 * category.
 */
#include "usage/usage_log.hpp"

#include <algorithm>
#include <type_traits>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "config/paths.hpp"
#include "platform/console.hpp"
#include "usage/log_store.hpp"
#include "usage/monitor.hpp"
#include "usage/use_log_file.hpp"
#include "util/helpers.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace tansel::usage {
namespace {

// Rebuilds a value with object members ordered by key, recursing into arrays (whose order is kept)
// and objects; scalars come back unchanged.
boost::json::value SortedCopy(const boost::json::value& v) {
  if (v.is_array()) {
    boost::json::array a;
    for (const auto& e : v.get_array()) a.push_back(SortedCopy(e));
    return a;
  }
  if (!v.is_object()) return v;
  std::vector<const boost::json::key_value_pair*> members;
  for (const auto& kv : v.get_object()) members.push_back(&kv);
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
  boost::json::object o;
  for (const auto* kv : members) o[kv->key()] = SortedCopy(kv->value());
  return o;
}

// How each kind of entry field is written in a line and read back; a value
// of the wrong kind leaves the field as it is.
void AppendLineValue(std::string& out, const std::string& v) { util::AppendJsonString(out, v); }
void AppendLineValue(std::string& out, std::int64_t v) { out += std::to_string(v); }
void AppendLineValue(std::string& out, const boost::json::value& v) { util::AppendJsonCompact(out, v); }

void ReadField(const boost::json::value& v, std::string& out) {
  if (v.is_string()) out = v.get_string();
}
// Example: an unsigned value above INT64_MAX, or a double, leaves the field unchanged.
void ReadField(const boost::json::value& v, std::int64_t& out) {
  if (v.is_int64()) out = v.get_int64();
  else if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    out = static_cast<std::int64_t>(v.get_uint64());
}
void ReadField(const boost::json::value& v, boost::json::value& out) { out = v; }

}  // namespace

std::string EncodeLogData(const std::string& uuid, const UsageRecord& r, const std::string& useTime,
                          std::int64_t createAt) {
  ResLogData line;  // rowIndex is the reader's, not part of the line
  line.uuid = uuid;
  line.code = r.code;
  // A record without a URL shows its host instead.
  line.url = r.url.empty() ? r.host : r.url;
  line.host = r.host;
  line.port = r.port;
  line.status = r.status;
  // Example: a duration of 0 gives an empty string, 120 gives "120 ms"; bandwidth follows the same
  // rule with " B".
  line.time = r.duration > 0 ? std::to_string(r.duration) + " ms" : std::string();
  line.peer_proxy = "-";
  line.use_protocol = r.protoType;
  line.troubleshooting = r.troubleshooting.empty() ? std::string_view("-") : r.troubleshooting;
  line.use_time = useTime;
  line.bandwidth = r.flows > 0 ? std::to_string(r.flows) + " B" : std::string();
  line.flows = r.flows;
  line.create_at = createAt;

  std::string out;
  out.reserve(512);
  // The first field opens the object with '{' and each later one starts with ','. For fields a and
  // b that gives {"a":…,"b":…}, in the order of LogDataFields.
  char separator = '{';
  boost::mp11::mp_for_each<LogDataFields>([&](auto field) {
    out += separator;
    separator = ',';
    out += '"';
    out += field.name;
    out += "\":";
    // The entry's result (a whole request record for a relayed HTTP request)
    // is written from the caller's value, not copied into the line first.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(line.*field.pointer)>, boost::json::value>) {
      AppendLineValue(out, r.data);
    } else {
      AppendLineValue(out, line.*field.pointer);
    }
  });
  out += '}';
  return out;
}

void SendMsg(UsageRecord record) {
  std::string line = EncodeLogData(util::GetUuid(), record, util::TimesZt(), util::GetNowInt());
  // Only a console notice: the line still goes to the file and to the monitor.
  if (!MonitorHasClient()) platform::ConsoleLine("no client");
  // Both hand-offs reuse the one encoded line: the file's writer thread
  // takes it with its line feed, the monitor's own thread without.
  line += '\n';
  UseLogFile::Instance().Post(line);
  // Removes the line feed added for the file, so the monitor gets the bare line.
  line.pop_back();
  PushUseLog(std::move(line));
}

std::string DealUseLog(std::string_view data) {
  UseLogFile::Instance().Append(data);
  // Always answers with an empty string.
  return {};
}

void ClearUseLog() { UseLogStore::Instance().Clear(); }

boost::json::array GetUseLog() {
  // Goes through the same builder as the pushes, then parses the result, so the array matches what
  // the page receives.
  const std::string message = UseLogStore::Instance().Read([](const std::vector<LogEntry>& e) { return BuildPushMessage(e); });
  boost::json::value v = boost::json::parse(message, {}, LineParseOptions());
  return std::move(v.as_array());
}

boost::json::array ParseUseLog(std::string_view content) {
  std::vector<boost::json::value> kept;
  std::int64_t k = 0;
  size_t start = 0;
  for (;;) {
    const size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) break;  // the last piece is never read back
    boost::json::object entry;
    entry["rowIndex"] = k;
    boost::system::error_code ec;
    // A line that does not parse, or is not an object, is still kept with only its rowIndex, so
    // row numbers stay in step with the file's lines.
    const auto v = boost::json::parse(content.substr(start, nl - start), ec, {}, LineParseOptions());
    if (!ec && v.is_object()) {
      for (const auto& kv : v.get_object()) {
        // rowIndex and key stored in the line are dropped; this reader assigns its own.
        if (kv.key() != "rowIndex" && kv.key() != "key") entry[kv.key()] = kv.value();
      }
    }
    kept.push_back(std::move(entry));
    ++k;
    start = nl + 1;
  }
  boost::json::array out;
  std::int64_t key = 0;
  // Walking backwards gives key 0 to the last line. Example: with three lines, the last has
  // rowIndex 2 and key 0.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    it->as_object()["key"] = key++;
    out.push_back(SortedCopy(*it));
  }
  return out;
}

ResLogData ToResLogData(const boost::json::object& entry) {
  ResLogData d;
  boost::mp11::mp_for_each<boost::describe::describe_members<ResLogData, boost::describe::mod_public>>(
      [&](auto field) {
        // Members absent from the object keep their defaults, and so do members whose value has
        // the wrong kind.
        if (const auto* v = entry.if_contains(field.name)) ReadField(*v, d.*field.pointer);
      });
  return d;
}

boost::json::object ToJson(const ResLogData& d) {
  boost::json::object o;
  boost::mp11::mp_for_each<boost::describe::describe_members<ResLogData, boost::describe::mod_public>>(
      [&](auto field) { o[field.name] = d.*field.pointer; });
  return o;
}

LogFilter::LogFilter(std::string_view portStr, std::string_view filter, std::string_view cate)
    : port_(util::AsciiLower(portStr)), filter_(util::AsciiLower(filter)), cate_(util::AsciiLower(cate)) {
  // The category is lowercased first, so "All" also means no category filter.
  if (cate_ == "all") cate_.clear();
}

// Each filter is a substring test: a port filter "80" matches 8080. The text filter may match the
// lowercased URL or the port, and the category must appear in the URL.
bool LogFilter::Matches(std::int64_t port, std::string_view url) const {
  const std::string portText = std::to_string(port);
  if (!port_.empty() && portText.find(port_) == std::string::npos) return false;
  // Without text filters the URL is not lowercased at all.
  if (filter_.empty() && cate_.empty()) return true;
  const std::string urlText = util::AsciiLower(url);
  if (!filter_.empty() && urlText.find(filter_) == std::string::npos &&
      portText.find(filter_) == std::string::npos)
    return false;
  return cate_.empty() || urlText.find(cate_) != std::string::npos;
}

std::optional<std::vector<ResLogData>> filterLogs(const std::vector<ResLogData>& lists, std::string_view portStr,
                                                  std::string_view filter, std::string_view cate) {
  const LogFilter f(portStr, filter, cate);
  std::vector<ResLogData> kept;
  for (const auto& d : lists) {
    if (f.Matches(d.port, d.url)) kept.push_back(d);
  }
  // No match, including an empty list, gives nullopt, not an empty vector.
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace tansel::usage

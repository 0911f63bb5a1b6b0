#include "usage/usage_log.hpp"

#include <algorithm>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "config/paths.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "usage/log_store.hpp"
#include "usage/monitor.hpp"
#include "util/helpers.hpp"
#include "util/json_write.hpp"
#include "util/uuid.hpp"

namespace tansel::usage {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void PrintError(const char* label, const std::string& error) { platform::ConsoleLine(std::string(label) + " " + error); }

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

}  // namespace

std::string EncodeLogData(const std::string& uuid, int code, std::int64_t port, std::int64_t duration,
                          std::int64_t flows, const std::string& status, const std::string& host,
                          const std::string& url, const std::string& protoType, const std::string& troubleshooting,
                          const boost::json::value& data, const std::string& useTime, std::int64_t createAt) {
  std::string out;
  out.reserve(512);
  auto text = [&](const char* key, std::string_view v) {
    out += key;
    util::AppendJsonString(out, v);
  };
  auto num = [&](const char* key, std::int64_t v) {
    out += key;
    out += std::to_string(v);
  };
  text("{\"uuid\":", uuid);
  num(",\"code\":", code);
  text(",\"url\":", url.empty() ? host : url);
  text(",\"host\":", host);
  num(",\"port\":", port);
  text(",\"status\":", status);
  text(",\"time\":", duration > 0 ? std::to_string(duration) + " ms" : std::string());
  text(",\"peer_proxy\":", "-");
  text(",\"use_protocol\":", protoType);
  text(",\"troubleshooting\":", troubleshooting.empty() ? std::string("-") : troubleshooting);
  text(",\"use_time\":", useTime);
  text(",\"bandwidth\":", flows > 0 ? std::to_string(flows) + " B" : std::string());
  num(",\"flows\":", flows);
  out += ",\"result\":";
  out += util::JsonCompact(data);
  num(",\"create_at\":", createAt);
  out += '}';
  return out;
}

void SendMsg(int code, std::int64_t port, std::int64_t duration, std::int64_t flows, const std::string& status,
             const std::string& host, const std::string& url, const std::string& protoType,
             const std::string& troubleshooting, boost::json::value data) {
  std::string line = EncodeLogData(util::GetUuid(), code, port, duration, flows, status, host, url, protoType,
                                   troubleshooting, data, util::TimesZt(), util::GetNowInt());
  if (!MonitorHasClient()) platform::ConsoleLine("no client");
  DealUseLog(line);
  // Only a hand-off: the monitor's own thread reads the log and sends it.
  PushUseLog(std::move(line));
}

std::string DealUseLog(std::string_view data) {
  const std::string path = config::UseLogPath();
  // The file nearly always exists: try it first and make sure of it (folder
  // and file) only when it is missing, which saves three system calls on
  // every proxied request.
  using Mode = platform::FileWriter::Mode;
  platform::FileWriter file;
  platform::FileStatus opened = file.Open(path, Mode::kAppend);
  if (opened.code == platform::FileStatus::Code::kNotFound) {
    if (!platform::CreateDir(path) && !platform::CreateDir(path)) return {};
    opened = file.Open(path, Mode::kAppend);
  }
  if (!opened.ok()) {
    PrintError("Error opening file:", opened.error);
    opened = file.Open(path, Mode::kAppend);
    if (!opened.ok()) {
      PrintError("Error writing to file:", opened.error);
      return {};
    }
  }
  // One write per entry keeps concurrent appends whole lines.
  std::string line;
  line.reserve(data.size() + 1);
  line.append(data);
  line += '\n';
  if (const auto written = file.Write(line); !written.ok()) {
    PrintError("Error writing to file:", written.error);
    file.Write(line);
  }
  return {};
}

void ClearUseLog() { UseLogStore::Instance().Clear(); }

boost::json::array GetUseLog() {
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
    const auto v = boost::json::parse(content.substr(start, nl - start), ec, {}, LineParseOptions());
    if (!ec && v.is_object()) {
      for (const auto& kv : v.get_object()) {
        if (kv.key() != "rowIndex" && kv.key() != "key") entry[kv.key()] = kv.value();
      }
    }
    kept.push_back(std::move(entry));
    ++k;
    start = nl + 1;
  }
  boost::json::array out;
  std::int64_t key = 0;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    it->as_object()["key"] = key++;
    out.push_back(SortedCopy(*it));
  }
  return out;
}

ResLogData ToResLogData(const boost::json::object& entry) {
  ResLogData d;
  auto text = [&](const char* key, std::string& out) {
    const auto* v = entry.if_contains(key);
    if (v && v->is_string()) out = v->get_string();
  };
  auto num = [&](const char* key, std::int64_t& out) {
    const auto* v = entry.if_contains(key);
    if (!v) return;
    if (v->is_int64()) out = v->get_int64();
    else if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
      out = static_cast<std::int64_t>(v->get_uint64());
  };
  num("rowIndex", d.rowIndex);
  text("uuid", d.uuid);
  num("code", d.code);
  text("url", d.url);
  text("host", d.host);
  num("port", d.port);
  text("status", d.status);
  text("time", d.time);
  text("peer_proxy", d.peer_proxy);
  text("use_protocol", d.use_protocol);
  text("troubleshooting", d.troubleshooting);
  text("use_time", d.use_time);
  text("bandwidth", d.bandwidth);
  num("flows", d.flows);
  if (const auto* v = entry.if_contains("result")) d.result = *v;
  num("create_at", d.create_at);
  return d;
}

boost::json::object ToJson(const ResLogData& d) {
  boost::json::object o;
  o["rowIndex"] = d.rowIndex;
  o["uuid"] = d.uuid;
  o["code"] = d.code;
  o["url"] = d.url;
  o["host"] = d.host;
  o["port"] = d.port;
  o["status"] = d.status;
  o["time"] = d.time;
  o["peer_proxy"] = d.peer_proxy;
  o["use_protocol"] = d.use_protocol;
  o["troubleshooting"] = d.troubleshooting;
  o["use_time"] = d.use_time;
  o["bandwidth"] = d.bandwidth;
  o["flows"] = d.flows;
  o["result"] = d.result;
  o["create_at"] = d.create_at;
  return o;
}

LogFilter::LogFilter(std::string_view portStr, std::string_view filter, std::string_view cate)
    : port_(Lower(portStr)), filter_(Lower(filter)), cate_(Lower(cate)) {
  if (cate_ == "all") cate_.clear();
}

bool LogFilter::Matches(std::int64_t port, std::string_view url) const {
  const std::string portText = std::to_string(port);
  if (!port_.empty() && portText.find(port_) == std::string::npos) return false;
  if (filter_.empty() && cate_.empty()) return true;
  const std::string urlText = Lower(url);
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
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace tansel::usage

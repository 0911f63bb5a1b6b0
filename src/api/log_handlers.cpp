/*
 * Handlers for the usage-log list, clearing, the JSON download and the per-host and per-protocol
 * statistics, all reading the in-memory log through UseLogStore::Read. Filtered collects pointers
 * newest line first; they are valid only inside that Read callback. LogRecord writes its envelope
 * around each entry's stored encoding, while DownloadLog parses each encoding again to
 * pretty-print it. StatsTable groups entries by key in first-seen order and feeds both the stats
 * answer and its CSV download.
 */
#include "api/log_handlers.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "api/csv.hpp"
#include "api/envelope.hpp"
#include "config/paths.hpp"
#include "usage/log_store.hpp"
#include "usage/usage_log.hpp"
#include "platform/console.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"

namespace tansel::api {
namespace {

using usage::AppendResLogData;
using usage::ClearUseLog;
using usage::LineParseOptions;
using usage::LogEntry;
using usage::LogFilter;
using usage::UseLogStore;

// The form value without surrounding white space.
std::string TrimmedForm(const ApiRequest& req, const char* name) { return std::string(util::Trim(req.Form(name))); }

// The entries that pass the filter, newest line first.
std::vector<const LogEntry*> Filtered(const std::vector<LogEntry>& entries, const LogFilter& filter) {
  // Pointers into `entries`: the caller must finish with them before the Read callback returns.
  std::vector<const LogEntry*> kept;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (filter.Matches(it->port, it->url)) kept.push_back(&*it);
  }
  return kept;
}

struct StatsRecord {
  std::string title;
  std::int64_t flows = 0;
  std::int64_t request_num = 0;
};

class StatsTable {
 public:
  void Add(const std::string& key, std::int64_t flows) {
    // try_emplace stores the next row index only for a new key, so each key has one row and rows
    // keep first-seen order; hosts a, b, a give a with 2 requests, then b with 1.
    auto [it, inserted] = index_.try_emplace(key, rows_.size());
    if (inserted) {
      rows_.push_back({key, flows, 1});
    } else {
      auto& row = rows_[it->second];
      row.flows += flows;
      row.request_num += 1;
    }
  }
  // Handed out by reference so BuildStats can move the rows out; the table is not added to after
  // that.
  std::vector<StatsRecord>& Rows() { return rows_; }

 private:
  std::vector<StatsRecord> rows_;
  std::unordered_map<std::string, size_t> index_;
};

struct Stats {
  std::vector<StatsRecord> domain;
  std::vector<StatsRecord> protocol;
  std::int64_t request_num = 0;
};

// Hosts with this many requests or more are left out of the host list.
constexpr std::int64_t kHostListBelow = 6;

Stats BuildStats() {
  return UseLogStore::Instance().Read([](const std::vector<LogEntry>& entries) {
    StatsTable protocols, hosts;
    for (const auto& e : entries) {
      protocols.Add(e.use_protocol, e.flows);
      hosts.Add(e.host, e.flows);
    }
    Stats s;
    s.request_num = static_cast<std::int64_t>(entries.size());
    s.protocol = std::move(protocols.Rows());
    auto& domain = hosts.Rows();
    // stable_sort by ascending request count keeps first-seen order among equal counts; the loop
    // then keeps only hosts with 1 to 5 requests.
    std::stable_sort(domain.begin(), domain.end(),
                     [](const auto& a, const auto& b) { return a.request_num < b.request_num; });
    for (auto& row : domain) {
      if (row.request_num < kHostListBelow) s.domain.push_back(std::move(row));
    }
    return s;
  });
}

boost::json::array StatsJson(const std::vector<StatsRecord>& rows) {
  boost::json::array out;
  for (const auto& r : rows) {
    boost::json::object o;
    o["title"] = r.title;
    o["flows"] = r.flows;
    o["request_num"] = r.request_num;
    out.push_back(std::move(o));
  }
  return out;
}

// Indents a compact JSON text one level deeper than JsonIndent puts it (texts
// hold no raw line feeds, so every line feed is a layout one).
void AppendIndented(std::string& out, const std::string& indented) {
  // The two leading blanks and the two after each line feed shift the whole block one level, so it
  // sits inside DownloadLog's "[\n" array.
  out += "  ";
  for (char c : indented) {
    out += c;
    if (c == '\n') out += "  ";
  }
}

}  // namespace

std::string PortFilterText(const std::string& port) {
  const std::string lower = util::AsciiLower(port);
  // Lower-cased, so "All Proxy Ports" or "ALL" means no port filter (empty text); any other value
  // is passed on lower-cased.
  return lower == "all proxy ports" || lower == "all" ? std::string() : lower;
}

ApiResponse LogRecord(const ApiRequest& req) {
  const LogFilter filter(PortFilterText(TrimmedForm(req, "port")), TrimmedForm(req, "filter"),
                         TrimmedForm(req, "cate"));
  ApiResponse res;
  res.status = 200;
  res.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  // The list can be the whole log: the envelope is written around the stored
  // encodings straight into the answer, without building a JSON value.
  UseLogStore::Instance().Read([&](const std::vector<LogEntry>& entries) {
    auto kept = Filtered(entries, filter);
    // Filtered gives the newest line first, and the stable sort by create_at descending keeps that
    // line order among entries of the same second.
    std::stable_sort(kept.begin(), kept.end(), [](const LogEntry* a, const LogEntry* b) {
      return a->create_at > b->create_at;
    });
    // An estimate, not a bound: each entry's stored members plus 64 bytes for its framing, so the
    // body rarely reallocates while it is written.
    size_t size = 64;
    for (const auto* e : kept) size += e->members.size() + 64;
    std::string& out = res.body;
    out.reserve(size);
    out += "{\"code\":";
    out += std::to_string(kCodeOk);
    out += ",\"data\":";
    // No matching entry gives "data":null, not an empty array; DownloadLog answers a bare null the
    // same way.
    if (kept.empty()) {
      out += "null";
    } else {
      out += '[';
      for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += ',';
        AppendResLogData(out, *kept[i]);
      }
      out += ']';
    }
    out += ",\"msg\":";
    util::AppendJsonString(out, kMsgOk);
    out += '}';
    return 0;
  });
  return res;
}

ApiResponse ClearLog(const ApiRequest&) {
  ClearUseLog();
  return JsonReturn(kCodeOk, kMsgOk);
}

ApiResponse DownloadLog(const ApiRequest& req) {
  auto field = [&](const char* name) {
    std::string v = TrimmedForm(req, name);
    return v.empty() ? std::string(util::Trim(req.Query(name))) : v;
  };
  const LogFilter filter(PortFilterText(field("port")), field("filter"), field("cate"));
  std::string body = UseLogStore::Instance().Read([&](const std::vector<LogEntry>& entries) {
    const auto kept = Filtered(entries, filter);
    if (kept.empty()) return std::string("null");
    std::string out = "[\n";
    std::string compact;
    for (size_t i = 0; i < kept.size(); ++i) {
      compact.clear();
      AppendResLogData(compact, *kept[i]);
      if (i > 0) out += ",\n";
      // This parse takes no error code, so boost::json::parse throws on a text it cannot read
      // instead of skipping the entry.
      AppendIndented(out, util::JsonIndent(boost::json::parse(compact, {}, LineParseOptions())));
    }
    out += "\n]";
    return out;
  });
  ApiResponse res = DownloadJson("use_log.json", std::move(body));
  // Older entries are in the rotated files beside it, not in the download.
  res.headers.emplace_back(kLogFileHeader, config::UseLogPath());
  return res;
}

ApiResponse StatsLog(const ApiRequest&) {
  const Stats s = BuildStats();
  boost::json::object data;
  data["domain"] = StatsJson(s.domain);
  data["protocol"] = StatsJson(s.protocol);
  data["request_num"] = s.request_num;
  return JsonReturn(kCodeOk, kMsgOk, data);
}

ApiResponse StatsLogDownload(const ApiRequest&) {
  const Stats s = BuildStats();
  // Writes the request count to the console, and "<nil>" once the CSV is built.
  platform::ConsoleLine(std::to_string(s.request_num));
  std::vector<CsvRow> rows;
  rows.push_back({"Title", "Requests", "Traffic"});
  // Host rows come first, then protocol rows, in one table under a single header row.
  for (const auto* list : {&s.domain, &s.protocol}) {
    for (const auto& r : *list) rows.push_back({r.title, std::to_string(r.request_num), std::to_string(r.flows)});
  }
  ApiResponse res = DownloadCsv("StatsRecord", rows);
  res.headers.emplace_back(kLogFileHeader, config::UseLogPath());
  platform::ConsoleLine("<nil>");  // the download's error value: none
  return res;
}

void RegisterLogRoutes(Router& router) {
  // The list and the stats are POST only; the download also takes GET so that a link can start it.
  router.Add("POST", "/api/log/list", LogRecord);
  router.Add("POST", "/api/log/clear", ClearLog);
  router.Add("GET", "/api/log/download", DownloadLog);
  router.Add("POST", "/api/log/download", DownloadLog);
  router.Add("POST", "/api/log/stats", StatsLog);
  router.Add("POST", "/api/log/stats_download", StatsLogDownload);
}

}  // namespace tansel::api

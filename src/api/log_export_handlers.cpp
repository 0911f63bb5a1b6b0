/*
 * Serves the usage log as a HAR download and as bucketed time series, each filtered like the list
 * and read within one UseLogStore::Read call. For HAR, each entry is encoded with AppendResLogData
 * and parsed back, so HarEntry sees the same object the list API sends. The series feeds each kept
 * entry straight into a SeriesBuilder keyed by port or host, then checks its bucket limit and
 * answers its result.
 */
#include "api/log_export_handlers.hpp"

#include <charconv>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "api/envelope.hpp"
#include "api/har.hpp"
#include "api/log_handlers.hpp"
#include "api/log_series.hpp"
#include "config/registry.hpp"
#include "usage/log_store.hpp"
#include "usage/usage_log.hpp"
#include "util/helpers.hpp"
#include "util/text.hpp"

namespace tansel::api {
namespace {

using usage::LogEntry;
using usage::UseLogStore;

// Evaluated at compile time; a key absent from kLogDataKeys gives the size, which the
// static_assert below turns into a build error.
constexpr std::size_t FieldIndex(std::string_view key) {
  for (std::size_t i = 0; i < usage::kLogDataKeys.size(); ++i) {
    if (usage::kLogDataKeys[i] == key) return i;
  }
  return usage::kLogDataKeys.size();
}
constexpr std::size_t kCodeField = FieldIndex("code");
static_assert(kCodeField < usage::kLogDataKeys.size());

// The entry's `code` as written in its line; 0 when absent or not a number.
std::int64_t EntryCode(const LogEntry& e) {
  // Each field is an (offset, length) pair into the entry's members text; a zero length means
  // absent, and a failed from_chars leaves code at 0.
  const auto [at, len] = e.fields[kCodeField];
  std::int64_t code = 0;
  if (len > 0) std::from_chars(e.members.data() + at, e.members.data() + at + len, code);
  return code;
}

// The list's filter fields: the form's, else (for downloads started by a
// link) the query string's.
usage::LogFilter FilterOf(const ApiRequest& req) {
  auto field = [&](const char* name) {
    std::string v(util::Trim(req.Form(name)));
    // A form field that is present but blank also falls back to the query string, so a download
    // link can carry the filters.
    return v.empty() ? std::string(util::Trim(req.Query(name))) : v;
  };
  return usage::LogFilter(PortFilterText(field("port")), field("filter"), field("cate"));
}

}  // namespace

ApiResponse DownloadHar(const ApiRequest& req) {
  const usage::LogFilter filter = FilterOf(req);
  boost::json::array entries = UseLogStore::Instance().Read([&](const std::vector<LogEntry>& log) {
    boost::json::array out;
    std::string compact;
    // Oldest first, as an archive of a session reads.
    for (const auto& e : log) {
      if (!filter.Matches(e.port, e.url)) continue;
      compact.clear();
      usage::AppendResLogData(compact, e);
      boost::system::error_code ec;
      // An entry whose encoding does not parse back to an object is skipped rather than failing
      // the whole download.
      const auto v = boost::json::parse(compact, ec, {}, usage::LineParseOptions());
      if (ec || !v.is_object()) continue;
      out.push_back(HarEntry(v.get_object()));
    }
    return out;
  });
  const auto version = config::Registries().GetDefault().version;
  return DownloadJson("use_log.har", boost::json::serialize(HarDocument(std::move(entries), version)));
}

ApiResponse LogSeries(const ApiRequest& req) {
  const usage::LogFilter filter = FilterOf(req);
  const std::string bucket_text(util::Trim(req.Form("bucket")));
  // An empty bucket uses the default; any text that does not come out above 0 is refused just
  // below.
  const std::int64_t bucket = bucket_text.empty() ? kDefaultSeriesBucket : util::StoI(bucket_text);
  if (bucket <= 0) return JsonReturn(kCodeRefused, "bucket must be a whole number of seconds above 0");
  const std::string by = util::AsciiLower(util::Trim(req.Form("by")));
  if (!by.empty() && by != "port" && by != "host") return JsonReturn(kCodeRefused, "by must be port or host");
  const bool by_host = by == "host";
  // The port list's sparklines want a series for every port, not the busiest ten.
  const std::string top_text(util::Trim(req.Form("top")));
  // An empty top uses kSeriesTopKeys; the range check below refuses 0, negatives and anything
  // above kMaxSeriesTopKeys.
  const std::int64_t top = top_text.empty() ? static_cast<std::int64_t>(kSeriesTopKeys) : util::StoI(top_text);
  if (top < 1 || top > kMaxSeriesTopKeys) {
    return JsonReturn(kCodeRefused, "top must be a whole number from 1 to " + std::to_string(kMaxSeriesTopKeys));
  }
  // The sparklines want only the last hour: entries before `since` are left out.
  const std::int64_t since = util::StoI(std::string(util::Trim(req.Form("since"))));

  SeriesBuilder builder(bucket);
  UseLogStore::Instance().Read([&](const std::vector<LogEntry>& log) {
    std::string key;
    for (const auto& e : log) {
      // Entries with create_at below `since` are skipped before the filter is tried.
      if (e.create_at < since || !filter.Matches(e.port, e.url)) continue;
      key = by_host ? e.host : std::to_string(e.port);
      // Any code other than 200 counts as a failure, including 0 for an entry whose code is
      // missing.
      builder.Add(e.create_at, key, EntryCode(e) != 200, e.flows);
    }
    return 0;
  });
  // The bucket limit is checked only after the whole pass over the log, so a refused request still
  // reads every entry.
  if (builder.TooManyBuckets()) {
    return JsonReturn(kCodeRefused, "More than " + std::to_string(kMaxSeriesBuckets) +
                                        " buckets: choose a larger bucket or a later since");
  }
  return JsonReturn(kCodeOk, "success", builder.Result(static_cast<std::size_t>(top)));
}

void RegisterLogExportRoutes(Router& router) {
  // GET lets a plain link start the download; its filters then come from the query string through
  // FilterOf.
  router.Add("GET", "/api/log/har", DownloadHar);
  router.Add("POST", "/api/log/har", DownloadHar);
  router.Add("POST", "/api/log/series", LogSeries);
}

}  // namespace tansel::api

// Session rotation, the HAR export, the time series and the exit check's
// refusals: the pure parts as tables, the routes over a written use.log and
// filled registries.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "api/har.hpp"
#include "api/log_export_handlers.hpp"
#include "api/log_series.hpp"
#include "api/port_test_handler.hpp"
#include "api/session_rotation.hpp"
#include "api/api_support.hpp"
#include "config/paths.hpp"
#include "config/registry.hpp"
#include "usage/capture.hpp"
#include "usage/usage_log.hpp"

namespace tansel::api {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;
using test::ApiTest;
using test::Post;
using test::ReadEnvelope;

// ---- session rotation ----

TEST(SessionTokenTest, ReplacesAppendsOrAddsTheSessionPair) {
  // Each pair is a user name before and after setting the token NEW. A value after session or
  // sessid is replaced wherever it sits, a bare key gets the value, and otherwise -session-NEW is
  // appended. The first piece counts as the base name, so "session-x" gains a new pair instead of
  // having x replaced.
  const std::pair<std::string, std::string> cases[] = {
      {"name-region-us-session-k3j9", "name-region-us-session-NEW"},
      {"name-session-k3j9-region-us", "name-session-NEW-region-us"},  // not only at the end
      {"name-sessid-1", "name-sessid-NEW"},
      {"name-region-us-session", "name-region-us-session-NEW"},  // a key without its value
      {"name-region-us", "name-region-us-session-NEW"},
      {"name", "name-session-NEW"},
      {"session-x", "session-x-session-NEW"},  // the base name is never an option
      {"", "-session-NEW"},
  };
  for (const auto& [before, after] : cases) EXPECT_EQ(WithSessionToken(before, "NEW"), after) << before;
  // The third argument replaces the dash as the separator both when searching and when appending.
  EXPECT_EQ(WithSessionToken("a_session_1", "T", '_'), "a_session_T");
}

TEST(SessionTokenTest, TokensAreEightLowerCaseLettersOrDigitsAndVary) {
  const std::regex form("[a-z0-9]{8}");
  const std::string first = NewSessionToken();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  bool varied = false;
  // Up to five more tokens are drawn, and the check fails only if every one equals the first, so
  // one chance repeat does not fail it.
  for (int i = 0; i < 5 && !varied; ++i) varied = NewSessionToken() != first;
  EXPECT_TRUE(varied);
}

class RotateSessionTest : public ApiTest {};

TEST_F(RotateSessionTest, NewNameForTheOpenPortsUpstreamAndTheRecord) {
  auto& reg = config::Registries();
  // Port 10001 is open, meaning it has an upstream built from its record.
  reg.StorePort(test::PortRecord(10001, "a", "bob-region-us-session-old"));
  reg.SetUpstream(10001, config::UpstreamOf(*reg.GetPort(10001)));
  auto closed = test::PortRecord(10002, "b", "amy");
  // Port 10002 is stored with port_status 1 and given no upstream, so it is closed.
  closed.port_status = 1;
  reg.StorePort(closed);

  // The ports field is a comma list; the blank after the comma is accepted.
  const auto env = ReadEnvelope(RotateSession(Post("/api/rotate_session", {{"ports", "10001, 10002"}})));
  ASSERT_EQ(env.code, 0) << env.msg;
  const auto& rows = env.data.as_array();
  ASSERT_EQ(rows.size(), 2u);
  // Rows are checked in the order the ports were listed: 10001 first, then 10002.
  const std::string user = std::string(rows[0].at("user").as_string());
  EXPECT_TRUE(std::regex_match(user, std::regex("bob-region-us-session-[a-z0-9]{8}"))) << user;
  EXPECT_EQ(reg.GetPort(10001)->username, user);
  // The live upstream carries the new name too, not only the stored record.
  EXPECT_EQ(reg.LookupUpstream(10001)->Username, user);  // new connections use it at once
  EXPECT_TRUE(rows[1].at("user").as_string().starts_with("amy-session-"));
  EXPECT_FALSE(reg.LookupUpstream(10002));  // a closed port stays closed
}

TEST_F(RotateSessionTest, RefusalsChangeNothing) {
  auto& reg = config::Registries();
  reg.StorePort(test::PortRecord(10001, "a", "bob"));
  // A port of "0" is invalid here rather than empty. An unknown port inside a list is named in the
  // message.
  const std::pair<test::Fields, std::string> cases[] = {
      {{}, "Port Empty"},
      {{{"port", "0"}}, "Port Invalid"},
      {{{"ports", "10001,x"}}, "Port Invalid"},
      {{{"ports", "10001,10009"}}, "Port Not Config: 10009"},
  };
  for (const auto& [form, msg] : cases) {
    const auto env = ReadEnvelope(RotateSession(Post("/api/rotate_session", form)));
    EXPECT_EQ(env.code, -1);
    EXPECT_EQ(env.msg, msg);
  }
  // The stored name is unchanged, so a refusal caused by the second port of a list also leaves the
  // first port alone.
  EXPECT_EQ(reg.GetPort(10001)->username, "bob");
}

// ---- HAR ----

// What HAR 1.2 requires of each object, as a table: member, kind.
enum class Kind { kString, kInteger, kNumber, kArray, kObject };
// One member a HAR object must have, and the JSON kind its value must be.
struct Rule {
  const char* member;
  Kind kind;
};
// kInteger accepts either signed or unsigned storage because the parser may choose either for a
// whole number; kNumber also admits doubles.
bool Fits(const value& v, Kind k) {
  switch (k) {
    case Kind::kString: return v.is_string();
    case Kind::kInteger: return v.is_int64() || v.is_uint64();
    case Kind::kNumber: return v.is_number();
    case Kind::kArray: return v.is_array();
    case Kind::kObject: return v.is_object();
  }
  // Reached only for a Kind outside the listed enumerators.
  return false;
}
// Each table lists the members HarViolations requires in one kind of HAR object. Nested objects
// are checked against their own table once their parent passes.
const std::vector<Rule> kLogRules = {{"version", Kind::kString}, {"creator", Kind::kObject}, {"entries", Kind::kArray}};
const std::vector<Rule> kCreatorRules = {{"name", Kind::kString}, {"version", Kind::kString}};
const std::vector<Rule> kEntryRules = {{"startedDateTime", Kind::kString}, {"time", Kind::kNumber},
                                       {"request", Kind::kObject},         {"response", Kind::kObject},
                                       {"cache", Kind::kObject},           {"timings", Kind::kObject}};
const std::vector<Rule> kRequestRules = {{"method", Kind::kString},     {"url", Kind::kString},
                                         {"httpVersion", Kind::kString}, {"cookies", Kind::kArray},
                                         {"headers", Kind::kArray},      {"queryString", Kind::kArray},
                                         {"headersSize", Kind::kInteger}, {"bodySize", Kind::kInteger}};
const std::vector<Rule> kResponseRules = {{"status", Kind::kInteger},    {"statusText", Kind::kString},
                                          {"httpVersion", Kind::kString}, {"cookies", Kind::kArray},
                                          {"headers", Kind::kArray},      {"content", Kind::kObject},
                                          {"redirectURL", Kind::kString}, {"headersSize", Kind::kInteger},
                                          {"bodySize", Kind::kInteger}};
const std::vector<Rule> kContentRules = {{"size", Kind::kInteger}, {"mimeType", Kind::kString}};
const std::vector<Rule> kTimingsRules = {{"send", Kind::kNumber}, {"wait", Kind::kNumber}, {"receive", Kind::kNumber}};
const std::vector<Rule> kNameValueRules = {{"name", Kind::kString}, {"value", Kind::kString}};

// The HAR 1.2 violations of `doc`, one text each.
std::vector<std::string> HarViolations(const value& doc) {
  std::vector<std::string> out;
  // Records where.member for each missing or wrongly typed member and returns false if any failed.
  // Callers then skip the object's children, so the at() calls below only touch members that exist
  // with the right kind.
  auto check = [&](const value& v, const std::vector<Rule>& rules, const std::string& where) {
    if (!v.is_object()) {
      out.push_back(where + " is not an object");
      return false;
    }
    bool ok = true;
    for (const auto& r : rules) {
      const auto* m = v.as_object().if_contains(r.member);
      if (!m || !Fits(*m, r.kind)) {
        out.push_back(where + "." + r.member);
        ok = false;
      }
    }
    return ok;
  };
  // Runs the name/value rules on every item; it relies on check having already found the list to
  // be an array.
  auto names = [&](const value& list, const std::string& where) {
    for (const auto& nv : list.as_array()) check(nv, kNameValueRules, where + "[]");
  };
  // A document without a top-level log object gives exactly one violation.
  if (!doc.is_object() || !doc.as_object().contains("log")) return {"no log"};
  const auto& log = doc.at("log");
  // When log's own members are wrong, nothing below it is examined.
  if (!check(log, kLogRules, "log")) return out;
  if (log.at("version") != "1.2") out.push_back("log.version");
  check(log.at("creator"), kCreatorRules, "log.creator");
  // An ISO 8601 timestamp with optional fractional seconds and a zone of Z or ±hh:mm.
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))");
  for (const auto& e : log.at("entries").as_array()) {
    // An entry missing a required member is reported once and its contents are not examined.
    if (!check(e, kEntryRules, "entry")) continue;
    if (!std::regex_match(std::string(e.at("startedDateTime").as_string()), iso)) out.push_back("startedDateTime");
    if (check(e.at("request"), kRequestRules, "request")) {
      names(e.at("request").at("headers"), "request.headers");
      names(e.at("request").at("queryString"), "request.queryString");
    }
    if (check(e.at("response"), kResponseRules, "response")) {
      names(e.at("response").at("headers"), "response.headers");
      check(e.at("response").at("content"), kContentRules, "response.content");
    }
    if (check(e.at("timings"), kTimingsRules, "timings")) {
      // time is the sum of the known timings; none is below -1, and the
      // three required ones are not unknown.
      double sum = 0;
      // Every timings member counts, not only the three required ones, and -1 (unknown) is left
      // out of the sum. For example, send 1, wait 10, receive 1 and connect -1 sum to 12, which
      // must equal time.
      for (const auto& t : e.at("timings").as_object()) {
        const double ms = t.value().to_number<double>();
        if (ms < -1) out.push_back("timings." + std::string(t.key()));
        if (ms >= 0) sum += ms;
      }
      for (const char* k : {"send", "wait", "receive"}) {
        // send, wait and receive may not be -1, even though other timings may.
        if (e.at("timings").at(k).to_number<double>() < 0) out.push_back(std::string("timings.") + k);
      }
      if (sum != e.at("time").to_number<double>()) out.push_back("time is not the sum of the timings");
    }
  }
  return out;
}

// A detail record as the engine stores it in `result`.
value Detail(object capture, std::int64_t ms) { return usage::dealRequestMap(capture, ms); }

// use.log of the test's HOME, whose logs folder the program would have made.
void WriteLogFile(const std::string& content) {
  // The logs folder must exist before use.log can be written into it.
  std::filesystem::create_directories(config::LogsFolder());
  testing::TempHome::WriteUseLog(content);
}

// Builds one use.log record in the shape HarEntry reads. Only code, url, host, protocol, result,
// troubleshooting and flows vary between tests; the other members are fixed.
object LogEntry(std::int64_t code, const std::string& url, const std::string& host, const std::string& protocol,
                const value& result, const std::string& troubleshooting = "-", std::int64_t flows = 0) {
  return object{{"rowIndex", 0},   {"uuid", "u"},           {"code", code},
                {"url", url},      {"host", host},          {"port", 10001},
                {"status", ""},    {"time", "12 ms"},       {"peer_proxy", "-"},
                {"use_protocol", protocol}, {"troubleshooting", troubleshooting}, {"use_time", ""},
                {"bandwidth", ""}, {"flows", flows},        {"result", result},
                {"create_at", 1765800000}};
}

TEST(HarEntryTest, AnHttpExchangeWithItsHeadersBodyAndTimes) {
  // The capture mixes request keys, response status keys, headers and the body. HarEntry must sort
  // them into request and response and take 12 ms as the duration.
  const value result = Detail({{"Request Method", "GET"},
                               {"Request Url", "http://shop.example/a?q=1&x=y"},
                               {"Status Code", "404 Not Found"},
                               {"Status", "404"},
                               {"Host", "shop.example"},
                               {"Cookie", "secret"},
                               {"Content-Type", "text/html"},
                               {"Location", "/b"},
                               {"Body", "gone"}},
                              12);
  const object e = HarEntry(LogEntry(200, "http://shop.example/a?q=1&x=y", "shop.example:80", "http", result));
  EXPECT_EQ(e.at("startedDateTime"), "2025-12-15T12:00:00.000Z");
  // time comes from the 12 ms passed to Detail, and the same value appears as the connect timing.
  EXPECT_EQ(e.at("time"), 12);
  const auto& req = e.at("request").as_object();
  EXPECT_EQ(req.at("method"), "GET");
  EXPECT_EQ(req.at("url"), "http://shop.example/a?q=1&x=y");
  // The query string is split at & and = into name/value pairs, kept in their order.
  EXPECT_EQ(boost::json::serialize(req.at("queryString")),
            R"([{"name":"q","value":"1"},{"name":"x","value":"y"}])");
  const std::string request_headers = boost::json::serialize(req.at("headers"));
  // The Cookie header stays listed, but its value is replaced, so the archive carries no cookie
  // text.
  EXPECT_NE(request_headers.find(R"({"name":"Cookie","value":"[redacted]"})"), std::string::npos) << request_headers;
  const auto& res = e.at("response").as_object();
  EXPECT_EQ(res.at("status"), 404);
  // "404 Not Found" is split into the numeric status and the remaining text, and Location becomes
  // redirectURL.
  EXPECT_EQ(res.at("statusText"), "Not Found");
  EXPECT_EQ(res.at("redirectURL"), "/b");
  EXPECT_EQ(res.at("content").at("text"), "gone");
  EXPECT_EQ(res.at("content").at("mimeType"), "text/html");
  // The capture's own status keys are not headers of the answer.
  EXPECT_EQ(boost::json::serialize(res.at("headers")).find("\"Status\""), std::string::npos);
  EXPECT_EQ(e.at("timings").at("connect"), 12);
}

TEST(HarEntryTest, TunnelsAndRefusals) {
  struct Case {
    object entry;
    std::string url, method, comment;
    std::int64_t status;
  };
  const Case cases[] = {
      {LogEntry(200, "h.example:443", "h.example:443", "https", Detail({{"Request Method", "CONNECT"}}, 3), "-", 5000),
       "https://h.example:443/", "CONNECT", "", 0},
      {LogEntry(200, "10.0.0.1:22", "10.0.0.1:22", "socks5", value(""), "-", 77), "socks5://10.0.0.1:22", "CONNECT", "", 0},
      {LogEntry(-1, "x.example:443", "x.example:443", "https", value("Domain blacklist"), "Domain blacklist"),
       "https://x.example:443/", "CONNECT", "Domain blacklist", 0},
      {LogEntry(-1, "", "", "", value("Unsupported protocol")), "", "", "Unsupported protocol", 0},
  };
  for (const auto& c : cases) {
    const object e = HarEntry(c.entry);
    EXPECT_EQ(e.at("request").at("url").as_string(), c.url);
    EXPECT_EQ(e.at("request").at("method").as_string(), c.method);
    EXPECT_EQ(e.at("response").at("status"), c.status);
    // _flows carries the entry's flows count unchanged, including 0 for refusals.
    EXPECT_EQ(e.at("_flows"), c.entry.at("flows"));
    EXPECT_EQ(e.contains("comment") ? std::string(e.at("comment").as_string()) : "", c.comment);
    // Each entry, wrapped alone in a document, must pass every HAR rule above.
    EXPECT_EQ(HarViolations(HarDocument(array{e}, "1")), std::vector<std::string>{}) << c.url;
  }
}

class HarRouteTest : public ApiTest {};

TEST_F(HarRouteTest, TheFilteredLogAsAValidArchiveOldestFirst) {
  std::string content;
  // Appends one encoded use.log line with the given uuid, port, URL, protocol, detail and time;
  // code, duration, flows and host are the same for every line.
  auto add = [&](const char* uuid, int port, const char* url, const char* proto, value data, std::int64_t at) {
    content += usage::EncodeLogData(uuid,
                                    {.code = 200, .port = port, .duration = 4, .flows = 10, .status = "200",
                                     .host = "h:443", .url = url, .protoType = proto, .data = data},
                                    "t", at) +
               "\n";
  };
  add("a", 10001, "http://one.example/", "http", Detail({{"Request Method", "GET"}, {"Status Code", "200 OK"}}, 4), 100);
  // Entry b is on port 10002, so the port filter drops it.
  add("b", 10002, "h:443", "https", value(""), 101);
  add("c", 10001, "h:443", "socks5", value(""), 102);
  WriteLogFile(content);

  const auto res = DownloadHar(Post("/api/log/har", {{"port", "10001"}}));
  EXPECT_EQ(test::HeaderOf(res, "Content-Disposition"), "attachment; filename=use_log.har");
  const value doc = boost::json::parse(res.body);
  EXPECT_EQ(HarViolations(doc), std::vector<std::string>{});
  const auto& entries = doc.at("log").at("entries").as_array();
  // Of the two entries on port 10001, a at time 100 comes before c at 102.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].at("request").at("url"), "http://one.example/");
  EXPECT_EQ(entries[1].at("request").at("url"), "socks5://h:443");
  EXPECT_EQ(doc.at("log").at("creator").at("name"), "Tansel Proxy Manager");
}

// ---- series ----

// Each case: entries (time, key, failure, bytes), bucket, expected result.
TEST(SeriesBuilderTest, BucketsKeysAndOther) {
  struct Point {
    std::int64_t time;
    std::string key;
    bool failure;
    std::int64_t bytes;
  };
  struct Case {
    const char* name;
    std::int64_t bucket;
    std::vector<Point> points;
    std::size_t top;
    const char* expected;
  };
  // Each case feeds points to a builder with the given bucket width and compares the serialized
  // result for the given top count. Points at time 0 are dropped. The start is the earliest point
  // floored to the width: 125 with width 60 gives 120, and 250 falls in bucket (250-120)/60 = 2.
  // Bytes count on failures too. Keys are ranked by request count, ties broken by key, and keys
  // past top merge into other. An earlier point arriving later moves the start back.
  const Case cases[] = {
      {"empty", 60, {}, 10, R"({"bucket":60,"start":0,"series":[]})"},
      {"no time is left out", 60, {{0, "a", false, 1}}, 10, R"({"bucket":60,"start":0,"series":[]})"},
      {"gaps are zero buckets, start is the first bucket's", 60,
       {{125, "a", false, 5}, {130, "a", true, 1}, {250, "a", false, 2}}, 10,
       R"({"bucket":60,"start":120,"series":[{"key":"a","requests":[2,0,1],"failures":[1,0,0],"bytes":[6,0,2]}]})"},
      {"keys share the time axis; busiest first, ties by key", 10,
       {{100, "b", false, 1}, {115, "a", false, 1}, {105, "c", false, 1}, {116, "c", false, 1}}, 10,
       R"({"bucket":10,"start":100,"series":[{"key":"c","requests":[1,1],"failures":[0,0],"bytes":[1,1]},)"
       R"({"key":"a","requests":[0,1],"failures":[0,0],"bytes":[0,1]},)"
       R"({"key":"b","requests":[1,0],"failures":[0,0],"bytes":[1,0]}]})"},
      {"beyond the top keys is other", 10,
       {{100, "a", false, 1}, {100, "a", false, 1}, {100, "b", true, 2}, {110, "c", false, 3}}, 1,
       R"({"bucket":10,"start":100,"series":[{"key":"a","requests":[2,0],"failures":[0,0],"bytes":[2,0]},)"
       R"({"key":"other","requests":[1,1],"failures":[1,0],"bytes":[2,3]}]})"},
      {"an earlier entry after a later one", 10, {{120, "a", false, 1}, {100, "a", false, 1}}, 10,
       R"({"bucket":10,"start":100,"series":[{"key":"a","requests":[1,0,1],"failures":[0,0,0],"bytes":[1,0,1]}]})"},
  };
  for (const auto& c : cases) {
    // A fresh builder per case, since Add accumulates.
    SeriesBuilder b(c.bucket);
    for (const auto& p : c.points) b.Add(p.time, p.key, p.failure, p.bytes);
    EXPECT_EQ(boost::json::serialize(b.Result(c.top)), c.expected) << c.name;
  }
}

TEST(SeriesBuilderTest, ASpanOfTooManyBucketsIsRefusedNotBuilt) {
  SeriesBuilder b(1);
  b.Add(1000, "a", false, 1);
  // With width 1, times 1000 through 1000+kMaxSeriesBuckets-1 make exactly kMaxSeriesBuckets
  // buckets, which is allowed; one second more makes one bucket too many.
  b.Add(1000 + kMaxSeriesBuckets - 1, "a", false, 1);
  EXPECT_FALSE(b.TooManyBuckets());
  b.Add(1000 + kMaxSeriesBuckets, "a", false, 1);
  EXPECT_TRUE(b.TooManyBuckets());
}

class SeriesRouteTest : public ApiTest {};

TEST_F(SeriesRouteTest, FiltersFailuresByHostAndRefusals) {
  std::string content;
  // Appends one use.log line; the host doubles as the URL and flows serve as the entry's bytes.
  auto add = [&](int code, int port, const char* host, std::int64_t flows, std::int64_t at) {
    content += usage::EncodeLogData("u", {.code = code, .port = port, .flows = flows, .host = host, .url = host}, "t", at) +
               "\n";
  };
  add(200, 10001, "a:443", 100, 600);
  add(-1, 10001, "b:443", 0, 610);
  add(200, 10002, "a:443", 50, 700);
  WriteLogFile(content);

  auto series = [&](test::Fields form) { return ReadEnvelope(LogSeries(Post("/api/log/series", std::move(form)))); };
  // Port 10001's entries at 600 and 610 share one 60-second bucket starting at 600. The -1 code
  // counts as a failure, and its 0 flows add nothing to bytes.
  auto env = series({{"port", "10001"}});
  ASSERT_EQ(env.code, 0) << env.msg;
  EXPECT_EQ(boost::json::serialize(env.data),
            R"({"bucket":60,"start":600,"series":[{"key":"10001","requests":[2],"failures":[1],"bytes":[100]}]})");
  // Grouped by host with hour buckets, a:443 joins both ports' entries: 2 requests and 100+50
  // bytes.
  env = series({{"by", "host"}, {"bucket", "3600"}});
  EXPECT_EQ(boost::json::serialize(env.data.at("series")),
            R"([{"key":"a:443","requests":[2],"failures":[0],"bytes":[150]},)"
            R"({"key":"b:443","requests":[1],"failures":[1],"bytes":[0]}])");
  env = series({{"since", "700"}});
  // since 700 keeps only the entry at 700, and 700 floored to 60 seconds gives start 660.
  EXPECT_EQ(env.data.at("start"), 660);
  EXPECT_EQ(series({{"bucket", "0"}}).msg, "bucket must be a whole number of seconds above 0");
  EXPECT_EQ(series({{"by", "country"}}).msg, "by must be port or host");
  // With no port filter and width 1, the span from 600 to 700 fills 101 one-second buckets.
  EXPECT_EQ(series({{"bucket", "1"}}).data.at("series").as_array()[0].at("requests").as_array().size(), 101u);
}

// `top`: how many keys keep a series of their own (the port list asks for
// every port); anything but a whole number in 1..61 is refused.
TEST_F(SeriesRouteTest, TopKeysAndItsBounds) {
  std::string content;
  for (int port = 10000; port <= 10060; ++port) {
    // Port 10000+i gets i+1 entries at the same time, so every port has a different count: 10060
    // has 61 and 10000 has one.
    for (int n = 0; n <= port - 10000; ++n) {  // port 10060 busiest, 10000 least
      content += usage::EncodeLogData("u", {.code = 200, .port = port, .flows = 1, .host = "h", .url = "h"}, "t", 600) + "\n";
    }
  }
  WriteLogFile(content);
  const std::string refused = "top must be a whole number from 1 to 61";
  struct Case {
    const char* top;
    std::size_t series;      // 0: refused
    const char* last_key;    // the last series' key
  };
  // An empty top gives 10 ports plus other. 60 keeps 60 ports and merges the least busy into
  // other, while 61 gives every port its own series, ending with 10000. Zero, more than 61,
  // negative, non-numeric and decimal forms are all refused.
  const Case cases[] = {
      {"", 11, "other"},  {"1", 2, "other"},   {"60", 61, "other"}, {"61", 61, "10000"},
      {"0", 0, ""},       {"62", 0, ""},       {"-3", 0, ""},       {"ten", 0, ""},
      {"5.0", 0, ""},
  };
  for (const auto& c : cases) {
    const auto env = ReadEnvelope(LogSeries(Post("/api/log/series", {{"top", c.top}})));
    if (c.series == 0) {
      EXPECT_EQ(env.code, -1) << c.top;
      EXPECT_EQ(env.msg, refused) << c.top;
      continue;
    }
    ASSERT_EQ(env.code, 0) << c.top << ": " << env.msg;
    const auto& series = env.data.at("series").as_array();
    ASSERT_EQ(series.size(), c.series) << c.top;
    EXPECT_EQ(series[0].at("key"), "10060") << c.top;
    EXPECT_EQ(series.back().at("key"), c.last_key) << c.top;
  }
}

// ---- exit check ----

class TestExitTest : public ApiTest {};

TEST_F(TestExitTest, RefusedWithoutAPortOrWithoutTheServiceSetting) {
  // The variable is unset for this scope so the second refusal is reached whatever the machine's
  // environment holds.
  testing::ScopedEnv unset("TANSEL_IPINFO_URL", std::nullopt);
  // The port check comes first: with no port, the missing service is not what gets reported.
  EXPECT_EQ(TestExit(Post("/api/test/exit")).body, R"({"code":-1,"data":{},"msg":"Port Empty"})");
  EXPECT_EQ(TestExit(Post("/api/test/exit", {{"port", "10001"}})).body,
            R"({"code":-1,"data":{},"msg":"No IP-information service: set TANSEL_IPINFO_URL"})");
}

}  // namespace
}  // namespace tansel::api

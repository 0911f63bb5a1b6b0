/*
 * Tests the use-log handlers against a use.log written under a temporary home that UseLogHome sets
 * up for each test. WriteLog turns Entry rows into log lines with EncodeLogData, giving the line
 * at index N the uuid "lineN", so results are checked as uuid sequences. LogRecord lists entries
 * filtered by port, filter text and cate, newest first. DownloadLog applies the same filters,
 * reads the query when the form lacks a field, and lists later lines first without sorting by
 * time. StatsLog and StatsLogDownload add up requests and traffic per host and per protocol. A
 * missing or cleared log reads as empty, and an empty listing is JSON null.
 */
#include "api/log_handlers.hpp"

#include <filesystem>
#include <set>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "support/temp_home.hpp"
#include "usage/usage_log.hpp"
#include "util/json_write.hpp"

namespace tansel::api {
namespace {

using tansel::testing::TempHome;
using usage::EncodeLogData;
using tansel::testing::UseLogHome;

// The defaults let a test give only port and url. Every line with default createAt shares the
// second 100, so their order comes from position in the file.
struct Entry {
  int port;
  std::string url;
  std::string host = "h:443";
  std::string proto = "https";
  std::int64_t flows = 0;
  std::int64_t createAt = 100;
};

// Writes the entries as use.log, oldest first; each uuid names its line.
void WriteLog(const std::vector<Entry>& entries) {
  std::string content;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // Code 200, status "200" and use_time "t" are the same on every line; only the Entry fields
    // vary.
    content += EncodeLogData("line" + std::to_string(i),
                             {.code = 200, .port = e.port, .flows = e.flows, .status = "200", .host = e.host,
                              .url = e.url, .protoType = e.proto, .data = ""},
                             "t", e.createAt) +
               "\n";
  }
  TempHome::WriteUseLog(content);
}

api::ApiRequest Form(std::vector<std::pair<std::string, std::string>> form,
                     std::vector<std::pair<std::string, std::string>> query = {}) {
  api::ApiRequest req;
  req.method = "POST";
  req.form = std::move(form);
  req.query = std::move(query);
  return req;
}

std::string Header(const api::ApiResponse& res, const std::string& name) {
  for (const auto& [k, v] : res.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

// The uuids ("lineN") of a listed data array, in order; empty for null.
std::vector<std::string> Lines(const boost::json::value& data) {
  std::vector<std::string> out;
  if (data.is_null()) return out;
  for (const auto& e : data.as_array()) out.emplace_back(e.at("uuid").as_string());
  return out;
}

// Also asserts a successful envelope before returning the uuids.
std::vector<std::string> Listed(std::vector<std::pair<std::string, std::string>> form) {
  const auto res = LogRecord(Form(std::move(form)));
  const auto body = boost::json::parse(res.body);
  EXPECT_EQ(body.at("code"), 0);
  EXPECT_EQ(body.at("msg"), "OK");
  return Lines(body.at("data"));
}

class LogApi : public ::testing::Test {
 protected:
  UseLogHome home_;
};

TEST_F(LogApi, ListFiltersAndOrdersNewestFirst) {
  WriteLog({{10000, "http://Shop.example/", "a", "http", 0, 700},
            {10001, "https://a/"},
            {10009, "b:443", "b", "https", 0, 700},
            {10010, "https://SHOP/x"},
            {10030, "http://x/1003"},
            {10003, "http://y/"}});
  using V = std::vector<std::string>;
  struct Case {
    std::vector<std::pair<std::string, std::string>> form;
    V lines;
  };
  const std::vector<Case> cases = {
      // Newer second first; among equal seconds the later line first.
      {{}, {"line2", "line0", "line5", "line4", "line3", "line1"}},
      {{{"port", " All Proxy Ports "}}, {"line2", "line0", "line5", "line4", "line3", "line1"}},
      {{{"port", "ALL"}}, {"line2", "line0", "line5", "line4", "line3", "line1"}},
      {{{"port", "10001"}}, {"line1"}},
      {{{"port", "1000"}}, {"line2", "line0", "line5", "line1"}},
      {{{"filter", "Shop"}}, {"line0", "line3"}},
      {{{"filter", "1003"}}, {"line4"}},
      {{{"cate", "https"}}, {"line3", "line1"}},
      {{{"cate", "all"}, {"port", "1001"}}, {"line3"}},
      {{{"port", "2"}}, V{}},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& [k, v] : c.form) what += k + "=" + v + " ";
    EXPECT_EQ(Listed(c.form), c.lines) << what;
  }
}

// The entry sets no url, yet the listing shows the host "h:1" there. The result field carries the
// data text "No IP", and the keys appear in one fixed order.
TEST_F(LogApi, ListAnswersTheEnvelopeWithEntriesInFieldOrder) {
  TempHome::WriteUseLog(
      EncodeLogData("id", {.code = -1, .port = 10005, .host = "h:1", .data = "No IP"}, "t", 9) + "\n");
  const auto res = LogRecord(Form({}));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(Header(res, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.body,
            R"({"code":0,"data":[{"rowIndex":0,"uuid":"id","code":-1,"url":"h:1","host":"h:1","port":10005,)"
            R"("status":"","time":"","peer_proxy":"-","use_protocol":"","troubleshooting":"-","use_time":"t",)"
            R"("bandwidth":"","flows":0,"result":"No IP","create_at":9}],"msg":"OK"})");
}

TEST_F(LogApi, ClearThenListGivesNull) {
  WriteLog({{10001, "a"}, {10002, "b"}});
  const auto cleared = ClearLog(Form({}));
  EXPECT_EQ(cleared.body, R"({"code":0,"data":{},"msg":"OK"})");
  EXPECT_EQ(TempHome::ReadUseLog(), "");
  // After a clear, data is null rather than an empty array.
  EXPECT_EQ(LogRecord(Form({})).body, R"({"code":0,"data":null,"msg":"OK"})");
}

// The use.log path is made a directory so the file cannot be emptied, and the answer is still a
// success envelope.
TEST_F(LogApi, ClearAnswersOkEvenWhenTheFileCannotBeEmptied) {
  std::filesystem::remove_all(std::filesystem::path(config::UseLogPath()).parent_path());
  std::filesystem::create_directories(config::UseLogPath());  // a folder where the file should be
  EXPECT_EQ(ClearLog(Form({})).body, R"({"code":0,"data":{},"msg":"OK"})");
}

TEST_F(LogApi, DownloadIsIndentedWithItsHeadersAndKeepsLineOrder) {
  WriteLog({{10001, "http://a/", "h:443", "https", 0, 9}, {10002, "http://b/", "h:443", "https", 0, 1}});
  const auto res = DownloadLog(Form({{"port", "10002"}}));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(Header(res, "Content-Disposition"), "attachment; filename=use_log.json");
  EXPECT_EQ(Header(res, "Content-Type"), "application/json");
  EXPECT_EQ(Header(res, "X-Log-File"), config::UseLogPath());  // the current file, not the rotated ones
  // Filtering to port 10002 keeps rowIndex 1, the line's position in the file, and the body is
  // indented by two spaces per level.
  EXPECT_EQ(res.body,
            "[\n  {\n    \"rowIndex\": 1,\n    \"uuid\": \"line1\",\n    \"code\": 200,\n    \"url\": \"http://b/\",\n"
            "    \"host\": \"h:443\",\n    \"port\": 10002,\n    \"status\": \"200\",\n    \"time\": \"\",\n"
            "    \"peer_proxy\": \"-\",\n    \"use_protocol\": \"https\",\n    \"troubleshooting\": \"-\",\n"
            "    \"use_time\": \"t\",\n    \"bandwidth\": \"\",\n    \"flows\": 0,\n    \"result\": \"\",\n"
            "    \"create_at\": 1\n  }\n]");
  // Not sorted by time: the newer line comes first although it is older.
  EXPECT_EQ(Lines(boost::json::parse(DownloadLog(Form({})).body)), (std::vector<std::string>{"line1", "line0"}));
}

// A form field wins over the query only when it is non-empty: an empty form port falls back to the
// query's 10001. The query port is trimmed just as a form port is.
TEST_F(LogApi, DownloadReadsTheQueryWhenTheFormLacksAField) {
  WriteLog({{10001, "http://shop/"}, {10002, "https://shop/"}, {10002, "http://other/"}});
  struct Case {
    std::vector<std::pair<std::string, std::string>> form, query;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{}, {{"port", " 10002 "}, {"filter", "shop"}, {"cate", "https"}}, {"line1"}},
      {{{"port", "10001"}}, {{"port", "10002"}}, {"line0"}},
      {{{"port", ""}}, {{"port", "10001"}}, {"line0"}},
      {{{"port", "All Proxy Ports"}}, {}, {"line2", "line1", "line0"}},
      {{}, {{"port", "all"}, {"cate", "ALL"}}, {"line2", "line1", "line0"}},
      {{{"filter", "none"}}, {}, {}},
  };
  for (const auto& c : cases) {
    api::ApiRequest req = Form(c.form, c.query);
    req.method = "GET";
    EXPECT_EQ(Lines(boost::json::parse(DownloadLog(req).body)), c.lines);
  }
  // When nothing matches, the body is the bare text null and not an empty array.
  EXPECT_EQ(DownloadLog(Form({{"filter", "none"}})).body, "null");
}

TEST_F(LogApi, StatsCountProtocolsAndListHostsBelowSixRequests) {
  // Host a:443 has 3 requests and 60 traffic, b:80 has 1 and 5, and the two blank lines have 2 and
  // 0. That sums to 6 requests.
  WriteLog({{10001, "u", "a:443", "https", 10},
            {10001, "u", "a:443", "https", 20},
            {10001, "u", "b:80", "http", 5},
            {10001, "u", "a:443", "https", 30},
            {10001, "u", "", "", 0},
            {10001, "u", "", "", 0}});
  const auto res = StatsLog(Form({}));
  const auto body = boost::json::parse(res.body);
  // rfind from position 0 is a starts-with check. The host list must appear in ascending request
  // count, while the protocol list that follows is compared as a set because its order is not
  // fixed.
  EXPECT_EQ(res.body.rfind(R"({"code":0,"data":{"domain":[{"title":"b:80","flows":5,"request_num":1},)"
                           R"({"title":"","flows":0,"request_num":2},{"title":"a:443","flows":60,"request_num":3}],)"
                           R"("protocol":[)",
                           0),
            0u)
      << res.body;
  EXPECT_EQ(body.at("data").at("request_num"), 6);
  std::set<std::string> protocols;
  for (const auto& row : body.at("data").at("protocol").as_array()) protocols.insert(util::JsonCompact(row));
  EXPECT_EQ(protocols, (std::set<std::string>{R"({"title":"","flows":0,"request_num":2})",
                                              R"({"title":"https","flows":60,"request_num":3})",
                                              R"({"title":"http","flows":5,"request_num":1})"}));
}

// Six requests push busy:443 out of the host list. Those requests still count in the https
// protocol row and in the total of 7.
TEST_F(LogApi, HostWithSixRequestsLeavesTheHostListOnly) {
  std::vector<Entry> entries(6, Entry{10001, "u", "busy:443", "https", 1});
  entries.push_back({10002, "u", "quiet:443", "socks5", 2});
  WriteLog(entries);
  const auto data = boost::json::parse(StatsLog(Form({})).body).at("data");
  EXPECT_EQ(util::JsonCompact(data.at("domain")), R"([{"title":"quiet:443","flows":2,"request_num":1}])");
  EXPECT_EQ(data.at("request_num"), 7);
  bool busyCounted = false;
  for (const auto& row : data.at("protocol").as_array()) {
    if (row.at("title") == "https") busyCounted = row.at("request_num") == 6 && row.at("flows") == 6;
  }
  EXPECT_TRUE(busyCounted);
}

TEST_F(LogApi, StatsCsvListsHostsThenProtocols) {
  WriteLog({{10001, "u", "a,b", "https", 10}, {10001, "u", "a,b", "https", 20}, {10001, "u", "c", "https", 5}});
  const auto res = StatsLogDownload(Form({}));
  EXPECT_EQ(Header(res, "Content-Disposition"), "attachment; filename=StatsRecord.csv");
  EXPECT_EQ(Header(res, "X-Log-File"), config::UseLogPath());
  // Hosts come first in ascending request count (c with 1, then "a,b" with 2, quoted for its
  // comma), followed by the protocol rows.
  EXPECT_EQ(res.body,
            "\xEF\xBB\xBFTitle,Requests,Traffic\nc,1,5\n\"a,b\",2,30\nhttps,3,35\n");
}

// Without a file, every handler answers as for an empty log: null listing, zero stats, header-only
// CSV, and the text null for the download.
TEST_F(LogApi, MissingLogReadsAsEmpty) {
  std::filesystem::remove(config::UseLogPath());
  EXPECT_EQ(LogRecord(Form({})).body, R"({"code":0,"data":null,"msg":"OK"})");
  EXPECT_EQ(StatsLog(Form({})).body,
            R"({"code":0,"data":{"domain":[],"protocol":[],"request_num":0},"msg":"OK"})");
  EXPECT_EQ(StatsLogDownload(Form({})).body, "\xEF\xBB\xBFTitle,Requests,Traffic\n");
  EXPECT_EQ(DownloadLog(Form({})).body, "null");
}

// Download is registered for both GET and POST, while list and stats answer POST only.
TEST(LogRoutes, RegisteredForTheirMethods) {
  api::Router router;
  RegisterLogRoutes(router);
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/log/list"},
           {"POST", "/api/log/clear"},
           {"GET", "/api/log/download"},
           {"POST", "/api/log/download"},
           {"POST", "/api/log/stats"},
           {"POST", "/api/log/stats_download"}}) {
    EXPECT_NE(router.Find(method, path), nullptr) << method << " " << path;
  }
  EXPECT_EQ(router.Find("GET", "/api/log/list"), nullptr);
  EXPECT_EQ(router.Find("GET", "/api/log/stats"), nullptr);
}

}  // namespace
}  // namespace tansel::api

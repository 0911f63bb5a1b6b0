/*
 * Checks importing a whole configuration file. ParseImport validates strictly and names a problem
 * by port and field, DiffImport with ToJson summarises what would change, ImportedConfiguration
 * merges the file with the running configuration, and ImportConfiguration applies the result. A
 * dry run only reports the difference. A real import replaces the port and browser registries and
 * the upstream credentials, backs up the old data file and saves at once. When a record fails
 * validation, registries, data file and backups stay as they were. BackupDataFile keeps only the
 * newest kKeptBackups copies.
 */
#include "config/config_import.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "config/registry.hpp"
#include "config/store.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "support/temp_home.hpp"

namespace tansel::config {
namespace {

// A configuration file around the given port records.
std::string File(const std::string& ports, const std::string& rest = "") {
  // The default section and columns are fixed so that cases differ only in their port records and
  // in rest, which must begin with a comma because it is placed right after the closing bracket of
  // the list.
  return R"({"default":{"version":"","account_id":"","test_url":"","whites":{"whitelists":"","proxy_whitelists":""}},)"
         R"("columns":null,"proxy_lists":[)" + ports + "]" + rest + "}";
}

TEST(ParseImportTest, EveryProblemIsNamedByPortAndField) {
  // One byte longer than kMaxUpstreamCredential, so the username length check is reached.
  const std::string long_name(kMaxUpstreamCredential + 1, 'u');
  // A record with a readable port is named "port N"; without one it is named by position, such as
  // proxy_lists[0], and browser entries add their list name. Ports must lie in 10000 to 10060
  // inclusive, and server must be host:port.
  const std::pair<std::string, std::string> cases[] = {
      {"{", "the file is not well-formed JSON"},
      {"[]", "the file: expected a configuration object"},
      {R"({"proxy_lists":{}})", "field proxy_lists: expected a list"},
      {R"({"proxy_lists":[7]})", "proxy_lists[0]: expected an object"},
      {File(R"({"port":10001,"server":"a:1","name":5})"), "port 10001, field name: expected a text"},
      {File(R"({"port":"10001","server":"a:1"})"), "proxy_lists[0], field port: expected a whole number"},
      {File(R"({"port":10001,"server":"a:1","black_white":{"ip_mode":"1"}})"),
       "port 10001, field black_white.ip_mode: expected a whole number"},
      {File(R"({"port":10001,"server":"a:1","black_white":{"ip_enable":1}})"),
       "port 10001, field black_white.ip_enable: expected true or false"},
      {File(R"({"port":10001,"server":"a:1","rules":{"bandwidth":{"value":1}}})"),
       "port 10001, field rules.bandwidth.value: expected a text"},
      {File(R"({"port":10001,"server":"a:1","rules":[]})"), "port 10001, field rules: expected an object"},
      {File(R"({"port":9999,"server":"a:1"})"), "port 9999, field port: outside 10000-10060"},
      {File(R"({"port":10061,"server":"a:1"})"), "port 10061, field port: outside 10000-10060"},
      {File(R"({"port":10001,"server":"a:1"},{"port":10001,"server":"b:1"})"), "port 10001, field port: repeated"},
      {File(R"({"port":10001,"server":"nocolon"})"), R"(port 10001, field server: not host:port ("nocolon"))"},
      {File(R"({"port":10001})"), R"(port 10001, field server: not host:port (""))"},
      {File(R"({"port":10001,"server":"a:1","username":")" + long_name + R"("})"),
       "port 10001, field username: longer than 255 bytes"},
      {File("", R"(,"browser_type":{"chrome":[{"port":"x"}]})"),
       "browser_type.chrome[0], field port: expected a whole number"},
      {File("", R"(,"browser_type":{"edge":[{"port":10001,"incognito":true}]})"),
       "browser_type.edge port 10001, field incognito: expected a whole number"},
      {File("", R"(,"browser_type":{"chrome":[{"port":10001},{"port":10001}]})"),
       "browser_type.chrome port 10001, field port: repeated"},
      {R"({"default":{"whites":{"whitelists":1}}})", "field default.whites.whitelists: expected a text"},
      {R"({"columns":{"1":{"id":"1"}}})", "field columns.1.id: expected a whole number"},
      {R"({"default":{"account_id":"../x"}})", "field default.account_id: " + std::string(kUnsafeAccountName)},
  };
  // Each failure yields no configuration and exactly the listed message.
  for (const auto& [text, error] : cases) {
    const auto parsed = ParseImport(text);
    EXPECT_FALSE(parsed.config) << text;
    EXPECT_EQ(parsed.error, error) << text;
  }
}

TEST(ParseImportTest, WhatTheLenientReaderTakesIsAccepted) {
  // Keys in any letter case, nulls for never-filled sections, unknown keys,
  // an IPv6 upstream, a download's own form.
  const auto parsed = ParseImport(
      R"({"Proxy_Lists":[{"PORT":10001,"Server":"[::1]:1080","rules":null,"extra":[1]}],)"
      R"("columns":null,"browser_type":null,"default":null})");
  ASSERT_TRUE(parsed.config) << parsed.error;
  // PORT and Server matched despite their letter case, and the bracketed IPv6 host passed the
  // host:port check.
  ASSERT_EQ(parsed.config->proxy_lists->size(), 1u);
  EXPECT_EQ((*parsed.config->proxy_lists)[0].server, "[::1]:1080");
  // An empty object is accepted as well.
  EXPECT_TRUE(ParseImport(R"({})").config);
}

TEST(ParseImportTest, HostPortForms) {
  // The port must be digits from 1 to 65535; an IPv6 host needs brackets followed by a colon, and
  // spaces or a user@ part are refused.
  const std::pair<const char*, bool> cases[] = {
      {"proxy.example:1080", true}, {"10.0.0.1:1", true},  {"[::1]:65535", true}, {"a:65536", false},
      {"a:0", false},               {":1080", false},      {"a:", false},         {"a:1x", false},
      {"::1:80", false},            {"a b:80", false},     {"u@a:80", false},     {"[::1]80", false},
  };
  for (const auto& [server, ok] : cases) EXPECT_EQ(IsHostPort(server), ok) << server;
}

// A minimal port record with a valid upstream; callers set the counters and other fields they
// need.
ProxyLists Port(std::int64_t port, const std::string& name) {
  ProxyLists p;
  p.port = port;
  p.name = name;
  p.server = "up.example:1080";
  return p;
}

TEST(DiffImportTest, AddedRemovedChangedListsAndRules) {
  ProxyConfiguration current;
  current.default_.whites.whitelists = "10.0.0.1";
  auto p0 = Port(10000, "a");
  p0.connect_num = 5;
  current.proxy_lists = {p0, Port(10001, "b"), Port(10003, "same")};
  ProxyConfiguration incoming = current;
  auto q0 = Port(10000, "renamed");
  q0.connect_num = 9;  // a counter: no difference
  q0.black_white.ip_black = "1.2.3.4";
  q0.rules = RulesMap{{"bandwidth", RulesConfig{"bandwidth", "url", "", "YQ==", "YQ=="}}};
  incoming.proxy_lists = {Port(10003, "same"), Port(10002, "new"), q0};
  incoming.default_.whites.whitelists = "";
  BrowserSetting edge;
  edge.port = 10000;
  incoming.browser_type.edge = std::vector<BrowserSetting>{edge};

  const auto diff = DiffImport(current, incoming);
  // Ports are matched by number, so moving 10003 to the front is not a change. Added and removed
  // list ports found on one side only, changed lists each differing field of a shared port, and
  // lists_changed names the whitelists and the edge browser list. The flag given to ToJson comes
  // out as applied.
  EXPECT_EQ(boost::json::serialize(ToJson(diff, false)),
            R"({"added":[10002],"removed":[10001],"changed":[{"port":10000,"fields":["name","black_white.ip_black","rules"]}],)"
            R"("lists_changed":["whitelists","edge"],"rules_changed":true,"applied":false})");
  // Comparing a configuration with itself gives empty lists and no rules change.
  EXPECT_EQ(boost::json::serialize(ToJson(DiffImport(current, current), true)),
            R"({"added":[],"removed":[],"changed":[],"lists_changed":[],"rules_changed":false,"applied":true})");
}

TEST(DiffImportTest, ThePortsThatStayKeepTheirLiveCountersAndTheProgramItsIdentity) {
  ProxyConfiguration current;
  current.default_ = {"1.2.3", "alice", "http://t/", {}};
  auto live = Port(10000, "a");
  live.connect_num = 7;
  live.connect_flows = 4096;
  live.status = "success";
  live.chrome_open_status = 1;
  current.proxy_lists = {live};
  ProxyConfiguration incoming;
  incoming.default_ = {"0.1", "bob", "", {"10.0.0.9", ""}};
  auto stale = Port(10000, "b");
  stale.connect_num = 1;
  auto fresh = Port(10001, "c");
  fresh.connect_num = 3;
  incoming.proxy_lists = {stale, fresh};

  // Version, account_id and test_url come from the running configuration, while the whitelists
  // come from the file. A port present in both takes the file's name but keeps the running
  // connect_num, connect_flows, status and chrome_open_status.
  const auto next = ImportedConfiguration(current, incoming);
  EXPECT_EQ(next.default_.version, "1.2.3");
  EXPECT_EQ(next.default_.account_id, "alice");
  EXPECT_EQ(next.default_.test_url, "http://t/");
  EXPECT_EQ(next.default_.whites.whitelists, "10.0.0.9");
  const auto& ports = *next.proxy_lists;
  EXPECT_EQ(ports[0].name, "b");
  EXPECT_EQ(ports[0].connect_num, 7);
  EXPECT_EQ(ports[0].connect_flows, 4096);
  EXPECT_EQ(ports[0].status, "success");
  EXPECT_EQ(ports[0].chrome_open_status, 1);
  EXPECT_EQ(ports[1].connect_num, 3);  // a new port brings its own
}

// Each test starts from a data file holding port 10000, loaded into the registries before
// connections are initialised.
class ImportTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    WriteFile(DataFile(), File(R"({"port":10000,"name":"old","server":"a:1"})"));
    LoadConfiguration();
    InitConnect();
  }
  // Backups sit in a backups folder inside the data directory.
  std::string Backups() const { return platform::JoinPath(DataDir(), "backups"); }
};

TEST_F(ImportTest, ApplyReplacesRegistriesAndUpstreamsKeepsABackupAndSaves) {
  const std::string before = ReadFile(DataFile());
  const std::string text = File(R"({"port":10001,"name":"n1","server":"b:2","username":"u"},)"
                                R"({"port":10002,"name":"n2","server":"c:3","port_status":1})",
                                R"(,"browser_type":{"chrome":[{"port":10001,"mode":"http"}],"edge":null})");

  // A dry run computes the diff but leaves the loaded registries in place and makes no backup
  // folder.
  const auto dry = ImportConfiguration(text, true);
  ASSERT_TRUE(dry.error.empty()) << dry.error;
  EXPECT_FALSE(dry.applied);
  EXPECT_EQ(dry.diff.added, (std::vector<std::int64_t>{10001, 10002}));
  EXPECT_TRUE(Registries().GetPort(10000));
  EXPECT_FALSE(platform::PathExists(Backups()));

  const auto done = ImportConfiguration(text, false);
  ASSERT_TRUE(done.error.empty()) << done.error;
  EXPECT_TRUE(done.applied);
  auto& reg = Registries();
  EXPECT_FALSE(reg.GetPort(10000));
  EXPECT_EQ(reg.GetPort(10001)->name, "n1");
  EXPECT_EQ(reg.UpstreamPorts(), std::vector<std::int64_t>{10001});  // the closed one has none
  // The upstream record takes its Username from the imported port's username.
  EXPECT_EQ(reg.LookupUpstream(10001)->Username, "u");
  EXPECT_TRUE(reg.GetChromeSetting(10001));
  // Exactly one backup, identical to the file before import, with owner-only modes 0600 for the
  // file and 0700 for the folder.
  const auto kept = ListDir(Backups());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadFile(platform::JoinPath(Backups(), kept[0])), before);
  EXPECT_EQ(Mode(platform::JoinPath(Backups(), kept[0])), 0600u);
  EXPECT_EQ(Mode(Backups()), 0700u);
  EXPECT_NE(ReadFile(DataFile()).find("\"n2\""), std::string::npos);  // saved at once
}

TEST_F(ImportTest, AFailureChangesNothing) {
  const std::string before = ReadFile(DataFile());
  // The first record is valid but is not applied either, because the second one fails, so the
  // import is all or nothing.
  const auto out = ImportConfiguration(File(R"({"port":10001,"server":"b:2"},{"port":10002,"server":"x"})"), false);
  EXPECT_EQ(out.error, R"(port 10002, field server: not host:port ("x"))");
  EXPECT_FALSE(out.applied);
  EXPECT_TRUE(Registries().GetPort(10000));
  EXPECT_FALSE(Registries().GetPort(10001));
  EXPECT_EQ(ReadFile(DataFile()), before);
  EXPECT_FALSE(platform::PathExists(Backups()));
}

TEST_F(ImportTest, TheNewestTenBackupsAreKept) {
  // Twelve backups an hour apart, then a thirteenth in the same second as the last; an empty
  // return text means success.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(BackupDataFile(DataFile(), 1765800000 + i * 3600), "");
  ASSERT_EQ(BackupDataFile(DataFile(), 1765800000 + 11 * 3600), "");  // the same second again
  const auto kept = ListDir(Backups());
  // Of thirteen copies, ten remain and the first listed is the one at +3 hours, so the three
  // oldest were pruned.
  ASSERT_EQ(kept.size(), kKeptBackups);
  EXPECT_EQ(kept.front(), BackupName(1765800000 + 3 * 3600));
  // The second copy of one second is the newest, kept with its own name.
  EXPECT_NE(std::find(kept.begin(), kept.end(), BackupName(1765800000 + 11 * 3600, 2)), kept.end());
  EXPECT_NE(std::find(kept.begin(), kept.end(), BackupName(1765800000 + 11 * 3600)), kept.end());
  EXPECT_TRUE(BackupName(0).starts_with("data-19"));
}

}  // namespace
}  // namespace tansel::config

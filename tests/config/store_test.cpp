/*
 * Exercises the configuration store through its public calls on a real data folder. InitConfig
 * creates the folder and the data file, and LoadConfiguration reads the data file, or its backup,
 * into the process-wide Registries(). DealLists writes the merged state back when something has
 * changed, FinalSave does the last write and stops later passes, and DealLoginAccountLists stores
 * the live state into one account file before loading another. Tests keep the start-up order,
 * InitConfig then LoadConfiguration, and then change the registries and run passes. The save-loop
 * test reruns this binary as a child process, so the loop thread never outlives the child.
 */
#include "config/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "config/registry.hpp"
#include "platform/platform.hpp"
#include "support/capture.hpp"
#include "support/temp_home.hpp"

namespace tansel::config {
namespace {

// Every text field is derived from the port, so a record found in a file or in an upstream entry
// can be traced to its number: port 10002 gives server "up10002.example:1080", user "user-10002"
// and password "pw-10002". A port_status of 0 is the open state that the tests use, and 1 is
// closed.
ProxyLists PortRecord(std::int64_t port, std::int64_t port_status = 0) {
  ProxyLists p;
  p.port = port;
  p.name = "port " + std::to_string(port);
  p.server = "up" + std::to_string(port) + ".example:1080";
  p.username = "user-" + std::to_string(port);
  p.password = "pw-" + std::to_string(port);
  p.port_status = port_status;
  p.test_url = "http://own.example/" + std::to_string(port);
  return p;
}

// Shared fixture for the store tests: expected defaults, record builders, and sorted views of the
// registries and the data file.
class StoreTest : public testing::TempHomeTest {
 protected:
  // The expected version and test_url defaults, which the store fills in wherever a loaded
  // configuration lacks them.
  const InitDefaultConfDataJson init_ = ReadInitFile(kInitFile);

  // A static wrapper over PortRecord, so that the fixture tests and the fixture-free child test
  // build identical records.
  static ProxyLists Port(std::int64_t port, std::int64_t port_status = 0) { return PortRecord(port, port_status); }
  static BrowserSetting Browser(std::int64_t port, const std::string& browser) {
    BrowserSetting s;
    s.port = port;
    s.browser = browser;
    s.browser_address = "/somewhere/" + browser;
    s.language = "fr-FR";
    return s;
  }
  // Uses the same encoder as the store, so the file looks like one a save would write.
  void WriteConfig(const std::string& path, const ProxyConfiguration& cfg) {
    WriteFile(path, EncodeProxyConfiguration(cfg));
  }
  // Loading as at start, on the data file as it is now.
  void Load() {
    // InitConfig has to run first, because it creates the folder and the file that
    // LoadConfiguration reads.
    InitConfig();
    LoadConfiguration();
  }
  static std::vector<std::int64_t> Ports() {
    std::vector<std::int64_t> out;
    // Sorted so that comparisons do not depend on the order in which the registry returns records.
    for (const auto& p : Registries().AllPorts()) out.push_back(p.port);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::int64_t> Upstreams() {
    // Upstream ports are sorted for the same reason, so that the tests compare sets of open ports.
    auto out = Registries().UpstreamPorts();
    std::sort(out.begin(), out.end());
    return out;
  }
  // A null section and an empty one both give an empty vector, so tests that must tell them apart
  // check has_value themselves.
  static std::vector<std::int64_t> PortsOf(const std::optional<std::vector<ProxyLists>>& list) {
    std::vector<std::int64_t> out;
    if (list)
      for (const auto& p : *list) out.push_back(p.port);
    return out;
  }
  // Reads the file back through the store's own reader, so assertions see what a restart would
  // load.
  ProxyConfiguration FileConfig() const { return ReadProxyConfigurationFile(DataFile()); }
};

using Ports_ = std::vector<std::int64_t>;

TEST_F(StoreTest, FirstStartCreatesPrivateFolderAndEmptyDataFile) {
  InitConfig();
  // The folder is owner-only (0700) and so is the file (0600).
  EXPECT_EQ(Mode(DataDir()), 0700u);
  EXPECT_EQ(Mode(DataFile()), 0600u);
  // The first start creates an empty file, not an encoded empty configuration.
  EXPECT_EQ(ReadFile(DataFile()), "");

  LoadConfiguration();
  EXPECT_TRUE(Registries().AllPorts().empty());
  const auto cfg = Registries().GetProxyConfig();
  EXPECT_EQ(cfg.default_.version, init_.version);
  EXPECT_EQ(cfg.default_.test_url, init_.test_url);
  // With no columns in the data file, the column registry holds every column of the reference
  // file.
  EXPECT_EQ(Registries().AllColumnsSorted().size(), ReadColumnsFile(kColumnsFile).size());

  // Nothing has changed yet, so nothing is written.
  DealLists();
  // A pass with no pending change leaves even an empty file as it is.
  EXPECT_EQ(ReadFile(DataFile()), "");
}

TEST_F(StoreTest, LoadingFillsRegistriesAndTestUrls) {
  ProxyConfiguration cfg;
  cfg.default_.version = "9.9.9";
  // The column record is written in field order: id 3, the titles, code "username", then the last
  // field.
  cfg.columns = ColumnsMap{{"3", {3, "", "Username", "", "", "", "", "username", 0}}};
  auto no_url = Port(10002);
  no_url.test_url.clear();
  auto earlier = Port(10001);
  earlier.name = "earlier";
  // Port 10001 appears twice here, and the record listed later is the one kept; see the check on
  // its name below.
  cfg.proxy_lists = std::vector<ProxyLists>{no_url, earlier, Port(10001)};
  cfg.browser_type.chrome = std::vector<BrowserSetting>{Browser(10001, "chrome")};
  cfg.browser_type.edge = std::vector<BrowserSetting>{Browser(10002, "edge")};
  WriteConfig(DataFile(), cfg);

  Load();
  auto& reg = Registries();
  EXPECT_EQ(Ports(), (Ports_{10001, 10002}));
  EXPECT_EQ(reg.GetPort(10001)->name, "port 10001");  // the later record of a port wins
  EXPECT_EQ(reg.GetPort(10001)->test_url, "http://own.example/10001");
  // The record with an emptied test_url gets the init file's URL, while a URL that is set stays
  // its own.
  EXPECT_EQ(reg.GetPort(10002)->test_url, init_.test_url);
  EXPECT_EQ(reg.GetChromeSetting(10001)->browser_address, "/somewhere/chrome");
  EXPECT_EQ(reg.GetEdgeSetting(10002)->language, "fr-FR");
  EXPECT_FALSE(reg.GetEdgeSetting(10001).has_value());
  const auto loaded = reg.GetProxyConfig();
  EXPECT_EQ(loaded.default_.version, "9.9.9");
  // The file's version is kept, but its missing test_url is taken from the init file.
  EXPECT_EQ(loaded.default_.test_url, init_.test_url);
  ASSERT_TRUE(loaded.columns.has_value());
  EXPECT_TRUE(loaded.columns->contains("3"));
  // Nothing is open before the start-up fill.
  EXPECT_TRUE(Upstreams().empty());
}

TEST_F(StoreTest, PortsOutsideTheListenedRangeAreKeptAndNamed) {
  ProxyConfiguration cfg;
  cfg.proxy_lists = std::vector<ProxyLists>{Port(10003), Port(99999)};
  WriteConfig(DataFile(), cfg);
  // CaptureStdout returns whatever Load printed, so the warning text can be checked.
  const std::string out = testing::CaptureStdout([this] { Load(); });
  EXPECT_EQ(Ports(), (Ports_{10003, 99999}));
  // A port outside 10000-10060 is loaded all the same, and the warning names the file it came
  // from.
  EXPECT_NE(out.find("Port 99999 in " + DataFile() + " is outside 10000-10060"), std::string::npos) << out;
  EXPECT_EQ(out.find("Port 10003"), std::string::npos) << out;
  // The next free number counts on from 10003 inside the range; the out-of-range 99999 plays no
  // part.
  EXPECT_EQ(Registries().AddPort(Port(0)).port, 10004);
}

TEST_F(StoreTest, StartUpFillGivesClosedPortsNoUpstream) {
  ProxyConfiguration cfg;
  // 10001 is closed (status 1), so it must get no upstream entry.
  cfg.proxy_lists = std::vector<ProxyLists>{Port(10000), Port(10001, 1), Port(10002)};
  WriteConfig(DataFile(), cfg);
  Load();
  // The start-up fill builds upstream entries from the loaded records, for open ports only.
  InitConnect();
  EXPECT_EQ(Upstreams(), (Ports_{10000, 10002}));
  const auto up = Registries().LookupUpstream(10002);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->IsUsed, 1);
  // The upstream entry copies the record's server and credentials as they are.
  EXPECT_EQ(up->Server, "up10002.example:1080");
  EXPECT_EQ(up->Username, "user-10002");
  EXPECT_EQ(up->Password, "pw-10002");
}

TEST_F(StoreTest, SavePassWritesTheMergedStateAtomically) {
  ProxyConfiguration cfg;
  cfg.proxy_lists = std::vector<ProxyLists>{Port(10005), Port(10001)};
  cfg.browser_type.edge = std::vector<BrowserSetting>{Browser(10005, "edge")};
  WriteConfig(DataFile(), cfg);
  Load();

  auto& reg = Registries();
  // Changes touch the port, browser and configuration registries, so one save has to merge all of
  // them.
  reg.StorePort(Port(10003));
  reg.UpdatePort(10001, [](ProxyLists& p) { p.connect_num += 4; });
  reg.StoreChromeSetting(Browser(10003, "chrome"));
  reg.StoreChromeSetting(Browser(10001, "chrome"));
  reg.UpdateProxyConfig([](ProxyConfiguration& c) {
    c.default_.whites.whitelists = "10.0.0.9";
    c.columns = ColumnsMap{{"2", {2, "", "Port", "", "", "", "", "port", 0}}};
  });
  DealLists();

  const std::string text = ReadFile(DataFile());
  // The file text equals MergedConfigurationJson, so a pass writes exactly the merged state.
  EXPECT_EQ(text, MergedConfigurationJson());
  // No temporary file left behind; the file it replaced is the backup.
  EXPECT_EQ(ListDir(DataDir()), (std::vector<std::string>{"data.json", "data.json.bak"}));
  EXPECT_EQ(Mode(DataFile()), 0600u);
  EXPECT_EQ(Mode(DataFile() + ".bak"), 0600u);
  const auto saved = FileConfig();
  // The saved list is ordered by port, although the file listed 10005 before 10001 and 10003 came
  // later.
  EXPECT_EQ(PortsOf(saved.proxy_lists), (Ports_{10001, 10003, 10005}));
  // The counter change made by UpdatePort is saved with the record.
  EXPECT_EQ(saved.proxy_lists->at(0).connect_num, 4);
  ASSERT_TRUE(saved.browser_type.chrome.has_value());
  EXPECT_EQ(saved.browser_type.chrome->at(0).port, 10001);
  // Chrome settings are saved ordered by port as well.
  EXPECT_EQ(saved.browser_type.chrome->at(1).port, 10003);
  EXPECT_EQ(saved.browser_type.edge->size(), 1u);
  EXPECT_EQ(saved.default_.whites.whitelists, "10.0.0.9");
  EXPECT_TRUE(saved.columns->contains("2"));
  // The shared configuration keeps the sections as they were read.
  EXPECT_EQ(PortsOf(reg.GetProxyConfig().proxy_lists), (Ports_{10005, 10001}));
}

TEST_F(StoreTest, DeletedPortsStayDeletedAcrossARestart) {
  ProxyConfiguration cfg;
  cfg.proxy_lists = std::vector<ProxyLists>{Port(10000), Port(10001)};
  cfg.browser_type.chrome = std::vector<BrowserSetting>{Browser(10000, "chrome")};
  WriteConfig(DataFile(), cfg);
  Load();

  Registries().ErasePort(10000);
  Registries().ErasePort(10001);
  DealLists();
  // A section that existed in the file and has been emptied is written as an empty array, not as
  // null.
  EXPECT_NE(ReadFile(DataFile()).find("\"proxy_lists\": []"), std::string::npos);

  Registries().Clear();
  Load();
  EXPECT_TRUE(Registries().AllPorts().empty());
  // Browser settings outlive their port: the Chrome setting for the erased 10000 is still loaded.
  EXPECT_TRUE(Registries().GetChromeSetting(10000).has_value());

  Registries().EraseChromeSetting(10000);
  DealLists();
  const auto saved = FileConfig();
  ASSERT_TRUE(saved.browser_type.chrome.has_value());
  // Erasing the last setting writes an empty array, and proxy_lists stays an array on this second
  // save.
  EXPECT_TRUE(saved.browser_type.chrome->empty());
  EXPECT_TRUE(saved.proxy_lists.has_value());
}

// In contrast to the test above, a section that the file never held goes back to null once its
// registry is empty.
TEST_F(StoreTest, SectionNeverFilledStaysNullWhenItsRegistryEmptiesAgain) {
  Load();  // first start: the data file is empty, every section null
  Registries().StorePort(Port(10000));
  DealLists();
  EXPECT_EQ(PortsOf(FileConfig().proxy_lists), (Ports_{10000}));

  Registries().ErasePort(10000);
  DealLists();
  const std::string text = ReadFile(DataFile());
  EXPECT_NE(text.find("\"proxy_lists\": null"), std::string::npos) << text;
  // The chrome section, never touched, is also still null.
  EXPECT_NE(text.find("\"chrome\": null"), std::string::npos) << text;
  EXPECT_EQ(text, MergedConfigurationJson());
}

TEST_F(StoreTest, UnreadableDataFileIsKeptUntilSomethingChanges) {
  // Truncated JSON that the store cannot read.
  WriteFile(DataFile(), "{\"proxy_lists\": [");
  Load();
  DealLists();
  // With nothing changed, the unreadable file is not replaced by the empty state.
  EXPECT_EQ(ReadFile(DataFile()), "{\"proxy_lists\": [");

  Registries().StorePort(Port(10000));
  DealLists();
  // The first real change replaces it with the live state.
  EXPECT_EQ(PortsOf(FileConfig().proxy_lists), (Ports_{10000}));
}

// A damaged data file is kept aside at start, before any change can replace it.
TEST_F(StoreTest, DamagedDataFileIsKeptAsABrokenCopyAndSaid) {
  // A file cut short inside the first record.
  const std::string damaged = "{\"proxy_lists\": [{\"port\": 10000, \"name\": \"x\"";
  WriteFile(DataFile(), damaged);
  const std::string out = testing::CaptureStdout([this] { Load(); });
  std::vector<std::string> copies;
  for (const auto& name : ListDir(DataDir())) {
    if (name.starts_with("data.json.broken-")) copies.push_back(name);
  }
  ASSERT_EQ(copies.size(), 1u);
  const std::string copy = DataDir() + "/" + copies[0];
  // The placeholder is used only for its length: "broken-" followed by a 14-character timestamp.
  EXPECT_EQ(copies[0].size(), std::string("data.json.broken-YYYYMMDDhhmmss").size());
  EXPECT_EQ(ReadFile(copy), damaged);
  EXPECT_EQ(Mode(copy), 0600u);
  // The message names both the damaged file and its kept copy.
  EXPECT_NE(out.find(DataFile() + " could not be read (not valid JSON); kept as " + copy), std::string::npos) << out;
  EXPECT_NE(out.find("Starting with an empty configuration"), std::string::npos) << out;

  Registries().StorePort(Port(10001));
  DealLists();
  EXPECT_EQ(PortsOf(FileConfig().proxy_lists), (Ports_{10001}));
  // Later saves leave the kept copy untouched.
  EXPECT_EQ(ReadFile(copy), damaged);
  EXPECT_FALSE(std::filesystem::exists(DataFile() + ".bak"));  // a damaged file is never the backup
}

TEST_F(StoreTest, EachSaveKeepsThePreviousGoodFileAndStartUsesIt) {
  ProxyConfiguration cfg;
  cfg.proxy_lists = std::vector<ProxyLists>{Port(10000)};
  WriteConfig(DataFile(), cfg);
  // The appended newline makes the file's bytes differ from any re-encoding, so the backup check
  // below proves that the old file was moved aside and not rewritten.
  const std::string original = ReadFile(DataFile()) + "\n";  // the file's own bytes, not as re-encoded
  WriteFile(DataFile(), original);
  Load();
  Registries().StorePort(Port(10001));
  DealLists();
  // The first save's backup is the file as it was read.
  EXPECT_EQ(ReadFile(DataFile() + ".bak"), original);
  const std::string first_save = ReadFile(DataFile());
  Registries().StorePort(Port(10002));
  DealLists();
  EXPECT_EQ(ReadFile(DataFile() + ".bak"), first_save);  // one generation only

  // data.json cut short: the backup is loaded and put back in place at the first pass.
  WriteFile(DataFile(), first_save.substr(0, first_save.size() / 2));
  Registries().Clear();
  // The backup is loaded in place of the half-written data file, and the message says so.
  const std::string out = testing::CaptureStdout([this] { Load(); });
  EXPECT_NE(out.find("Loaded " + DataFile() + ".bak (the previous good file) instead"), std::string::npos) << out;
  // The backup is the first save, so it holds 10000 and 10001 but not 10002.
  EXPECT_EQ(Ports(), (Ports_{10000, 10001}));
  DealLists();
  EXPECT_EQ(PortsOf(FileConfig().proxy_lists), (Ports_{10000, 10001}));
  EXPECT_EQ(ReadFile(DataFile() + ".bak"), first_save);  // the damaged file did not become the backup
}

TEST_F(StoreTest, StartRemovesTemporaryFilesOfInterruptedSaves) {
  // The first three names end in a dot and six letters or digits after a data or account file
  // name, which marks them as temporary files of interrupted saves.
  const std::vector<std::string> leftovers = {"data.json.Ab12Cd", "data_bob.json.x1Y2z3", "data.json.bak.000000"};
  // These are kept: the backup, a broken copy, suffixes of five or seven characters, another base
  // name, and a six-character suffix with a hyphen.
  const std::vector<std::string> kept = {"data.json.bak", "data.json.broken-20260101120000", "data.json.Ab12C",
                                         "data.json.Ab12Cde", "notes.json.abcdef", "data.json.ab-12c"};
  for (const auto& name : leftovers) WriteFile(DataDir() + "/" + name, "secret");
  for (const auto& name : kept) WriteFile(DataDir() + "/" + name, "mine");
  Load();
  std::vector<std::string> want = kept;
  want.push_back("data.json");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ListDir(DataDir()), want);
}

TEST_F(StoreTest, LastSaveOutcomeTellsAFailedSave) {
  Load();
  EXPECT_TRUE(LastSaveOutcome().ok);
  // Before any save the outcome is ok, with time 0.
  EXPECT_EQ(LastSaveOutcome().time, 0);
  ::chmod(DataFile().c_str(), 0400);
  // The change is pending while the file is read-only, so the pass fails.
  Registries().StorePort(Port(10001));
  testing::CaptureStdout([] { DealLists(); });
  ::chmod(DataFile().c_str(), 0600);
  const SaveOutcome failed = LastSaveOutcome();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.file, DataFile());
  // The error is the system's text for the failed open.
  EXPECT_EQ(failed.error, "Permission denied");
  // A failed save still records when it happened.
  EXPECT_GT(failed.time, 0);

  DealLists();
  // The next pass retries, succeeds, and clears the error text.
  EXPECT_TRUE(LastSaveOutcome().ok);
  EXPECT_EQ(LastSaveOutcome().error, "");
}

TEST_F(StoreTest, PassBeforeLoadingLeavesTheDataFileAlone) {
  ProxyConfiguration cfg;
  cfg.proxy_lists = std::vector<ProxyLists>{Port(10000)};
  WriteConfig(DataFile(), cfg);
  const std::string before = ReadFile(DataFile());
  InitConfig();
  // Nothing has been loaded yet, so writing now would replace the file with a state that lacks
  // 10000.
  Registries().StorePort(Port(10009));  // a change racing the start
  // Neither FinalSave nor a pass may write before loading is done.
  FinalSave();
  DealLists();
  EXPECT_EQ(ReadFile(DataFile()), before);
}

TEST_F(StoreTest, FinalSaveWritesChangesOfTheLastPeriod) {
  Load();
  DealLists();
  Registries().StorePort(Port(10007));
  // FinalSave writes the change made since the last pass.
  FinalSave();
  EXPECT_EQ(PortsOf(FileConfig().proxy_lists), (Ports_{10007}));

  // The process is ending: the loop writes nothing more.
  Registries().StorePort(Port(10008));
  // After FinalSave no pass writes, so 10008 is never saved.
  DealLists();
  EXPECT_EQ(PortsOf(FileConfig().proxy_lists), (Ports_{10007}));
}

TEST_F(StoreTest, ReadOnlyDataFileKeepsItsContent) {
  ProxyConfiguration cfg;
  cfg.proxy_lists = std::vector<ProxyLists>{Port(10000)};
  WriteConfig(DataFile(), cfg);
  Load();
  const std::string before = ReadFile(DataFile());
  ::chmod(DataFile().c_str(), 0400);
  Registries().StorePort(Port(10001));

  // The failed pass prints "open file error".
  const std::string out = testing::CaptureStdout([] { DealLists(); });
  EXPECT_NE(out.find("open file error\n"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(DataFile()), before);
  // The failed pass leaves no temporary file and no backup behind.
  EXPECT_EQ(ListDir(DataDir()), std::vector<std::string>{"data.json"});

  // The next pass tries again.
  ::chmod(DataFile().c_str(), 0600);
  DealLists();
  // The change is still pending, so the pass after the permission is restored saves both ports.
  EXPECT_EQ(PortsOf(FileConfig().proxy_lists), (Ports_{10000, 10001}));
}

TEST_F(StoreTest, MissingDataFolderIsReportedAndRetried) {
  Load();
  // The folder is removed after loading, while the program runs.
  std::filesystem::remove_all(DataDir());
  Registries().StorePort(Port(10001));
  const std::string out = testing::CaptureStdout([] { DealLists(); });
  EXPECT_NE(out.find("open file error\n"), std::string::npos) << out;

  // InitConfig makes the folder again, and the pending change is then saved.
  InitConfig();
  DealLists();
  EXPECT_EQ(PortsOf(FileConfig().proxy_lists), (Ports_{10001}));
}

// ---- account switch ----

TEST_F(StoreTest, AccountSwitchStoresTheLiveStateAndLoadsTheOtherAccount) {
  ProxyConfiguration alice;
  // The fields are, in order: version, account id, test URL and the whitelist entries.
  alice.default_ = {"1.0.0", "alice", "http://alice.example", {"10.1.1.1", ""}};
  alice.proxy_lists = std::vector<ProxyLists>{Port(10000), Port(10001)};
  alice.browser_type.chrome = std::vector<BrowserSetting>{Browser(10000, "chrome")};
  WriteConfig(DataFile(), alice);
  Load();
  InitConnect();
  auto& reg = Registries();
  // These live changes exist only in the registries, not in the data file, and alice's file must
  // get them.
  reg.ErasePort(10001);
  reg.EraseUpstream(10001);
  reg.StorePort(Port(10004));
  reg.SetUpstream(10004, UpstreamOf(Port(10004)));
  reg.UpdatePort(10000, [](ProxyLists& p) { p.connect_flows = 777; });
  // A snapshot of alice's live state, which the switch must store in her account file.
  const std::string alice_live = MergedConfigurationJson();

  ProxyConfiguration bob;
  // bob's file names another account, but the switch sets the id to the name it was called with.
  bob.default_.account_id = "someone else";
  auto bob_open = Port(10002);
  auto bob_closed = Port(10003, 1);
  // The closed port has no test URL, so the init file's URL is filled in.
  bob_closed.test_url.clear();
  bob.proxy_lists = std::vector<ProxyLists>{bob_open, bob_closed};
  bob.browser_type.edge = std::vector<BrowserSetting>{Browser(10002, "edge")};
  WriteConfig(AccountFile("bob"), bob);

  EXPECT_TRUE(DealLoginAccountLists("bob").ok);

  // Alice's file holds what she had live, not what was read at start.
  EXPECT_EQ(ReadFile(AccountFile("alice")), alice_live);
  EXPECT_EQ(Mode(AccountFile("alice")), 0600u);

  // The expected browser settings depend on which browsers this machine has.
  const auto detected = platform::DetectBrowsers();
  const auto cfg = reg.GetProxyConfig();
  EXPECT_EQ(cfg.default_.account_id, "bob");
  // Version and test URL come from the init file, not from bob's file, which sets neither.
  EXPECT_EQ(cfg.default_.version, init_.version);
  EXPECT_EQ(cfg.default_.test_url, init_.test_url);
  EXPECT_EQ(Ports(), (Ports_{10002, 10003}));
  EXPECT_EQ(Upstreams(), (Ports_{10002}));  // closed ports stay closed, alice's are gone
  EXPECT_EQ(reg.LookupUpstream(10002)->Password, "pw-10002");
  const auto open = reg.GetPort(10002);
  // A browser setting is 1 when that browser was found and 2 when it was not.
  EXPECT_EQ(open->chrome_setting, detected.chrome_found ? 1 : 2);
  EXPECT_EQ(open->edge_setting, detected.edge_found ? 1 : 2);
  EXPECT_EQ(reg.GetPort(10003)->test_url, init_.test_url);
  // alice's browser settings are gone after the switch.
  EXPECT_FALSE(reg.GetChromeSetting(10000).has_value());
  // The stored address is replaced with the detected path, not "/somewhere/edge".
  EXPECT_EQ(reg.GetEdgeSetting(10002)->browser_address, detected.edge_path);

  // The next pass writes bob's configuration into the data file.
  DealLists();
  const auto saved = FileConfig();
  EXPECT_EQ(saved.default_.account_id, "bob");
  EXPECT_EQ(PortsOf(saved.proxy_lists), (Ports_{10002, 10003}));
  EXPECT_EQ(ReadFile(DataFile()), MergedConfigurationJson());

  // Back to alice: bob's live state is kept in his file, alice's ports return.
  reg.UpdatePort(10002, [](ProxyLists& p) { p.status = "bob was here"; });
  // Switching back first stores bob's live state, update included, in his own file.
  DealLoginAccountLists("alice");
  EXPECT_NE(ReadFile(AccountFile("bob")).find("bob was here"), std::string::npos);
  EXPECT_EQ(Ports(), (Ports_{10000, 10004}));
  // alice's records come back as she left them, counter included.
  EXPECT_EQ(reg.GetPort(10000)->connect_flows, 777);
  EXPECT_EQ(Upstreams(), (Ports_{10000, 10004}));
  // alice's own test URL is kept, because her file sets one.
  EXPECT_EQ(reg.GetProxyConfig().default_.test_url, "http://alice.example");
}

TEST_F(StoreTest, FirstSignInKeepsTheAnonymousStateAndStartsANewAccountEmpty) {
  ProxyConfiguration cfg;
  cfg.default_.version = "0.9";
  cfg.proxy_lists = std::vector<ProxyLists>{Port(10000)};
  cfg.columns = ColumnsMap{{"1", {1, "", "Name", "", "", "", "", "name", 0}}};
  WriteConfig(DataFile(), cfg);
  Load();
  InitConnect();
  const std::string live = MergedConfigurationJson();

  DealLoginAccountLists("carol");
  // The anonymous state goes into the account file with the empty name.
  EXPECT_EQ(ReadFile(AccountFile("")), live);  // data_.json
  // A new account's file is created empty and owner-only.
  EXPECT_EQ(ReadFile(AccountFile("carol")), "");
  EXPECT_EQ(Mode(AccountFile("carol")), 0600u);
  const auto now = Registries().GetProxyConfig();
  EXPECT_EQ(now.default_.version, init_.version);
  EXPECT_EQ(now.default_.test_url, init_.test_url);
  EXPECT_TRUE(now.default_.whites.whitelists.empty());
  // The new account starts from init defaults, with no columns, no ports and no upstreams.
  EXPECT_FALSE(now.columns.has_value());
  EXPECT_TRUE(Registries().AllPorts().empty());
  EXPECT_TRUE(Upstreams().empty());
}

TEST_F(StoreTest, SwitchIsSkippedForNoNameTheSameNameAndUnsafeNames) {
  ProxyConfiguration cfg;
  cfg.default_.account_id = "dave";
  cfg.proxy_lists = std::vector<ProxyLists>{Port(10000)};
  WriteConfig(DataFile(), cfg);
  Load();
  InitConnect();
  const std::string before = MergedConfigurationJson();
  const auto files_before = ListDir(DataDir());

  // Names with dots, separators, drive letters, shell and control characters, or more than 64
  // characters.
  const std::string names[] = {"", "dave", "../evil", "..", "a..b", "a/b", "/abs", "a\\b", "C:x", "a<b", "a>b",
                               "a\"b", "a|b", "a?b", "a*b", "a\nb", std::string("a\0b", 3), "tab\there", "del\x7f",
                               std::string(65, 'x')};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const AccountSwitch switched = DealLoginAccountLists(name);
    // The empty name and the current account's name succeed as no-ops; every other name is
    // refused.
    EXPECT_EQ(switched.ok, name.empty() || name == "dave");
    EXPECT_EQ(switched.reason, switched.ok ? "" : kUnsafeAccountName);
    // A refused or skipped switch changes no state, no upstream and no file.
    EXPECT_EQ(MergedConfigurationJson(), before);
    EXPECT_EQ(Upstreams(), (Ports_{10000}));
    EXPECT_EQ(ListDir(DataDir()), files_before);
  }
  // "../evil" would have reached outside the data folder.
  EXPECT_FALSE(std::filesystem::exists(home() + "/Documents/evil.json"));
}

TEST_F(StoreTest, SwitchWaitsWhileThePreviousAccountCannotBeStored) {
  ProxyConfiguration cfg;
  cfg.default_.account_id = "erin";
  cfg.proxy_lists = std::vector<ProxyLists>{Port(10000)};
  WriteConfig(DataFile(), cfg);
  // erin's file is read-only, so her live state cannot be stored.
  WriteFile(AccountFile("erin"), "old");
  ::chmod(AccountFile("erin").c_str(), 0400);
  Load();
  InitConnect();
  const std::string before = MergedConfigurationJson();

  AccountSwitch switched;
  const std::string out = testing::CaptureStdout([&] { switched = DealLoginAccountLists("frank"); });
  EXPECT_NE(out.find("open file error\n"), std::string::npos) << out;
  // The switch is refused, because going on would lose erin's live state.
  EXPECT_FALSE(switched.ok);
  // The reason names the file that could not be written, and the system error.
  EXPECT_EQ(switched.reason, "Cannot save " + AccountFile("erin") + ": Permission denied");
  EXPECT_EQ(MergedConfigurationJson(), before);
  EXPECT_EQ(Upstreams(), (Ports_{10000}));
  // erin's file and the live state are both left as they were.
  EXPECT_EQ(ReadFile(AccountFile("erin")), "old");

  ::chmod(AccountFile("erin").c_str(), 0600);
  // Once the file is writable again the same switch goes through.
  DealLoginAccountLists("frank");
  EXPECT_EQ(Registries().GetProxyConfig().default_.account_id, "frank");
  // erin's file now holds her live state from before the switch.
  EXPECT_EQ(ReadFile(AccountFile("erin")), before);
}

// ---- the loop ----

// Runs in a process of its own (see below): the loop thread lives as long as
// its process and must not write into other tests' folders.
TEST(SaveLoopChild, WritesAtOnceThenWithinAPeriod) {
  // This test runs only in the child, which the parent starts with the variable set.
  if (!std::getenv("TANSEL_SAVE_LOOP_CHILD")) GTEST_SKIP() << "part of StoreTest.SaveLoopWritesAtOnceThenEveryPeriod";
  InitConfig();
  LoadConfiguration();
  Registries().StorePort(PortRecord(10000));
  // Polls the data file every 50 ms until the port shows up or the limit passes.
  auto wait_for = [](std::int64_t port, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // DataFilePath is used here because this test has no fixture.
      const auto cfg = ReadProxyConfigurationFile(DataFilePath());
      if (cfg.proxy_lists)
        for (const auto& p : *cfg.proxy_lists)
          if (p.port == port) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  StartSaveLoop();
  // The loop writes as soon as it starts.
  EXPECT_TRUE(wait_for(10000, std::chrono::seconds(3)));
  Registries().StorePort(PortRecord(10001));
  // The second write waits for the next period, hence the longer limit.
  EXPECT_TRUE(wait_for(10001, std::chrono::seconds(13)));
}

TEST_F(StoreTest, SaveLoopWritesAtOnceThenEveryPeriod) {
  ::setenv("TANSEL_SAVE_LOOP_CHILD", "1", 1);
  // /proc/self/exe is the running test binary, so the child is this program.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Runs only the child test and waits for its exit status.
  const int status = platform::RunAndWait(
      {self, "--gtest_filter=SaveLoopChild.WritesAtOnceThenWithinAPeriod", "--gtest_brief=1"});
  ::unsetenv("TANSEL_SAVE_LOOP_CHILD");
  EXPECT_EQ(status, 0);
  // The child's saves land in this test's data file, so both ports are read back here.
  EXPECT_EQ(PortsOf(FileConfig().proxy_lists), (Ports_{10000, 10001}));
}

}  // namespace
}  // namespace tansel::config

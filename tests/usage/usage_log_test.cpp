/*
 * Tests for the use.log writer and its readers: the line form, concurrent appends, size-based
 * rotation, following a moved or removed file, a full disk, read-back numbering and the log
 * filter. Most tests run inside a UseLogHome, so each gets its own use.log. ExpectStoreMatchesFile
 * is the shared cross-check: the push built from UseLogStore's in-memory entries must equal, byte
 * for byte, the compact JSON of parsing the file. The full-disk test relaunches this same binary
 * in a new mount namespace, where only the child test does the work.
 */
#include "usage/usage_log.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "platform/platform.hpp"
#include "support/capture.hpp"
#include "support/temp_home.hpp"
#include "usage/capture.hpp"
#include "usage/log_store.hpp"
#include "usage/use_log_file.hpp"
#include "util/json_write.hpp"

namespace tansel::usage {
namespace {

using tansel::testing::TempHome;
using tansel::testing::UseLogHome;

// The port also names the uuid, so PortsOfWholeLines can tell entries apart. The line has no
// trailing newline, so tests that write the file directly add one.
std::string Line(int port, const std::string& url, std::int64_t createAt = 100, const std::string& host = "h:1") {
  return EncodeLogData("u-" + std::to_string(port),
                       {.code = 200, .port = port, .host = host, .url = url, .protoType = "http", .data = ""}, "t",
                       createAt);
}

// What the in-memory copy gives must be what reading the file gives.
void ExpectStoreMatchesFile() {
  const std::string reference = util::JsonCompact(ParseUseLog(TempHome::ReadUseLog()));
  // Strings are compared, so key order and escaping in the push must match the file's compact form
  // as well.
  const std::string pushed = UseLogStore::Instance().Read([](const std::vector<LogEntry>& e) { return BuildPushMessage(e); });
  EXPECT_EQ(pushed, reference);
}

TEST(EncodeLogData, WritesTheLineForm) {
  boost::json::object info;
  info["Request Url"] = "/a?x=<b>&c";
  const std::string line =
      EncodeLogData("id-1", {.code = -1, .port = 10005, .host = "203.0.113.9:443", .data = "No IP"},
                    "2024-09-13 10:15:02 CEST", 1726215302);
  // With code -1 and no url, url is copied from host. time and bandwidth stay empty, peer_proxy
  // and troubleshooting become "-", and data goes into result.
  EXPECT_EQ(line,
            R"({"uuid":"id-1","code":-1,"url":"203.0.113.9:443","host":"203.0.113.9:443","port":10005,)"
            R"("status":"","time":"","peer_proxy":"-","use_protocol":"","troubleshooting":"-",)"
            R"("use_time":"2024-09-13 10:15:02 CEST","bandwidth":"","flows":0,"result":"No IP","create_at":1726215302})");
  const std::string done = EncodeLogData("id-2",
                                         {.code = 200, .port = 10000, .duration = 35, .flows = 2048, .status = "200",
                                          .host = "h:80", .url = "http://h/<x>&", .protoType = "http",
                                          .troubleshooting = "refused", .data = dealRequestMap(info, 35)},
                                         "t", 1);
  EXPECT_NE(done.find(R"("url":"http://h/\u003cx\u003e\u0026")"), std::string::npos);
  EXPECT_NE(done.find(R"("time":"35 ms")"), std::string::npos);
  EXPECT_NE(done.find(R"("bandwidth":"2048 B","flows":2048)"), std::string::npos);
  EXPECT_NE(done.find(R"("troubleshooting":"refused")"), std::string::npos);
  // The dealRequestMap output lands in result as a JSON object, not as a quoted string.
  EXPECT_NE(done.find(R"("result":{"body":null,"headers":[{"id":1,"title":"General","key":"1","children":)"),
            std::string::npos);
}

TEST(SendMsg, AppendsOneWholeLinePerEntryFromManyThreads) {
  UseLogHome home;
  std::filesystem::remove(config::UseLogPath());  // created on first need
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        SendMsg({.code = 200, .port = 10000 + t, .duration = 12, .flows = 300, .status = "200", .host = "h:443",
                 .protoType = "https", .data = "x"});
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto log = GetUseLog();
  // 4 threads of 50 entries must give exactly 200 lines; a lost or doubled line changes the count.
  ASSERT_EQ(log.size(), static_cast<size_t>(kThreads * kEach));
  // Matches a lowercase version-4 UUID: the version digit is 4 and the variant digit is 8, 9, a or
  // b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& v : log) {
    const auto& e = v.as_object();
    // A line torn by interleaved writes fails to decode and reads back with only key and rowIndex,
    // as the ReadBack cases show, so it has no uuid.
    ASSERT_TRUE(e.contains("uuid")) << util::JsonCompact(e);  // every line decoded whole
    EXPECT_TRUE(std::regex_match(std::string(e.at("uuid").as_string()), uuid));
    EXPECT_EQ(e.at("url"), "h:443");
    EXPECT_EQ(e.at("time"), "12 ms");
    EXPECT_EQ(e.at("bandwidth"), "300 B");
  }
  ExpectStoreMatchesFile();
}

// The data folder holds upstream passwords: removed while running, it comes
// back owner-only whichever writer makes it again.
TEST(UseLog, DataFolderRemovedWhileRunningComesBackOwnerOnly) {
  for (const auto& recreate : std::vector<std::function<void()>>{
           [] { DealUseLog("{}"); }, [] { ClearUseLog(); }}) {
    TempHome home;
    std::filesystem::remove_all(home.DataDir());
    // The writer must make the whole folder again, not just the file inside it.
    recreate();
    EXPECT_EQ(tansel::testing::FileMode(home.DataDir()), 0700u);
    EXPECT_TRUE(std::filesystem::exists(config::UseLogPath()));
  }
}

// Each line of `text` is a whole JSON object; their "port" fields in order.
std::vector<std::int64_t> PortsOfWholeLines(const std::string& text) {
  std::vector<std::int64_t> ports;
  // A text that does not end in a newline is flagged here, and whatever follows its last newline
  // is never parsed.
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "ends inside a line";
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    boost::system::error_code ec;
    // The error_code overload turns a torn line into a test failure instead of an exception, and
    // the offset locates that line.
    const auto v = boost::json::parse(std::string_view(text).substr(start, nl - start), ec);
    EXPECT_FALSE(ec) << "line at " << start << " is not whole";
    if (!ec) ports.push_back(v.at("port").as_int64());
  }
  return ports;
}

std::string BigLine(int n, size_t size) { return Line(n, "http://h/" + std::string(size, 'p')); }

TEST(UseLogRotation, MovesTheFileAsideAtTheSizeAndKeepsThree) {
  UseLogHome home;
  tansel::testing::ScopedEnv limit("TANSEL_USELOG_MAX_MB", "1");
  const std::string path = config::UseLogPath();
  // Each URL is 51,200 bytes, so a line is a little over 50 KiB and at most twenty lines fit under
  // the 1 MiB limit.
  constexpr int kEntries = 110;  // about 5.5 MiB: four rotations
  for (int i = 0; i < kEntries; ++i) DealUseLog(BigLine(i, 50 << 10));
  EXPECT_FALSE(std::filesystem::exists(path + ".4"));
  std::vector<std::int64_t> all;
  for (const std::string suffix : {".3", ".2", ".1", ""}) {
    ASSERT_TRUE(std::filesystem::exists(path + suffix)) << suffix;
    EXPECT_LE(std::filesystem::file_size(path + suffix), 1u << 20) << suffix;
    const auto ports = PortsOfWholeLines(tansel::testing::ReadFile(path + suffix));
    all.insert(all.end(), ports.begin(), ports.end());
  }
  // The newest entries, in order, with none missing between the files.
  ASSERT_FALSE(all.empty());
  // Ports number the entries 0 to 109, so the kept entries must end at 109 with no gap. For
  // example, 80 kept entries run from 30 to 109.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], kEntries - all.size() + i);
  // The list reads the current file only.
  EXPECT_EQ(GetUseLog().size(), PortsOfWholeLines(TempHome::ReadUseLog()).size());

  // Unset, zero or not a number: 200 MiB.
  for (const char* value : {"", "0", "-3", "x"}) {
    tansel::testing::ScopedEnv bad("TANSEL_USELOG_MAX_MB", value);
    EXPECT_EQ(UseLogRotateBytes(), 200u << 20) << value;
  }
}

// The file stays open between entries, yet a use.log moved aside (as a log
// rotator does) or removed is followed: the next entry starts a new file.
TEST(UseLog, FileMovedAsideOrRemovedIsFollowed) {
  UseLogHome home;
  const std::string path = config::UseLogPath();
  DealUseLog(Line(1, "a"));
  // The writer keeps its handle open, so if it missed the rename, entry 2 would land in .old after
  // entry 1.
  std::filesystem::rename(path, path + ".old");
  DealUseLog(Line(2, "b"));
  EXPECT_EQ(PortsOfWholeLines(tansel::testing::ReadFile(path + ".old")), std::vector<std::int64_t>{1});
  EXPECT_EQ(PortsOfWholeLines(TempHome::ReadUseLog()), std::vector<std::int64_t>{2});
  std::filesystem::remove(path);
  SendMsg({.code = 200, .port = 3, .host = "h:1", .data = ""});
  EXPECT_EQ(GetUseLog().size(), 1u);  // a reader sees the entry recorded before it looked
  EXPECT_EQ(PortsOfWholeLines(TempHome::ReadUseLog()), std::vector<std::int64_t>{3});
}

// Runs in a process of its own inside a mount namespace (see below): use.log
// lives on a small file system that the test fills.
TEST(UseLogFullDiskChild, WholeLinesOnlyAndWaitingEntriesWrittenLater) {
  if (!std::getenv("TANSEL_FULL_DISK_CHILD")) GTEST_SKIP() << "part of UseLog.FullDiskNeverLeavesAPieceOfALine";
  UseLogHome home;
  const std::string logs = config::LogsFolder();
  // A 256 KiB tmpfs is mounted over the logs folder, inside the mount namespace the parent test
  // made for this process.
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=256k tansel-full " + logs).c_str()), 0);
  // Entry 1 is written while there is still room, so it must survive the full-disk episode.
  DealUseLog(Line(1, "a"));
  // Fill the disk with one-page files, then give one page back: a line of
  // three pages is then written in part before the disk is full.
  std::vector<std::string> fillers;
  // 200 pages make 800 KiB, more than the file system holds, so the loop stops at the first short
  // write or failed close. fclose also reports buffered data that could not be flushed.
  for (int i = 0; i < 200; ++i) {
    const std::string f = logs + "/filler" + std::to_string(i);
    std::FILE* out = std::fopen(f.c_str(), "w");
    ASSERT_TRUE(out);
    fillers.push_back(f);
    const std::string page(4096, 'f');
    const bool full = std::fwrite(page.data(), 1, page.size(), out) != page.size();
    const bool flushed = std::fclose(out) == 0;
    if (full || !flushed) break;
  }
  // One free page is 4096 bytes, less than a line with a 12,000-byte URL, so such a line could
  // start but not finish.
  std::filesystem::remove(fillers.front());
  fillers.erase(fillers.begin());

  const std::string out = tansel::testing::CaptureStdout([] {
    for (int i = 2; i <= 4; ++i) DealUseLog(BigLine(i, 12000));
  });
  // None of entries 2 to 4 may appear, not even in part; they wait in memory instead.
  EXPECT_EQ(PortsOfWholeLines(TempHome::ReadUseLog()), std::vector<std::int64_t>{1});
  EXPECT_EQ(UseLogFile::Instance().Waiting(), 3u);
  // Said once for the episode, not once per entry.
  size_t notices = 0;
  for (size_t at = 0; (at = out.find("use.log cannot be written (No space left on device)", at)) != std::string::npos; ++at)
    ++notices;
  EXPECT_EQ(notices, 1u) << out;

  // With room again, the next entry first writes the three waiting entries, so the file holds 1 to
  // 5 in order.
  for (const auto& f : fillers) std::filesystem::remove(f);
  const std::string back = tansel::testing::CaptureStdout([] { DealUseLog(Line(5, "e")); });
  EXPECT_NE(back.find("use.log is written again: 3 waiting entries written, 0 lost"), std::string::npos) << back;
  EXPECT_EQ(PortsOfWholeLines(TempHome::ReadUseLog()), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(UseLogFile::Instance().Waiting(), 0u);
  std::system(("umount " + logs).c_str());
}

TEST(UseLog, FullDiskNeverLeavesAPieceOfALine) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  ::setenv("TANSEL_FULL_DISK_CHILD", "1", 1);
  // /proc/self/exe names the running binary, so the child is this same test program.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // unshare -m gives the child a new mount namespace. The filter selects only the child test, and
  // the child inherits the variable set above, so it does not skip.
  const int status = platform::RunAndWait(
      {"unshare", "-m", self, "--gtest_filter=UseLogFullDiskChild.*", "--gtest_brief=1"});
  ::unsetenv("TANSEL_FULL_DISK_CHILD");
  EXPECT_EQ(status, 0);
}

struct ReadBackCase {
  const char* name;
  std::string content;
  std::string expected;  // compact JSON of the read-back list
};

class ReadBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(ReadBack, FileAndMemoryAgree) {
  UseLogHome home;
  TempHome::WriteUseLog(GetParam().content);
  EXPECT_EQ(util::JsonCompact(ParseUseLog(GetParam().content)), GetParam().expected);
  EXPECT_EQ(util::JsonCompact(GetUseLog()), GetParam().expected);
}

// rowIndex is a line's position from the start of the file and key its position in the
// newest-first list, so of three lines the newest has key 0 and rowIndex 2. Empty, non-object and
// broken lines keep a slot holding only key and rowIndex. An unfinished last line is dropped, and
// any key or rowIndex already in a line is replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBack,
    ::testing::Values(
        ReadBackCase{"ThreeEntriesNewestFirst", "{\"a\":0}\n{\"a\":1}\n{\"a\":2}\n",
                     R"([{"a":2,"key":0,"rowIndex":2},{"a":1,"key":1,"rowIndex":1},{"a":0,"key":2,"rowIndex":0}])"},
        ReadBackCase{"UnfinishedLastLineDropped", "{\"a\":0}\n{\"a\":1}", R"([{"a":0,"key":0,"rowIndex":0}])"},
        ReadBackCase{"EmptyAndBrokenLinesKeepTheirNumbers", "{\"a\":0}\n\n[1,2]\n{\"a\":\n{\"a\":4}\n",
                     R"([{"a":4,"key":0,"rowIndex":4},{"key":1,"rowIndex":3},{"key":2,"rowIndex":2},)"
                     R"({"key":3,"rowIndex":1},{"a":0,"key":4,"rowIndex":0}])"},
        ReadBackCase{"KeysSortedAtEveryLevelEscapesKept",
                     "{\"z\":{\"y\":[{\"b\":1,\"a\":\"\\u003c\"}],\"x\":null},\"A\":true,\"rowIndex\":9,\"key\":9}\n",
                     R"([{"A":true,"key":0,"rowIndex":0,"z":{"x":null,"y":[{"a":"\u003c","b":1}]}}])"},
        ReadBackCase{"CarriageReturnLineStillDecodes", "{\"a\":1}\r\n", R"([{"a":1,"key":0,"rowIndex":0}])"},
        ReadBackCase{"OnlyAnUnfinishedLine", "{\"a\":1}", "[]"},
        ReadBackCase{"Empty", "", "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file reads as an empty list, not as an error.
TEST(ReadBack, MissingFileIsEmpty) {
  UseLogHome home;
  std::filesystem::remove(config::UseLogPath());
  EXPECT_TRUE(GetUseLog().empty());
}

TEST(UseLogStore, FollowsTheFileThroughAppendsTruncationAndReplacement) {
  UseLogHome home;
  TempHome::WriteUseLog("");
  ExpectStoreMatchesFile();
  // This is appended without a final newline, so only the first of the two lines counts until a
  // later write finishes the second.
  TempHome::WriteUseLog(Line(10001, "a") + "\n" + Line(10002, "b"), std::ios::app);  // second line unfinished
  ExpectStoreMatchesFile();
  TempHome::WriteUseLog("\n" + Line(10003, "c") + "\n", std::ios::app);  // finished, plus one more
  ExpectStoreMatchesFile();
  EXPECT_EQ(GetUseLog().size(), 3u);

  // Emptied by someone else and grown past the old size before the next read.
  std::string longer;
  for (int i = 0; i < 5; ++i) longer += Line(10010 + i, "zz" + std::to_string(i)) + "\n";
  // The file is truncated and rewritten longer than before, so a larger size alone does not show
  // that the old content is gone.
  TempHome::WriteUseLog(longer);
  ExpectStoreMatchesFile();
  // Newest first: the last line written, port 10014, comes first.
  EXPECT_EQ(GetUseLog().at(0).at("port"), 10014);

  // Replaced by a new file of the same size.
  const std::string other = config::UseLogPath() + ".new";
  std::string same = longer;
  // One character changes while the size stays the same, and the rename below then puts a
  // different file at the path.
  same[same.find("zz0")] = 'q';
  std::ofstream(other, std::ios::binary) << same;
  std::filesystem::rename(other, config::UseLogPath());
  ExpectStoreMatchesFile();

  // Removed: reads as empty, then starts over when it comes back.
  std::filesystem::remove(config::UseLogPath());
  ExpectStoreMatchesFile();
  TempHome::WriteUseLog(Line(10020, "d") + "\n");
  ExpectStoreMatchesFile();
}

TEST(UseLogStore, ApiFormEqualsTheConvertedReadBack) {
  UseLogHome home;
  // The second line has wrongly typed or out-of-range fields and an unknown key, and the third
  // line is not JSON at all.
  TempHome::WriteUseLog(Line(10001, "http://a/") + "\n" +
                        R"({"uuid":5,"code":"200","url":"u","port":1.5,"flows":-3,"create_at":18446744073709551615,)"
                        R"("result":{"b":[1],"a":"x"},"extra":1})" "\n" "not json\n");
  const auto readBack = GetUseLog();
  std::string expected, got;
  for (const auto& e : readBack) expected += util::JsonCompact(ToJson(ToResLogData(e.as_object())));
  UseLogStore::Instance().Read([&](const std::vector<LogEntry>& entries) {
    // The store holds entries oldest first, so walking it backwards matches the newest-first
    // read-back.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) AppendResLogData(got, *it);
    return 0;
  });
  EXPECT_EQ(got, expected);
  // Wrongly typed fields become empty strings or 0, and a create_at beyond the signed 64-bit range
  // becomes 0. flows of -3 is kept, result keys come out sorted and extra is dropped.
  EXPECT_NE(got.find(R"({"rowIndex":1,"uuid":"","code":0,"url":"u","host":"","port":0,"status":"",)"
                     R"("time":"","peer_proxy":"","use_protocol":"","troubleshooting":"","use_time":"",)"
                     R"("bandwidth":"","flows":-3,"result":{"a":"x","b":[1]},"create_at":0})"),
            std::string::npos)
      << got;
  // The line that is not JSON gives an entry with every field at its default and result null.
  EXPECT_NE(got.find(R"({"rowIndex":2,"uuid":"","code":0,"url":"","host":"","port":0,"status":"","time":"",)"
                     R"("peer_proxy":"","use_protocol":"","troubleshooting":"","use_time":"","bandwidth":"",)"
                     R"("flows":0,"result":null,"create_at":0})"),
            std::string::npos);
}

TEST(ClearUseLog, EmptiesTheLogAndTheNextEntryIsLineZero) {
  UseLogHome home;
  TempHome::WriteUseLog(Line(10001, "a") + "\n" + Line(10002, "b") + "\n");
  ASSERT_EQ(GetUseLog().size(), 2u);
  // Afterwards both the list and the file contents are empty, and the next entry is numbered 0
  // both ways.
  ClearUseLog();
  EXPECT_TRUE(GetUseLog().empty());
  EXPECT_EQ(TempHome::ReadUseLog(), "");
  SendMsg({.code = 200, .port = 10003, .host = "h", .data = ""});
  const auto log = GetUseLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("rowIndex"), 0);
  EXPECT_EQ(log[0].at("key"), 0);
}

TEST(FilterLogs, PortFilterAndCategory) {
  std::vector<ResLogData> lists;
  for (auto [port, url] : std::vector<std::pair<int, std::string>>{{10000, "http://Shop.example/"},
                                                                   {10003, "https://a/"},
                                                                   {10031, "b:443"},
                                                                   {10050, "http://x/1003"},
                                                                   {10059, "https://SHOP/"}}) {
    ResLogData d;
    d.port = port;
    d.url = url;
    lists.push_back(d);
  }
  struct Case {
    const char* port;
    const char* filter;
    const char* cate;
    std::vector<int> ports;
  };
  const std::vector<Case> cases = {
      {"", "", "", {10000, 10003, 10031, 10050, 10059}},
      {"10003", "", "", {10003}},
      {"1005", "", "", {10050, 10059}},
      {"100", "", "ALL", {10000, 10003, 10031, 10050, 10059}},
      {"", "shop", "", {10000, 10059}},
      {"", "1003", "", {10031, 10050}},
      {"", "", "https", {10003, 10059}},
      {"1005", "SHOP", "https", {10059}},
      {"all", "", "", {}},
      {"", "nothing", "", {}},
  };
  for (const auto& c : cases) {
    const auto got = filterLogs(lists, c.port, c.filter, c.cate);
    std::vector<int> ports;
    if (got) {
      for (const auto& d : *got) ports.push_back(static_cast<int>(d.port));
    }
    EXPECT_EQ(ports, c.ports) << c.port << "|" << c.filter << "|" << c.cate;
    // No match gives an empty optional rather than an empty list.
    if (c.ports.empty()) {
      EXPECT_FALSE(got.has_value());
    }
  }
}

}  // namespace
}  // namespace tansel::usage

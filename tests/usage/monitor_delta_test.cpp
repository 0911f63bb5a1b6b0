#include "usage/monitor_delta.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "support/temp_home.hpp"
#include "usage/monitor_pusher.hpp"
#include "usage/monitor_support.hpp"
#include "usage/usage_log.hpp"

namespace tansel::usage::monitor {
namespace {

using namespace std::chrono_literals;
using namespace tansel::usage::monitor_pages;
using tansel::testing::ScopedEnv;
using tansel::testing::TempHome;
using tansel::testing::UseLogHome;

void Record(int port, size_t urlBytes = 10) {
  const std::string url = "http://h/" + std::string(urlBytes, 'u');
  SendMsg({.code = 200, .port = port, .duration = 5, .flows = 10, .status = "200", .host = "h:80", .url = url,
           .protoType = "http", .data = "done"});
}

std::string LogLines(int count) {
  std::string content;
  for (int i = 0; i < count; ++i)
    content += R"({"uuid":"u)" + std::to_string(i) + R"(","code":200,"url":"http://h/","port":10001,"create_at":1})" "\n";
  return content;
}

std::vector<std::int64_t> RowIndexes(const boost::json::array& list) {
  std::vector<std::int64_t> rows;
  for (const auto& e : list) rows.push_back(e.at("rowIndex").as_int64());
  return rows;
}

TEST(MonitorDelta, QueryPicksTheModeAndBoundsLast) {
  struct Case {
    const char* target;
    bool delta;
    size_t last;
  };
  for (const Case& c : {
           Case{"/monitoring", false, 500},
           Case{"/monitoring?mode=delta", true, 500},
           Case{"/monitoring?mode=delta&last=20", true, 20},
           Case{"/monitoring?last=20&mode=delta", true, 20},
           Case{"/monitoring?mode=delta&last=0", true, 0},
           Case{"/monitoring?mode=delta&last=5000", true, 5000},
           Case{"/monitoring?mode=delta&last=5001", true, 5000},
           Case{"/monitoring?mode=delta&last=99999999999999999999999", true, 5000},
           Case{"/monitoring?mode=delta&last=-1", true, 500},
           Case{"/monitoring?mode=delta&last=12x", true, 500},
           Case{"/monitoring?mode=full&last=20", false, 20},
           Case{"/monitoring?mode=Delta", false, 500},
       }) {
    const MonitorQuery q = ParseMonitorQuery(c.target);
    EXPECT_EQ(q.delta, c.delta) << c.target;
    EXPECT_EQ(q.last, c.last) << c.target;
  }
}

TEST(MonitorDelta, QueueResyncsASlowPageAndDropsOneThatTakesNothing) {
  using Outcome = DeltaQueue::Outcome;
  auto msg = [](const char* text) { return std::make_shared<const std::string>(text); };
  DeltaQueue q(2);
  EXPECT_EQ(q.Offer(msg("a")), Outcome::kQueued);
  EXPECT_EQ(q.Offer(msg("b")), Outcome::kQueued);
  // Full: what waited is dropped; the page is owed a resync.
  EXPECT_EQ(q.Offer(msg("c")), Outcome::kResync);
  EXPECT_EQ(q.size(), 0u);
  EXPECT_EQ(q.Offer(msg("resync")), Outcome::kQueued);
  EXPECT_EQ(q.Offer(msg("first")), Outcome::kQueued);
  // The page took one since: full again is slow, not dead.
  EXPECT_EQ(*q.Next(), "resync");
  q.Sent();
  EXPECT_EQ(q.Offer(msg("d")), Outcome::kQueued);
  EXPECT_EQ(q.Offer(msg("e")), Outcome::kResync);
  EXPECT_EQ(q.Offer(msg("resync")), Outcome::kQueued);
  EXPECT_EQ(q.Offer(msg("first")), Outcome::kQueued);
  // Nothing taken since the last overflow: the page does not read.
  EXPECT_EQ(q.Offer(msg("f")), Outcome::kDrop);
  EXPECT_EQ(*q.Next(), "resync");
  EXPECT_EQ(*q.Next(), "first");
  EXPECT_EQ(q.Next(), nullptr);
}

TEST(MonitorDelta, FirstMessageIsTheNewestEntriesThenEachNewEntryOnce) {
  UseLogHome home;
  TempHome::WriteUseLog(LogLines(600));
  Page page;
  page.ConnectRegistered("/monitoring?mode=delta&last=3");
  auto m = page.Next(5s);
  ASSERT_TRUE(m);
  auto list = PushList(*m);
  EXPECT_EQ(RowIndexes(list), (std::vector<std::int64_t>{599, 598, 597}));
  EXPECT_EQ(list[2].at("key"), 2);
  // The keys of the full-log mode's entries.
  const auto full = GetUseLog();
  std::vector<std::string> deltaKeys, fullKeys;
  for (const auto& kv : list[0].as_object()) deltaKeys.emplace_back(kv.key());
  for (const auto& kv : full[0].as_object()) fullKeys.emplace_back(kv.key());
  EXPECT_EQ(deltaKeys, fullKeys);

  Page byDefault;
  byDefault.ConnectRegistered("/monitoring?mode=delta");
  m = byDefault.Next(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(PushList(*m).size(), 500u);

  Record(10002);
  m = page.Next(5s);
  ASSERT_TRUE(m);
  list = PushList(*m);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("rowIndex"), 600);
  EXPECT_EQ(list[0].at("port"), 10002);
  EXPECT_EQ(list[0].at("key"), 0);

  // A burst: however the entries are grouped, each comes once, none skipped.
  for (int i = 0; i < 50; ++i) Record(10003);
  std::vector<std::int64_t> seen;
  for (int tries = 0; tries < 60 && (seen.empty() || seen.back() != 650); ++tries) {
    m = page.Next(5s);
    if (!m) break;
    const auto rows = RowIndexes(PushList(*m));
    seen.insert(seen.end(), rows.rbegin(), rows.rend());  // newest first within a message
  }
  std::vector<std::int64_t> expected;
  for (int i = 601; i <= 650; ++i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(page.Next(200ms));
}

TEST(MonitorDelta, SeveralDeltaPagesBesideTheFullLogPage) {
  UseLogHome home;
  TempHome::WriteUseLog(LogLines(4));
  Page full, first, second;
  full.ConnectRegistered();
  first.ConnectRegistered("/monitoring?mode=delta&last=1");
  second.ConnectRegistered("/monitoring?mode=delta&last=0");
  ASSERT_TRUE(first.Next(5s));
  auto m = second.Next(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bytes, "[]");

  Record(10007);
  m = full.Next(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(PushList(*m).size(), 5u);
  auto a = first.Next(5s), b = second.Next(5s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->bytes, b->bytes);
  EXPECT_EQ(RowIndexes(PushList(*a)), std::vector<std::int64_t>{4});

  // A page going away leaves the others served.
  first.Close();
  Record(10008);
  b = second.Next(5s);
  ASSERT_TRUE(b);
  EXPECT_EQ(RowIndexes(PushList(*b)), std::vector<std::int64_t>{5});
}

TEST(MonitorDelta, ClearingTheLogResyncsEveryPage) {
  UseLogHome home;
  TempHome::WriteUseLog(LogLines(3));
  Page page;
  page.ConnectRegistered("/monitoring?mode=delta&last=10");
  ASSERT_TRUE(page.Next(5s));
  ClearUseLog();
  Record(10001);
  auto m = page.Next(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bytes, kResyncMessage);
  m = page.Next(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(RowIndexes(PushList(*m)), std::vector<std::int64_t>{0});
}

// Entries of 128 KiB: a page that stops reading fills the connection's
// buffers (kDeltaSendBuffer on the server's side) with a few, then each
// further entry is one queued message.
constexpr size_t kBigEntry = 128 << 10;
constexpr int kQueue = 16;

void RecordBig(int count) {
  for (int i = 0; i < count; ++i) {
    Record(10005, kBigEntry);
    // One message per entry: the pusher has sent each before the next.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Pusher::Instance().Idle() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
  }
}

TEST(MonitorDelta, SlowPageGetsResyncAndAFreshFirstMessage) {
  UseLogHome home;
  ScopedEnv queue("TANSEL_MONITOR_QUEUE", std::to_string(kQueue));
  Page page;
  page.ConnectRegistered("/monitoring?mode=delta&last=5", 4096);
  ASSERT_TRUE(page.Next(5s));  // the first message: []
  // A few messages fill the connection, kQueue wait, the next overflows; the
  // page would be dropped only after kQueue - 2 more without reading.
  constexpr int kRecords = kQueue + 14;
  RecordBig(kRecords);

  std::vector<std::int64_t> before;
  bool resync = false;
  for (int tries = 0; tries < kRecords + 2 && !resync; ++tries) {
    auto m = page.Next(10s);
    ASSERT_TRUE(m) << "no resync after " << before.size() << " entries";
    resync = m->bytes == kResyncMessage;
    if (!resync) {
      for (auto row : RowIndexes(PushList(*m))) before.push_back(row);
    }
  }
  ASSERT_TRUE(resync);
  EXPECT_LT(before.size(), static_cast<size_t>(kRecords));
  // The fresh first message: the newest five at the moment of the resync;
  // the entries after it follow as deltas, none skipped.
  auto m = page.Next(10s);
  ASSERT_TRUE(m);
  const auto first = RowIndexes(PushList(*m));
  ASSERT_EQ(first.size(), 5u);
  for (size_t i = 1; i < first.size(); ++i) EXPECT_EQ(first[i], first[0] - static_cast<std::int64_t>(i));
  std::int64_t last = first[0];
  while (last < kRecords - 1) {
    m = page.Next(10s);
    ASSERT_TRUE(m) << "stopped after " << last;
    const auto rows = RowIndexes(PushList(*m));
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) EXPECT_EQ(*it, ++last);
  }
  // Back in step: the next entry comes alone.
  Record(10006);
  m = page.Next(10s);
  ASSERT_TRUE(m);
  EXPECT_EQ(RowIndexes(PushList(*m)), std::vector<std::int64_t>{kRecords});
}

TEST(MonitorDelta, PageThatNeverReadsIsDropped) {
  UseLogHome home;
  ScopedEnv queue("TANSEL_MONITOR_QUEUE", std::to_string(kQueue));
  Page page;
  page.ConnectRegistered("/monitoring?mode=delta&last=5", 4096);
  ASSERT_TRUE(page.Next(5s));
  RecordBig(4 * kQueue + 10);
  EXPECT_TRUE(page.ClosedWithin(30s));
}

}  // namespace
}  // namespace tansel::usage::monitor

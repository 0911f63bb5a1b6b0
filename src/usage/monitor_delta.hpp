#pragma once
// The monitor's delta mode, for pages that follow a large log: "/monitoring?mode=delta&last=N".
// The first message holds the newest N entries, every later one the entries
// recorded since the message before, each entry once. Any number of delta
// pages may be connected beside the one page of the full-log mode. Each has a
// bounded queue: a page that falls behind is told {"resync":true} and gets a
// fresh first message; a page that reads nothing while its queue fills twice
// is dropped.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "usage/log_store.hpp"

namespace tansel::usage::monitor {

inline constexpr std::size_t kDeltaDefaultLast = 500;
inline constexpr std::size_t kDeltaMaxLast = 5000;
// Messages a delta page may have waiting (TANSEL_MONITOR_QUEUE).
inline constexpr std::size_t kDeltaDefaultQueue = 256;
inline constexpr std::size_t kDeltaMinQueue = 4;  // room for a resync and its first message
inline constexpr int kDeltaSendBuffer = 256 << 10;
inline constexpr std::string_view kResyncMessage = R"({"resync":true})";

// What the query of a /monitoring request asks for. Anything but mode=delta
// is the full-log mode; a `last` that is not a number is the default, one
// above the maximum the maximum.
struct MonitorQuery {
  bool delta = false;
  std::size_t last = kDeltaDefaultLast;
};
MonitorQuery ParseMonitorQuery(std::string_view target);

// TANSEL_MONITOR_QUEUE, at least kDeltaMinQueue.
std::size_t DeltaQueueCapacity();

using Message = std::shared_ptr<const std::string>;

// The messages waiting for one delta page, oldest first. No lock of its own:
// its page's lock guards it.
class DeltaQueue {
 public:
  enum class Outcome {
    kQueued,
    kResync,  // was full: emptied; the page is owed a resync and a fresh first message
    kDrop,    // was full again and the page has taken nothing since the last time
  };
  explicit DeltaQueue(std::size_t capacity) : capacity_(capacity) {}

  Outcome Offer(Message m);
  // The next message to send, or null when none waits.
  Message Next();
  // The page's writer handed one message to the connection.
  void Sent() { ++sent_; }
  std::size_t size() const { return waiting_.size(); }

 private:
  std::size_t capacity_;
  std::deque<Message> waiting_;
  std::uint64_t sent_ = 0;
  bool overflowed_ = false;
  std::uint64_t sentAtOverflow_ = 0;
};

// One connected delta page.
struct DeltaPage : std::enable_shared_from_this<DeltaPage> {
  using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
  DeltaPage(Socket ws, std::size_t last, std::size_t capacity);

  Socket ws;
  const std::size_t last;
  // Rung when a message was queued; the writer waits on it when the queue is empty.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> bell;
  std::atomic<bool> gone{false};

  std::mutex mu;  // guards everything below
  DeltaQueue queue;
  bool resyncOwed = false;  // the queue overflowed outside the feed (an echo): resync at the next step
  // Where the page stands in the log: the entries it has been sent up to,
  // counted in the store generation and clear count they belong to.
  bool started = false;
  std::uint64_t generation = 0;
  std::uint64_t clears = 0;
  std::size_t next = 0;

  // Closes the connection from the monitor's thread; safe from any thread.
  void Drop();
};

// The delta pages and what each has been sent: one owner (the pusher's
// thread runs Step), one lock for the list.
class DeltaFeed {
 public:
  static DeltaFeed& Instance();

  // A new page: its first message goes out at the next step.
  void Add(std::shared_ptr<DeltaPage> page);
  // Sends every page what the log gained since its last message (and new
  // pages their first message). Runs on the pusher's thread only.
  void Step();
  bool Empty();

 private:
  DeltaFeed() = default;
  void Feed(DeltaPage& page, const std::vector<LogEntry>& entries, std::uint64_t generation, std::uint64_t clears);

  std::mutex mu_;
  std::vector<std::shared_ptr<DeltaPage>> pages_;
};

// The newest `count` entries (at most), newest first, each with its key
// (position in the message), as one push message.
std::string NewestEntries(const std::vector<LogEntry>& oldestFirst, std::size_t count);
// The entries from index `from` on, newest first.
std::string EntriesSince(const std::vector<LogEntry>& oldestFirst, std::size_t from);

// Serves an upgraded delta page until it goes away.
void StartDeltaPage(DeltaPage::Socket ws, const MonitorQuery& query);

}  // namespace tansel::usage::monitor

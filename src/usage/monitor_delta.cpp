/*
 * Serves monitor pages in delta mode, where each page gets only the entries it has not yet seen.
 * Every page is a DeltaPage holding a bounded queue of shared messages. A Read coroutine echoes
 * what the page sends, and a Write coroutine sends the queue; both run on the socket's executor.
 * DeltaFeed::Step, run through the pusher, reads the store under its lock and queues for each page
 * either the entries added since its recorded position, or a resync marker plus its newest `last`
 * entries. A queue that overflows once triggers a resync, and one that overflows again with
 * nothing sent in between gets the page dropped. Each page's mu guards its queue and position
 * between the pusher's thread and the monitor's.
 */
#include "usage/monitor_delta.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "platform/console.hpp"
#include "platform/settings.hpp"
#include "usage/monitor_pusher.hpp"

namespace tansel::usage::monitor {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

const Message& ResyncMessage() {
  // Built once and shared by every page's queue; never destroyed.
  static const auto* m = new Message(std::make_shared<const std::string>(kResyncMessage));
  return *m;
}

// Empty text, a leading '-' or trailing characters give `fallback` ("12x" → fallback). A number
// too large for size_t gives SIZE_MAX, which callers then clamp.
std::size_t ParseCount(std::string_view text, std::size_t fallback) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc::result_out_of_range) return SIZE_MAX;
  if (ec != std::errc() || end != text.data() + text.size()) return fallback;
  return n;
}

void CloseSocket(DeltaPage& page) {
  auto& socket = beast::get_lowest_layer(page.ws);
  if (!socket.is_open()) return;
  error_code ignored;
  socket.close(ignored);
}

// After an offer: the queue's answer decides what else the page gets.
void Settle(DeltaPage& page, DeltaQueue::Outcome outcome, const std::vector<LogEntry>& entries) {
  switch (outcome) {
    case DeltaQueue::Outcome::kQueued: break;
    case DeltaQueue::Outcome::kResync:
      // The queue is empty now and holds at least kDeltaMinQueue.
      page.queue.Offer(ResyncMessage());
      page.queue.Offer(std::make_shared<const std::string>(NewestEntries(entries, page.last)));
      break;
    case DeltaQueue::Outcome::kDrop: page.Drop(); break;
  }
}

// Ends when reading fails or the queue drops the page. Closing the bell then makes Write's wait
// fail, so both coroutines finish.
asio::awaitable<void> Read(std::shared_ptr<DeltaPage> page) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await page->ws.async_read(buffer, kAwait);
    if (ec) break;
    // What the page sends comes back to it, as in the full-log mode.
    Message echo = std::make_shared<const std::string>(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    DeltaQueue::Outcome outcome;
    {
      std::lock_guard<std::mutex> lock(page->mu);
      outcome = page->queue.Offer(std::move(echo));
      if (outcome == DeltaQueue::Outcome::kResync) page->resyncOwed = true;
    }
    // An overflow leaves the page owed a resync, which Step delivers, so the pusher is asked to
    // run it now.
    if (outcome == DeltaQueue::Outcome::kResync) Pusher::Instance().FeedDeltaPages();
    if (outcome == DeltaQueue::Outcome::kDrop) break;
    // The bell holds one signal, so waking a writer that is already woken does nothing.
    page->bell.try_send(error_code{});
  }
  page->gone = true;
  CloseSocket(*page);
  page->bell.close();
}

// Takes one message under the lock but writes it outside, so offers from the pusher are never held
// up by the socket.
asio::awaitable<void> Write(std::shared_ptr<DeltaPage> page) {
  for (;;) {
    Message m;
    {
      std::lock_guard<std::mutex> lock(page->mu);
      m = page->queue.Next();
    }
    if (!m) {
      if (page->gone) break;
      auto [ec] = co_await page->bell.async_receive(kAwait);
      if (ec) break;
      continue;
    }
    page->ws.text(true);
    auto [ec, n] = co_await page->ws.async_write(asio::buffer(*m), kAwait);
    if (ec) break;
    std::lock_guard<std::mutex> lock(page->mu);
    // Counts progress; Offer uses it to tell a slow page from one that reads nothing.
    page->queue.Sent();
  }
  page->gone = true;
  CloseSocket(*page);
  page->bell.close();
}

}  // namespace

// Example: "/monitoring?mode=delta&last=50" gives delta with last 50, and "last=abc" gives
// kDeltaDefaultLast. A later repeat of a parameter overrides an earlier one.
MonitorQuery ParseMonitorQuery(std::string_view target) {
  MonitorQuery q;
  const size_t mark = target.find('?');
  if (mark == std::string_view::npos) return q;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (name == "mode") q.delta = value == "delta";
    if (name == "last") q.last = std::min(ParseCount(value, kDeltaDefaultLast), kDeltaMaxLast);
  }
  return q;
}

std::size_t DeltaQueueCapacity() {
  const std::string text = platform::Setting("TANSEL_MONITOR_QUEUE", "");
  // Example: "3" gives max(3, kDeltaMinQueue); an unset or unreadable setting gives
  // kDeltaDefaultQueue.
  return std::max(ParseCount(text, kDeltaDefaultQueue), kDeltaMinQueue);
}

DeltaQueue::Outcome DeltaQueue::Offer(Message m) {
  if (waiting_.size() < capacity_) {
    waiting_.push_back(std::move(m));
    return Outcome::kQueued;
  }
  // Full twice with nothing taken in between: the page does not read at all.
  if (overflowed_ && sentAtOverflow_ == sent_) return Outcome::kDrop;
  overflowed_ = true;
  sentAtOverflow_ = sent_;
  // What waits is outdated by the fresh first message the page is owed.
  waiting_.clear();
  return Outcome::kResync;
}

Message DeltaQueue::Next() {
  // A null message tells Write there is nothing to send.
  if (waiting_.empty()) return nullptr;
  Message m = std::move(waiting_.front());
  waiting_.pop_front();
  return m;
}

DeltaPage::DeltaPage(Socket socket, std::size_t lastCount, std::size_t capacity)
    : ws(std::move(socket)), last(lastCount), bell(ws.get_executor(), 1), queue(capacity) {}

// Called from the pusher's thread through Step, with the page's lock held.
void DeltaPage::Drop() {
  platform::ConsoleLine("monitor page dropped: it read nothing while its queue filled");
  gone = true;
  // The socket belongs to the monitor's thread.
  asio::post(ws.get_executor(), [self = shared_from_this()] {
    CloseSocket(*self);
    self->bell.close();
  });
}

std::string NewestEntries(const std::vector<LogEntry>& oldestFirst, std::size_t count) {
  const size_t n = oldestFirst.size();
  // Example: with 5 entries, count 2 sends the last two and count 9 sends all five.
  return EntriesSince(oldestFirst, n - std::min(n, count));
}

// Newest first, with key 0 at the newest: n = 5 and from = 3 gives [entry 4 as key 0, entry 3 as
// key 1], the same shape BuildPushMessage uses.
std::string EntriesSince(const std::vector<LogEntry>& oldestFirst, std::size_t from) {
  std::string out;
  const size_t n = oldestFirst.size();
  size_t total = 2;
  for (size_t i = from; i < n; ++i) total += oldestFirst[i].members.size() + 24;
  out.reserve(total);
  out += '[';
  for (size_t i = n; i > from; --i) {
    if (i != n) out += ',';
    AppendPushElement(out, oldestFirst[i - 1], n - i);
  }
  out += ']';
  return out;
}

DeltaFeed& DeltaFeed::Instance() {
  static auto* feed = new DeltaFeed;  // the pusher's thread uses it until exit
  return *feed;
}

void DeltaFeed::Add(std::shared_ptr<DeltaPage> page) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    pages_.push_back(std::move(page));
  }
  // Lets a new page get its first message without waiting for a new entry.
  Pusher::Instance().FeedDeltaPages();
}

bool DeltaFeed::Empty() {
  std::lock_guard<std::mutex> lock(mu_);
  return pages_.empty();
}

// Lock order is store, then page: page->mu is taken only inside store.Read. Read's coroutine asks
// for a feed only after releasing its page lock.
void DeltaFeed::Step() {
  std::vector<std::shared_ptr<DeltaPage>> pages;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(pages_, [](const auto& p) { return p->gone.load(); });
    if (pages_.empty()) return;
    pages = pages_;
  }
  UseLogStore& store = UseLogStore::Instance();
  store.Read([&](const std::vector<LogEntry>& entries) {
    // Pages that stand at the same place share one message: each entry is
    // copied into it once, whatever the number of pages.
    std::map<std::size_t, Message> since;
    for (const auto& page : pages) {
      {
        std::lock_guard<std::mutex> lock(page->mu);
        if (page->gone) continue;
        // A resync is owed after a queue overflow, or when the log API cleared the log since this
        // page's last step.
        const bool resync = page->resyncOwed || (page->started && page->clears != store.Clears());
        if (!page->started || resync) {
          // The fresh first message stands for whatever the page had.
          if (resync) Settle(*page, page->queue.Offer(ResyncMessage()), entries);
          // The resync offer may already have dropped the page.
          if (!page->gone)
            Settle(*page, page->queue.Offer(std::make_shared<const std::string>(NewestEntries(entries, page->last))),
                   entries);
          page->resyncOwed = false;
        } else {
          // A log that started over from the top (rotated) is new from its first entry.
          const std::size_t from = page->generation == store.Generation() ? page->next : 0;
          if (from < entries.size()) {
            Message& m = since[from];
            if (!m) m = std::make_shared<const std::string>(EntriesSince(entries, from));
            Settle(*page, page->queue.Offer(m), entries);
          }
        }
        page->started = true;
        page->generation = store.Generation();
        page->clears = store.Clears();
        // Recorded under the page's lock, so Read's resync flag and these positions change
        // together.
        page->next = entries.size();
      }
      // Wakes the writer after releasing the page's lock.
      page->bell.try_send(error_code{});
    }
    return 0;
  });
}

void StartDeltaPage(DeltaPage::Socket ws, const MonitorQuery& query) {
  // A fixed kernel buffer: a page that stops reading holds this much there
  // at most, beside its queue, however many pages there are.
  error_code ignored;
  // The option is best effort, so its error is ignored.
  beast::get_lowest_layer(ws).set_option(asio::socket_base::send_buffer_size(kDeltaSendBuffer), ignored);
  auto page = std::make_shared<DeltaPage>(std::move(ws), query.last, DeltaQueueCapacity());
  const auto ex = page->ws.get_executor();
  // Both coroutines share the page and run on the socket's own executor, so socket calls stay on
  // one thread. Adding the page to the feed last means its first message is queued only once its
  // coroutines exist.
  asio::co_spawn(ex, Read(page), asio::detached);
  asio::co_spawn(ex, Write(page), asio::detached);
  DeltaFeed::Instance().Add(std::move(page));
}

}  // namespace tansel::usage::monitor

#include "usage/monitor_pusher.hpp"

#include <thread>
#include <vector>

#include "usage/log_store.hpp"
#include "usage/monitor_delta.hpp"
#include "usage/monitor_session.hpp"

namespace tansel::usage::monitor {

Pusher& Pusher::Instance() {
  static auto* p = new Pusher;
  return *p;
}

void Pusher::Request(std::string entry) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    entry_ = std::move(entry);
    dirty_ = true;
    ++entries_;
  }
  cv_.notify_one();
}

void Pusher::Again() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    dirty_ = true;
  }
  cv_.notify_one();
}

void Pusher::FeedDeltaPages() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    deltaDirty_ = true;
  }
  cv_.notify_one();
}

bool Pusher::Idle() {
  std::lock_guard<std::mutex> lock(mu_);
  return !dirty_ && !deltaDirty_ && !busy_;
}

void Pusher::Start() {
  std::call_once(started_, [this] { std::thread([this] { Run(); }).detach(); });
}

void Pusher::Run() {
  for (;;) {
    std::string entry;
    bool full = false;
    std::size_t entries = 0;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return dirty_ || deltaDirty_; });
      full = std::exchange(dirty_, false);
      entries = std::exchange(entries_, 0);
      deltaDirty_ = false;
      busy_ = true;
      entry = entry_;
    }
    if (full) PushOnce(entry, entries);
    DeltaFeed::Instance().Step();
    std::lock_guard<std::mutex> lock(mu_);
    busy_ = false;
  }
}

void Pusher::PushOnce(const std::string& entry, std::size_t entries) {
  const auto client = RegisteredClient();
  if (!client || client->gone) return;
  bool stalled = false;
  {
    std::lock_guard<std::mutex> lock(client->pushMutex);
    if (client->pushQueued) {
      client->pushAgain = true;
      // As many entries recorded as the queue holds messages while the page
      // has not taken the push before them: it does not read. Its connection
      // (and the push it holds) goes.
      client->mergedUnsent += entries;
      stalled = client->mergedUnsent >= kQueueCapacity;
      if (!stalled) return;
    } else {
      client->pushQueued = true;
    }
  }
  if (stalled) {
    DropClient(client);
    return;
  }
  auto buffer = Instance().TakeBuffer();
  UseLogStore::Instance().Read([&](const std::vector<LogEntry>& entries) {
    BuildPushMessage(entries, *buffer);
    return 0;
  });
  if (*buffer == "[]" && !entry.empty()) {
    // The append failed and the log reads empty: send the new entry alone.
    *buffer = "[";
    AppendPushElement(*buffer, ParseLogLine(entry, 0), 0);
    *buffer += ']';
  }
  // Once sent, the buffer comes back for the next push: fresh memory of the
  // size of a large log costs more to touch than to fill.
  std::shared_ptr<const std::string> bytes(buffer.release(), [](const std::string* sent) {
    Instance().ReturnBuffer(std::unique_ptr<std::string>(const_cast<std::string*>(sent)));
  });
  if (!client->Message.try_send(boost::system::error_code{}, Outgoing{std::move(bytes), true})) {
    // Queue full or closed: this push is dropped.
    std::lock_guard<std::mutex> lock(client->pushMutex);
    client->pushQueued = false;
    client->pushAgain = false;
  }
}

std::unique_ptr<std::string> Pusher::TakeBuffer() {
  std::lock_guard<std::mutex> lock(mu_);
  return spare_ ? std::move(spare_) : std::make_unique<std::string>();
}

void Pusher::ReturnBuffer(std::unique_ptr<std::string> buffer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!spare_) spare_ = std::move(buffer);
}

}  // namespace tansel::usage::monitor

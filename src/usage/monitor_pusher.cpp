#include "usage/monitor_pusher.hpp"

#include <thread>
#include <vector>

#include "usage/log_store.hpp"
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

void Pusher::Start() {
  std::call_once(started_, [this] { std::thread([this] { Run(); }).detach(); });
}

void Pusher::Run() {
  for (;;) {
    std::string entry;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return dirty_; });
      dirty_ = false;
      entry = entry_;
    }
    PushOnce(entry);
  }
}

void Pusher::PushOnce(const std::string& entry) {
  const auto client = RegisteredClient();
  if (!client || client->gone) return;
  {
    std::lock_guard<std::mutex> lock(client->pushMutex);
    if (client->pushQueued) {
      client->pushAgain = true;
      return;
    }
    client->pushQueued = true;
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

#pragma once
// Pushes of the usage log to the registered page, built on a thread of their
// own so that a connection task only stores the newest entry and signals.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace tansel::usage::monitor {

class Pusher {
 public:
  // Never destroyed: its thread runs until the process ends.
  static Pusher& Instance();

  // A new entry (its JSON line) was recorded: push the log again.
  void Request(std::string entry);
  // The page took a push while others were merged into it: push once more.
  void Again();
  // The delta pages need a step of their own (a new page, an owed resync).
  void FeedDeltaPages();
  // Nothing asked for and nothing being built (tests wait for this between
  // entries they want sent one by one).
  bool Idle();
  // Starts the pushing thread; later calls do nothing.
  void Start();

 private:
  Pusher() = default;
  void Run();
  // `entries`: how many were recorded since the last push (0: asked again).
  static void PushOnce(const std::string& entry, std::size_t entries);
  std::unique_ptr<std::string> TakeBuffer();
  void ReturnBuffer(std::unique_ptr<std::string> buffer);

  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<std::string> spare_;
  bool dirty_ = false;       // the full-log page is owed a push (and the delta pages a step)
  bool deltaDirty_ = false;
  bool busy_ = false;        // the pushing thread is working on what it took  // only the delta pages are owed a step
  std::string entry_;
  std::size_t entries_ = 0;  // recorded since the pushing thread last looked
  std::once_flag started_;
};

}  // namespace tansel::usage::monitor

#pragma once
// Ordered, batched output of whole lines to a sink (the console, a log file).
// Callers only append to a buffer under a short lock; a writer thread of its
// own drains it with one sink call per batch, so a slow console or disk never
// stalls a proxied connection and two lines are never mixed.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tansel::util {

class LineWriter {
 public:
  // Takes a whole batch and writes all of it, or drops what it cannot write.
  using Sink = std::function<void(std::string_view batch)>;

  explicit LineWriter(Sink sink);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line`, which must end with '\n'.
  void Write(std::string_view line);
  // Returns once everything queued before the call has been written.
  void Flush();

 private:
  void Run();

  Sink sink_;
  std::mutex mutex_;  // guards pending_, written_, queued_, stop_, idle_
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string pending_;
  unsigned long long queued_ = 0;   // batches handed over so far
  unsigned long long written_ = 0;  // batches written so far
  bool stop_ = false;
  bool idle_ = false;  // the writer waits on wake_ for lines
  static constexpr std::chrono::microseconds kGatherTime{1000};
  std::thread thread_;
};

}  // namespace tansel::util

#include "util/line_writer.hpp"

#include <utility>

namespace tansel::util {

LineWriter::LineWriter(Sink sink) : sink_(std::move(sink)), thread_([this] { Run(); }) {}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LineWriter::Write(std::string_view line) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) ++queued_;
    pending_.append(line);
    wake = idle_;
    idle_ = false;
  }
  // Only an idle writer needs waking; a busy one comes back on its own.
  if (wake) wake_.notify_one();
}

void LineWriter::Flush() {
  std::unique_lock lock(mutex_);
  const auto target = queued_;
  drained_.wait(lock, [&] { return written_ >= target; });
}

void LineWriter::Run() {
  std::string batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_.empty()) {
      if (stop_) return;
      idle_ = true;
      wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      idle_ = false;
      if (pending_.empty()) return;
    }
    // While lines keep coming, gather them for a moment without any wake-up
    // between writer and callers: one write per burst instead of a thread
    // switch per line.
    if (!stop_) {
      lock.unlock();
      std::this_thread::sleep_for(kGatherTime);
      lock.lock();
    }
    batch.swap(pending_);
    const auto upto = queued_;
    lock.unlock();
    sink_(batch);  // what the sink cannot write is lost; callers are never told
    batch.clear();
    lock.lock();
    written_ = upto;
    drained_.notify_all();
  }
}

}  // namespace tansel::util

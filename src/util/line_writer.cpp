#include "util/line_writer.hpp"

#include <unistd.h>

#include <cerrno>

namespace tansel::util {

LineWriter::LineWriter(int fd) : fd_(fd), thread_([this] { Run(); }) {}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LineWriter::Write(std::string_view line) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    was_empty = pending_.empty();
    if (was_empty) ++queued_;
    pending_.append(line);
  }
  // The writer sleeps only while the buffer is empty.
  if (was_empty) wake_.notify_one();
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
    wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    if (pending_.empty() && stop_) return;
    batch.swap(pending_);
    const auto upto = queued_;
    lock.unlock();
    size_t off = 0;
    while (off < batch.size()) {
      const ssize_t n = ::write(fd_, batch.data() + off, batch.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the line is lost; callers are never told
      off += static_cast<size_t>(n);
    }
    batch.clear();
    lock.lock();
    written_ = upto;
    drained_.notify_all();
  }
}

}  // namespace tansel::util

#pragma once
// The writing end of use.log: whole lines only, in order, one writer at a
// time. The file stays open between entries; a writer thread of its own takes
// every entry handed over within a millisecond and appends them with one
// write, so recording costs a proxied connection no file operation. Entries
// that cannot be written (a full disk) wait in a bounded queue and go out
// once space returns; the file is rotated at a size into use.log.1 ...
// use.log.3 so that it never grows without bound.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "util/line_writer.hpp"

namespace tansel::usage {

// How many rotated files are kept beside use.log (use.log.1 the newest).
inline constexpr int kRotatedUseLogs = 3;
// Entries waiting for the disk take at most this much memory; older ones go first.
inline constexpr std::size_t kUseLogQueueBytes = 8u << 20;
inline constexpr std::int64_t kDefaultUseLogMaxMb = 200;

// TANSEL_USELOG_MAX_MB (default 200) in bytes: the size at which use.log rotates.
std::uint64_t UseLogRotateBytes();

class UseLogFile {
 public:
  static UseLogFile& Instance();

  // Hands `entry` (one line ending in a line feed) to the writer thread and
  // returns at once; it is in the file within about a millisecond.
  void Post(std::string_view entry);
  // Appends `line` and a line feed to use.log, after any entries still
  // waiting, and returns once it has been tried; keeps it waiting when it
  // cannot be written.
  void Append(std::string_view line);
  // Returns once every entry handed over before the call has been tried:
  // what a reader of the file sees afterwards is complete and in order.
  void Flush();
  // Entries waiting for the disk (tests).
  std::size_t Waiting();
  // Runs `empty_file` (the log's clear) with no write going on, after
  // dropping the entries still waiting: they belong to the log being cleared.
  template <class F>
  void Clear(F&& empty_file) {
    Flush();
    std::lock_guard lock(mu_);
    waiting_.clear();
    waiting_bytes_ = 0;
    file_.Close();  // the next entry opens the emptied (or new) file
    empty_file();
  }

 private:
  UseLogFile();

  // The writer thread's batch of whole lines.
  void WriteBatch(std::string_view batch);
  // Keeps `file_` open on the file now at `path` (made when missing), with
  // `size_` its length; false after telling of the failure.
  bool EnsureOpen(const std::string& path);
  void Queue(std::string_view batch);
  // Writes what waits, oldest first, stopping at the first failure.
  void Drain(const std::string& path);
  void Rotate(const std::string& path);
  void Failed(const std::string& why);

  std::mutex mu_;  // guards everything below and every write to the file
  platform::FileWriter file_;
  platform::FileIdentity opened_;  // which file `file_` is, and its length
  std::deque<std::string> waiting_;  // lines with their line feed
  std::size_t waiting_bytes_ = 0;
  std::uint64_t dropped_ = 0;  // lost from the queue in this episode
  std::uint64_t late_ = 0;     // entries that waited before the current batch
  bool failing_ = false;       // an episode of failed writes is going on
  util::LineWriter writer_;    // last: its thread stops before the above go
};

}  // namespace tansel::usage

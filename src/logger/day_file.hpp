#pragma once
// The file behind the process log: one per local day (proxy-YYYYMMDD.log),
// capped at a size so that a flood of connections cannot fill the disk. Lines
// past the cap are counted, not written; one line then says how many were
// dropped (when the day's file is left, or at the end of the process).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace tansel::logger {

inline constexpr std::int64_t kDefaultProcessLogMaxMb = 100;

// TANSEL_PROCESSLOG_MAX_MB (default 100) in bytes.
std::uint64_t ProcessLogCapBytes();

class DayFile {
 public:
  // `day_name` gives the file name for the current day ("proxy-YYYYMMDD.log").
  DayFile(std::string folder, std::uint64_t cap_bytes, std::function<std::string()> day_name);

  // Opens today's file (appending); the system's message on failure.
  platform::FileStatus Open();
  // Writes the whole lines of `batch` that fit under the cap, moving to a new
  // file first when the day has changed.
  void Write(std::string_view batch);
  // Writes the dropped-lines line of the current file, if any lines were dropped.
  void Finish();

 private:
  std::string folder_;
  std::uint64_t cap_;
  std::function<std::string()> day_name_;
  std::string name_;  // the open file's name
  platform::FileWriter file_;
  std::uint64_t size_ = 0;     // the open file's length as far as we wrote it
  std::uint64_t dropped_ = 0;  // lines of the open file's day not written
};

}  // namespace tansel::logger

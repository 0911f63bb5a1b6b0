/*
 * Writes the process log into one file per day under a byte cap. Write compares the day name on
 * every batch, and when it has changed it calls Finish on the old file before Open starts the new
 * one. Lines that do not fit are counted in dropped_, and Finish turns that count into one warning
 * line.
 */
#include "logger/day_file.hpp"

#include "platform/settings.hpp"
#include "util/helpers.hpp"

namespace tansel::logger {

std::uint64_t ProcessLogCapBytes() {
  std::int64_t mb =
      util::StoI(platform::Setting("TANSEL_PROCESSLOG_MAX_MB", std::to_string(kDefaultProcessLogMaxMb)));
  // A zero, negative or unparsable setting falls back to the default rather than capping at
  // nothing. The shift turns MB into bytes, so 100 becomes 104857600.
  if (mb <= 0) mb = kDefaultProcessLogMaxMb;
  return static_cast<std::uint64_t>(mb) << 20;
}

DayFile::DayFile(std::string folder, std::uint64_t cap_bytes, std::function<std::string()> day_name)
    : folder_(std::move(folder)), cap_(cap_bytes), day_name_(std::move(day_name)) {}

platform::FileStatus DayFile::Open() {
  name_ = day_name_();
  const std::string path = folder_ + (folder_.empty() || folder_.back() == '/' ? "" : "/") + name_;
  platform::FileStatus opened = file_.Open(path, platform::FileWriter::Mode::kAppendOrCreate);
  size_ = 0;
  dropped_ = 0;
  // size_ starts at the file's existing length, since append mode continues the same day's file
  // from an earlier run. If the open fails, size_ stays 0 and Write returns early.
  if (opened.ok()) file_.Size(size_);
  return opened;
}

void DayFile::Write(std::string_view batch) {
  if (day_name_() != name_) {
    Finish();
    Open();
  }
  if (!file_.IsOpen()) return;
  // Whole lines only: the last one that fits ends the part written.
  std::size_t fits = 0;
  if (size_ + batch.size() <= cap_) {
    fits = batch.size();
  } else if (size_ < cap_) {
    // Example: with a cap of 1000, size_ at 990 and the batch "abcd\nefghij\n", room is 10 and the
    // last newline in the first 10 bytes is at 4. So fits is 5, and "efghij\n" counts as one
    // dropped line.
    const std::size_t room = static_cast<std::size_t>(cap_ - size_);
    const std::size_t last = batch.substr(0, room).rfind('\n');
    fits = last == std::string_view::npos ? 0 : last + 1;
  }
  if (fits > 0) {
    file_.WriteAll(batch.substr(0, fits));
    size_ += fits;
  }
  const std::string_view rest = batch.substr(fits);
  for (const char c : rest) dropped_ += c == '\n' ? 1 : 0;
}

void DayFile::Finish() {
  if (dropped_ == 0 || !file_.IsOpen()) return;
  std::string line = "[WARNING]";
  line.append(util::LogClockPrefix());
  line += "[process log cap of " + std::to_string(cap_ >> 20) + " MB reached: " + std::to_string(dropped_) +
          " lines dropped]\n";
  file_.WriteAll(line);
  size_ += line.size();
  dropped_ = 0;
}

}  // namespace tansel::logger

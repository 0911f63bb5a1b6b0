#include "usage/use_log_file.hpp"

#include "config/paths.hpp"
#include "logger/logger.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/settings.hpp"
#include "util/helpers.hpp"

namespace tansel::usage {
namespace {

// The user hears of a failing log once per episode, on the console and in
// the process log, not once per proxied request.
void Tell(const std::string& line) {
  platform::ConsoleLine(line);
  logger::Warn(3, line);
}

platform::FileStatus OpenUseLog(const std::string& path, platform::FileWriter& file) {
  // The file nearly always exists: try it first and make sure of it (folder
  // and file) only when it is missing.
  platform::FileStatus opened = file.Open(path, platform::FileWriter::Mode::kAppend);
  if (opened.code == platform::FileStatus::Code::kNotFound) {
    // A data folder removed while running comes back owner-only, as at start.
    config::EnsureDataFolder();
    if (!platform::CreateDir(path)) platform::CreateDir(path);
    opened = file.Open(path, platform::FileWriter::Mode::kAppend);
  }
  return opened;
}

}  // namespace

std::uint64_t UseLogRotateBytes() {
  std::int64_t mb = util::StoI(platform::Setting("TANSEL_USELOG_MAX_MB", std::to_string(kDefaultUseLogMaxMb)));
  if (mb <= 0) mb = kDefaultUseLogMaxMb;
  return static_cast<std::uint64_t>(mb) << 20;
}

UseLogFile& UseLogFile::Instance() {
  static UseLogFile* file = new UseLogFile();  // used from detached threads until exit
  return *file;
}

std::size_t UseLogFile::Waiting() {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

void UseLogFile::Append(std::string_view line) {
  std::string entry;
  entry.reserve(line.size() + 1);
  entry.append(line);
  entry += '\n';
  std::lock_guard lock(mu_);
  waiting_bytes_ += entry.size();
  waiting_.push_back(std::move(entry));
  while (waiting_bytes_ > kUseLogQueueBytes && waiting_.size() > 1) {
    waiting_bytes_ -= waiting_.front().size();
    waiting_.pop_front();
    ++dropped_;
  }
  // Everything before this entry had waited for the disk.
  late_ = waiting_.size() - 1;
  Drain(config::UseLogPath());
}

void UseLogFile::Rotate(const std::string& path) {
  // use.log.2 -> .3, .1 -> .2, use.log -> .1; the oldest is replaced.
  for (int n = kRotatedUseLogs - 1; n >= 1; --n) {
    platform::RenameFile(path + "." + std::to_string(n), path + "." + std::to_string(n + 1));
  }
  platform::RenameFile(path, path + ".1");
}

void UseLogFile::Failed(const std::string& why) {
  if (failing_) return;
  failing_ = true;
  Tell("use.log cannot be written (" + why + "): entries wait in memory (up to " +
       std::to_string(kUseLogQueueBytes >> 20) + " MiB) and are written when it can be again");
}

void UseLogFile::Drain(const std::string& path) {
  const std::uint64_t limit = UseLogRotateBytes();
  while (!waiting_.empty()) {
    platform::FileWriter file;
    if (const auto opened = OpenUseLog(path, file); !opened.ok()) return Failed(opened.error);
    std::uint64_t size = 0;
    if (const auto sized = file.Size(size); !sized.ok()) return Failed(sized.error);
    if (size > 0 && size + waiting_.front().size() > limit) {
      file.Close();
      Rotate(path);
      continue;  // the next round opens (and makes) the new use.log
    }
    // As many waiting lines as fit before the rotation size, in one write of
    // at most 1 MiB: while the disk stays full a request costs a short try.
    constexpr std::size_t kBatchBytes = 1u << 20;
    std::string batch;
    std::size_t count = 0;
    for (const auto& e : waiting_) {
      if (count > 0 && (size + batch.size() + e.size() > limit || batch.size() + e.size() > kBatchBytes)) break;
      batch += e;
      ++count;
    }
    if (const auto written = file.AppendWhole(batch); !written.ok()) return Failed(written.error);
    for (std::size_t i = 0; i < count; ++i) {
      waiting_bytes_ -= waiting_.front().size();
      waiting_.pop_front();
    }
  }
  if (failing_) {
    Tell("use.log is written again: " + std::to_string(late_) + " waiting entries written, " +
         std::to_string(dropped_) + " lost");
    failing_ = false;
    dropped_ = 0;
  }
}

}  // namespace tansel::usage

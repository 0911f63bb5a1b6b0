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

UseLogFile::UseLogFile() : writer_([this](std::string_view batch) { WriteBatch(batch); }) {}

std::size_t UseLogFile::Waiting() {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

void UseLogFile::Post(std::string_view entry) { writer_.Write(entry); }

void UseLogFile::Append(std::string_view line) {
  std::string entry;
  entry.reserve(line.size() + 1);
  entry.append(line);
  entry += '\n';
  writer_.Write(entry);
  writer_.Flush();
}

void UseLogFile::Flush() { writer_.Flush(); }

bool UseLogFile::EnsureOpen(const std::string& path) {
  if (file_.IsOpen()) {
    // One look per batch: a file removed (with its folder) or replaced under
    // the same name is followed, as a writer that opened it each time would.
    platform::FileIdentity now;
    if (platform::IdentifyPath(path, now).ok() && now.device == opened_.device && now.node == opened_.node) {
      opened_.size = now.size;
      return true;
    }
    file_.Close();
  }
  if (const auto opened = OpenUseLog(path, file_); !opened.ok()) {
    Failed(opened.error);
    return false;
  }
  if (const auto known = platform::IdentifyPath(path, opened_); !known.ok()) {
    file_.Close();
    Failed(known.error);
    return false;
  }
  return true;
}

void UseLogFile::WriteBatch(std::string_view batch) {
  std::lock_guard lock(mu_);
  const std::string path = config::UseLogPath();
  if (waiting_.empty() && !failing_) {
    // The usual case: the whole burst in one write.
    if (!EnsureOpen(path)) return Queue(batch);
    const std::uint64_t limit = UseLogRotateBytes();
    if (opened_.size == 0 || opened_.size + batch.size() <= limit) {
      const auto written = file_.AppendWhole(batch);
      if (written.ok()) {
        opened_.size += batch.size();
        return;
      }
      Queue(batch);
      return Failed(written.error);
    }
  }
  // Everything before this batch had waited for the disk.
  late_ = waiting_.size();
  Queue(batch);
  Drain(path);
}

void UseLogFile::Queue(std::string_view batch) {
  for (std::size_t start = 0; start < batch.size();) {
    std::size_t end = batch.find('\n', start);
    end = end == std::string_view::npos ? batch.size() : end + 1;
    waiting_bytes_ += end - start;
    waiting_.emplace_back(batch.substr(start, end - start));
    start = end;
  }
  while (waiting_bytes_ > kUseLogQueueBytes && waiting_.size() > 1) {
    waiting_bytes_ -= waiting_.front().size();
    waiting_.pop_front();
    ++dropped_;
  }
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
    if (!EnsureOpen(path)) return;
    const std::uint64_t size = opened_.size;
    if (size > 0 && size + waiting_.front().size() > limit) {
      file_.Close();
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
    if (const auto written = file_.AppendWhole(batch); !written.ok()) return Failed(written.error);
    opened_.size += batch.size();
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

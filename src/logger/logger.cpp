#include "logger/logger.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "logger/day_file.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "util/helpers.hpp"
#include "util/line_writer.hpp"

namespace tansel::logger {
namespace {
std::mutex g_open_mutex;                   // guards g_file's and g_writer's creation
std::mutex g_file_mutex;                   // the writer thread and the final flush both write g_file
std::unique_ptr<DayFile> g_file;           // set once at start; outlives g_writer
std::unique_ptr<util::LineWriter> g_writer;  // set once at start, then only read
}  // namespace

bool ShouldWrite(Level level, std::string_view name, bool level_zero_writes_all) {
  if (level_zero_writes_all && level == 0) return true;
  if (level < 0 || level > 5) return false;
  return name == kLevelFlags[level];
}

std::string LogFileName() {
  // Asked at every write of the process log: the name is made once a second.
  thread_local std::int64_t second = -1;
  thread_local std::string name;
  const std::int64_t now = util::GetNowInt();
  if (now != second) {
    name = "proxy-" + util::GetTimeStr(now, "Ymd") + ".log";
    second = now;
  }
  return name;
}

void InitProcessLog(const std::string& logs_dir) {
  std::lock_guard lock(g_open_mutex);
  if (g_writer) return;
  const std::string path = logs_dir + (logs_dir.empty() || logs_dir.back() == '/' ? "" : "/") + LogFileName();
  if (const auto probe = platform::ProbePath(path); !probe.ok()) {
    if (probe.code == platform::FileStatus::Code::kDenied) {
      platform::ConsoleError("Permission :" + probe.error);
      std::exit(1);
    }
    if (const auto made = platform::MakeDirectories(logs_dir, platform::FolderAccess::kDefault); !made.ok()) {
      platform::ConsoleError(std::string("mkdir ") + logs_dir + ": " + made.error);
      std::exit(1);
    }
  }
  auto file = std::make_unique<DayFile>(logs_dir, ProcessLogCapBytes(), [] { return LogFileName(); });
  if (const auto opened = file->Open(); !opened.ok()) {
    platform::ConsoleError("Fail to OpenFile :" + opened.error);
    std::exit(1);
  }
  g_file = std::move(file);
  g_writer = std::make_unique<util::LineWriter>([](std::string_view batch) {
    std::lock_guard lock(g_file_mutex);
    g_file->Write(batch);
  });
}

void FlushProcessLog() {
  if (!g_writer) return;
  g_writer->Flush();
  // The process may end after this: the day's dropped lines are said now.
  std::lock_guard lock(g_file_mutex);
  g_file->Finish();
}

namespace detail {
std::string& StartLine(std::string_view prefix) {
  thread_local std::string line;
  line.clear();
  line.append(prefix).append(util::LogClockPrefix());
  return line;
}

void FinishLine(std::string& line) {
  if (!g_writer) return;
  line += '\n';
  g_writer->Write(line);
}
}  // namespace detail

}  // namespace tansel::logger

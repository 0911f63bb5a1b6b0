#include "logger/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "util/console.hpp"
#include "util/files.hpp"
#include "util/helpers.hpp"
#include "util/line_writer.hpp"

namespace tansel::logger {
namespace {
std::mutex g_open_mutex;                  // guards g_writer's creation
std::unique_ptr<util::LineWriter> g_writer;  // set once at start, then only read
}  // namespace

bool ShouldWrite(Level level, std::string_view name, bool level_zero_writes_all) {
  if (level_zero_writes_all && level == 0) return true;
  if (level < 0 || level > 5) return false;
  return name == kLevelFlags[level];
}

std::string LogFileName() { return "proxy-" + util::GetTimeStr(0, "Ymd") + ".log"; }

void InitProcessLog(const std::string& logs_dir) {
  std::lock_guard lock(g_open_mutex);
  if (g_writer) return;
  const std::string path = logs_dir + (logs_dir.empty() || logs_dir.back() == '/' ? "" : "/") + LogFileName();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == EACCES) {
      util::ConsoleError(std::string("Permission :") + std::strerror(errno));
      std::exit(1);
    }
    if (!util::MakeDirs(logs_dir, 0777)) {
      util::ConsoleError(std::string("mkdir ") + logs_dir + ": " + std::strerror(errno));
      std::exit(1);
    }
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    util::ConsoleError(std::string("Fail to OpenFile :") + std::strerror(errno));
    std::exit(1);
  }
  g_writer = std::make_unique<util::LineWriter>(fd);
}

void FlushProcessLog() {
  if (g_writer) g_writer->Flush();
}

namespace detail {
void WriteLine(std::string_view prefix, std::string&& message) {
  if (!g_writer) return;
  std::string line;
  const auto clock = util::LogClockPrefix();
  line.reserve(prefix.size() + clock.size() + message.size() + 1);
  line.append(prefix).append(clock).append(message);
  line += '\n';
  g_writer->Write(line);
}
}  // namespace detail

}  // namespace tansel::logger

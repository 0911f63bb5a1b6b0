/*
 * Makes sure folders and files exist on disk. CreateDir first builds the file's parent chain
 * through MakeDirs, which walks the path creating each prefix, and then creates the file itself.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/console.hpp"

namespace tansel::util {

bool IsDirExist(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return false;
  if (IsDirExist(dir)) return true;
  // Each prefix ending at a "/" or at the end is made in turn, e.g. a/b/c tries a, then a/b, then
  // a/b/c; one that already exists (EEXIST) is passed over.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      const std::string part = dir.substr(0, pos);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  return IsDirExist(dir);
}

bool CreateDir(const std::string& dir) {
  if (IsDirExist(dir)) return true;
  const auto slash = dir.find_last_of('/');
  // slash > 0 skips a path with no folder part or a file directly under the root.
  if (slash != std::string::npos && slash > 0) {
    if (!MakeDirs(dir.substr(0, slash), 0755)) return false;
  }
  // O_CREAT without O_TRUNC: a file that a concurrent caller or writer filled
  // meanwhile is left as it is.
  const int fd = ::open(dir.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    ConsoleLine(std::string("Error creating file: ") + std::strerror(errno));
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace tansel::util

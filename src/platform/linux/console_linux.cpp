// Linux implementation of the raw console streams.
#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tansel::platform {

void WriteStandardOutput(std::string_view bytes) {
  // off counts the bytes already written, so a partial write resumes with the rest.
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + off, bytes.size() - off);
    // An interrupted write is retried without losing bytes.
    if (n < 0 && errno == EINTR) continue;
    // A failure or a zero-byte write ends the loop, so a broken stream drops the rest instead of
    // spinning.
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
}

void WriteStandardError(std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data() + off, bytes.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace tansel::platform

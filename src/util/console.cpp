#include "util/console.hpp"

#include <unistd.h>

#include "util/helpers.hpp"
#include "util/line_writer.hpp"

namespace tansel::util {
namespace {
LineWriter& Stdout() {
  static LineWriter writer(STDOUT_FILENO);
  return writer;
}
}  // namespace

void ConsoleLine(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  Stdout().Write(text);
}

void ConsoleError(std::string_view line) {
  // Fatal lines are rare and usually followed by an exit: written at once,
  // after whatever standard output still holds.
  FlushConsole();
  std::string text(LogClockPrefix());
  text.append(line);
  text += '\n';
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + off, text.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

void FlushConsole() { Stdout().Flush(); }

}  // namespace tansel::util

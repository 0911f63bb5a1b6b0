#include "platform/console.hpp"

#include <string>

#include "util/helpers.hpp"
#include "util/line_writer.hpp"

namespace tansel::platform {
namespace {
util::LineWriter& Stdout() {
  static util::LineWriter writer([](std::string_view batch) { WriteStandardOutput(batch); });
  return writer;
}
}  // namespace

void ConsoleLine(std::string_view line) {
  // Lines come several per connection: built in the thread's own buffer.
  thread_local std::string text;
  text.assign(line);
  text += '\n';
  Stdout().Write(text);
}

void ConsoleError(std::string_view line) {
  // Fatal lines are rare and usually followed by an exit: written at once,
  // after whatever standard output still holds.
  FlushConsole();
  std::string text(util::LogClockPrefix());
  text.append(line);
  text += '\n';
  WriteStandardError(text);
}

void FlushConsole() { Stdout().Flush(); }

}  // namespace tansel::platform

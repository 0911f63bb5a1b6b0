#pragma once
// Console lines: status lines on standard output ("label value"), fatal lines
// on standard error led by the local date and time. Each call is one whole
// line; lines appear as they happen also when the output is a pipe or a file.
#include <string>
#include <string_view>

namespace tansel::util {

// Writes `line` and a line feed to standard output.
void ConsoleLine(std::string_view line);
// Writes "YYYY/MM/DD hh:mm:ss " + `line` + line feed to standard error, at once.
void ConsoleError(std::string_view line);
// Waits until every console line queued so far is written (before an exit).
void FlushConsole();

}  // namespace tansel::util

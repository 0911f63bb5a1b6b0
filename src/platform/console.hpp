#pragma once
// Console lines: status lines on standard output ("label value"), fatal lines
// on standard error led by the local date and time. Each call is one whole
// line; lines appear as they happen also when the output is a pipe or a file.
#include <string_view>

namespace tansel::platform {

// Writes `line` and a line feed to standard output.
void ConsoleLine(std::string_view line);
// Writes "YYYY/MM/DD hh:mm:ss " + `line` + line feed to standard error, at once.
void ConsoleError(std::string_view line);
// Waits until every console line queued so far is written (before an exit).
void FlushConsole();

// The raw streams under the lines above: each writes all of `bytes` unless
// the stream fails, in which case the rest is dropped (callers are never told).
void WriteStandardOutput(std::string_view bytes);
void WriteStandardError(std::string_view bytes);

}  // namespace tansel::platform

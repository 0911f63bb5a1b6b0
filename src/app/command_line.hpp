#pragma once
// The program's one flag, `api_port`, and its help. The flag may be written
// with one dash or two (-api_port 9000, --api_port=9000); -h and --help ask
// for the usage text. Messages and the usage text are the program's own and
// the same on every platform.
#include <string>
#include <vector>

namespace tansel::app {

inline constexpr int kDefaultApiPort = 9966;

struct CommandLine {
  enum class Outcome { kRun, kHelp, kError };
  Outcome outcome = Outcome::kRun;
  int api_port = kDefaultApiPort;
  std::string error;  // kError: the line printed before the usage text
};

// `args` without the program's name. Words that are not flags are ignored.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text, ending in a line feed.
std::string UsageText();

}  // namespace tansel::app

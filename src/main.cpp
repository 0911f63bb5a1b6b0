// Tansel Proxy Manager: the entry point only parses the flag and runs the
// start sequence.
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/start.hpp"
#include "config/paths.hpp"
#include "logger/logger.hpp"
#include "platform/console.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const tansel::app::CommandLine command = tansel::app::ParseCommandLine(args);
  switch (command.outcome) {
    case tansel::app::CommandLine::Outcome::kError:
      tansel::platform::WriteStandardError(command.error + "\n" + tansel::app::UsageText());
      return 2;
    case tansel::app::CommandLine::Outcome::kHelp:
      tansel::platform::WriteStandardOutput(tansel::app::UsageText());
      return 0;
    case tansel::app::CommandLine::Outcome::kRun:
      break;
  }

  // Before any thread starts, so that every thread inherits the blocked
  // signals and only the waiting thread sees SIGINT and SIGTERM (SIGPIPE
  // ignored there too).
  tansel::platform::OnTerminationSignal([] { tansel::app::Quit(); });

  // The process log comes first: everything after it may write lines.
  tansel::config::EnsureDataFolder();
  tansel::logger::InitProcessLog(tansel::config::LogsFolder());

  tansel::app::InitProxy(command.api_port);
  tansel::app::Quit();
}

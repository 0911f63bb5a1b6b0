/*
 * Checks ParseCommandLine against sample argument lists. The port option is accepted with one or
 * two dashes, with its value given separately or joined by '=', and the port falls back to 9966
 * when the option is absent. Help flags give the help outcome, and every other bad input gives an
 * error whose text is compared word for word.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace tansel::app {
namespace {

using Outcome = CommandLine::Outcome;

TEST(CommandLineTest, ReadsThePortInEitherSpelling) {
  struct Case {
    std::vector<std::string> args;
    int port;
  };
  // Each case pairs arguments with the expected port. The last case shows that a stray word after
  // the value is ignored, not refused.
  for (const Case& c : {Case{{}, 9966}, Case{{"-api_port", "9000"}, 9000}, Case{{"--api_port", "9000"}, 9000},
                        Case{{"-api_port=9001"}, 9001}, Case{{"--api_port=9002"}, 9002},
                        Case{{"-api_port", "9003", "extra"}, 9003}}) {
    const CommandLine parsed = ParseCommandLine(c.args);
    // The error text is streamed so that a failed case shows why the parse was refused.
    EXPECT_EQ(parsed.outcome, Outcome::kRun) << ::testing::PrintToString(c.args) << ": " << parsed.error;
    EXPECT_EQ(parsed.api_port, c.port) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLineTest, HelpAndRefusalsCarryTheirTexts) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"-help"}}) {
    EXPECT_EQ(ParseCommandLine(args).outcome, Outcome::kHelp) << args[0];
  }
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Values must be whole numbers, so "5x" fails despite its leading digit. A flag with nothing
  // after it is missing its argument, and a second occurrence is refused even when its value
  // differs. Errors about the port name it '--api_port' whatever spelling was typed, while unknown
  // options are quoted as given.
  for (const Case& c : {
           Case{{"-foo"}, "unrecognised option '-foo'"},
           Case{{"--api"}, "unrecognised option '--api'"},  // no guessing from a prefix
           Case{{"-api_port=x"}, "the argument ('x') for option '--api_port' is invalid"},
           Case{{"-api_port", "5x"}, "the argument ('5x') for option '--api_port' is invalid"},
           Case{{"--api_port"}, "the required argument for option '--api_port' is missing"},
           Case{{"--api_port", "1", "--api_port", "2"}, "option '--api_port' cannot be specified more than once"},
       }) {
    const CommandLine parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.outcome, Outcome::kError) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error, c.error) << ::testing::PrintToString(c.args);
  }
  // The usage text shows the default port in parentheses and pads the option names to one column.
  EXPECT_EQ(UsageText(),
            "Usage of tansel-proxy-manager:\n"
            "  --api_port arg (=9966) API interface port\n"
            "  -h [ --help ]          show this help\n");
}

}  // namespace
}  // namespace tansel::app

/*
 * Parses the program's arguments with CLI11 into a CommandLine. Single-dash long names are
 * rewritten to double dashes first. Unknown dash arguments, a missing, repeated or non-numeric
 * --api_port and other parse errors are refused with a message, while -h or --help selects the
 * help outcome. UsageText supplies the help text because CLI11's own help flag is removed.
 */
#include "app/command_line.hpp"

#include <charconv>
#include <exception>

#include <CLI/App.hpp>
#include <CLI/Config.hpp>
#include <CLI/Formatter.hpp>

namespace tansel::app {
namespace {

// "-api_port" stands for "--api_port": a single dash before a whole word.
std::string LongForm(const std::string& arg) {
  // Example: "-api_port" becomes "--api_port". "-h", "--help" and "-5" stay as they are, since the
  // argument must be longer than two characters and its second character a letter.
  const bool disguised = arg.size() > 2 && arg[0] == '-' && arg[1] != '-' &&
                         ((arg[1] >= 'a' && arg[1] <= 'z') || (arg[1] >= 'A' && arg[1] <= 'Z'));
  return disguised ? "-" + arg : arg;
}

CommandLine Refused(std::string error) {
  CommandLine out;
  out.outcome = CommandLine::Outcome::kError;
  out.error = std::move(error);
  return out;
}

}  // namespace

std::string UsageText() {
  return "Usage of tansel-proxy-manager:\n"
         "  --api_port arg (=9966) API interface port\n"
         "  -h [ --help ]          show this help\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CLI::App app("tansel-proxy-manager");
  app.set_help_flag();  // the usage text is ours
  // Extras are collected rather than rejected, so the loop below can report them in its own words.
  app.allow_extras(true);
  std::vector<std::string> ports;
  // TakeAll keeps every occurrence, so a repeated option is caught below instead of one value
  // silently winning.
  app.add_option("--api_port", ports)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  bool help = false;
  app.add_flag("-h,--help", help);

  std::vector<std::string> long_form;
  for (const auto& arg : args) long_form.push_back(LongForm(arg));
  // CLI11 reads the arguments from the back.
  std::vector<std::string> reversed(long_form.rbegin(), long_form.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch&) {
    // A --api_port with no value is reported with this fixed message.
    return Refused("the required argument for option '--api_port' is missing");
  } catch (const CLI::ParseError& e) {
    return Refused(e.what());
  }
  for (const auto& extra : app.remaining()) {
    if (extra.size() > 1 && extra[0] == '-') {
      // Name it as it was written.
      for (std::size_t i = 0; i < long_form.size(); ++i) {
        // Finds the argument the extra came from, so "-foo" is reported as typed rather than as
        // its rewritten "--foo".
        if (extra.starts_with(long_form[i])) return Refused("unrecognised option '" + args[i] + "'");
      }
      return Refused("unrecognised option '" + extra + "'");
    }
  }
  if (ports.size() > 1) return Refused("option '--api_port' cannot be specified more than once");

  CommandLine out;
  if (!ports.empty()) {
    const std::string& text = ports.front();
    int port = 0;
    // Example: "9966" gives 9966, while "99x", "" or a number too large for int are refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return Refused("the argument ('" + text + "') for option '--api_port' is invalid");
    }
    out.api_port = port;
  }
  // Help is reported even when a port was given; api_port is still filled in.
  if (help) out.outcome = CommandLine::Outcome::kHelp;
  return out;
}

}  // namespace tansel::app

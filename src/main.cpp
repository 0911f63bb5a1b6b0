// Tansel Proxy Manager: the entry point only parses the flag and runs the
// start sequence.
#include <csignal>
#include <iostream>

#include <boost/program_options.hpp>

#include "app/start.hpp"
#include "config/paths.hpp"
#include "logger/logger.hpp"
#include "platform/console.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  namespace po = boost::program_options;
  std::signal(SIGPIPE, SIG_IGN);

  int api_port = 9966;
  po::options_description options("Usage of tansel-proxy-manager");
  options.add_options()("api_port", po::value<int>(&api_port)->default_value(9966), "API interface port")(
      "help,h", "show this help");
  po::variables_map vm;
  try {
    const auto style = (po::command_line_style::unix_style | po::command_line_style::allow_long_disguise) &
                       ~po::command_line_style::allow_guessing;
    po::store(po::command_line_parser(argc, argv).options(options).style(style).run(), vm);
    po::notify(vm);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n" << options;
    return 2;
  }
  if (vm.count("help")) {
    std::cout << options;
    return 0;
  }

  // Before any thread starts, so that every thread inherits the blocked
  // signals and only the waiting thread sees SIGINT and SIGTERM.
  tansel::platform::OnTerminationSignal([] { tansel::app::Quit(); });

  // The process log comes first: everything after it may write lines.
  tansel::config::EnsureDataFolder();
  tansel::logger::InitProcessLog(tansel::config::LogsFolder());

  tansel::app::InitProxy(api_port);
  tansel::app::Quit();
}

#include "app/start.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "api/router.hpp"
#include "api/server.hpp"
#include "app/settings.hpp"
#include "app/version.hpp"
#include "config/store.hpp"
#include "engine/listener.hpp"
#include "logger/logger.hpp"
#include "platform/console.hpp"
#include "platform/internal_ip.hpp"
#include "platform/platform.hpp"
#include "usage/monitor.hpp"
#include "util/helpers.hpp"
#include "web/pages.hpp"

namespace tansel::app {

unsigned WorkerThreadCount(unsigned logical_processors) {
  return logical_processors > 2 ? logical_processors / 2 : 1;
}

void Quit() {
  config::FinalSave();
  logger::FlushProcessLog();
  platform::FlushConsole();
  std::_Exit(0);
}

namespace {

// The proxy engine: one io_context run by the worker threads. It lives as
// long as the process, so it is never destroyed.
boost::asio::io_context& StartEngine() {
  const unsigned threads = WorkerThreadCount(std::thread::hardware_concurrency());
  auto* io = new boost::asio::io_context(static_cast<int>(threads));
  auto* guard = new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(io->get_executor());
  (void)guard;
  for (unsigned i = 0; i < threads; ++i) {
    std::thread([io] { io->run(); }).detach();
  }
  return *io;
}

void OpenUrl(int api_port) {
  std::thread([api_port] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::string error;
    if (!platform::OpenAddress("http://127.0.0.1:" + std::to_string(api_port) + "/", &error)) {
      platform::ConsoleLine("open url error: " + error);
    }
  }).detach();
}

}  // namespace

void InitProxy(int api_port) {
  // Tray: on Linux there is none; the termination signals stand for Quit
  // (installed by main before any thread starts).
  platform::RunTray(nullptr, [] { Quit(); });

  config::InitConfig();

  // Listeners first: clients that arrive before loading has finished find no
  // upstream entry for their port and are refused.
  auto& engine_io = StartEngine();
  engine::InitSocks(engine_io, WorkerThreadCount(std::thread::hardware_concurrency()));
  config::LoadConfiguration();

  platform::ConsoleLine("Started Run Tansel Proxy Manager");
  platform::ConsoleLine("Started Date: " + util::TimesZt());
  platform::ConsoleLine("Host Name: " + platform::GetInternalIp());

  const std::string listen = ListenAddress();
  usage::InitWebSocket(listen, api_port);

  config::InitConnect();

  static api::Router router;
  api::RegisterApiRoutes(router);

  std::this_thread::sleep_for(std::chrono::seconds(3));

  StatsUp();
  VersionInit();
  config::StartSaveLoop();
  OpenUrl(api_port);
  web::RegisterPageRoutes(router);

  api::RunManagementServer(listen, api_port, router);
}

}  // namespace tansel::app

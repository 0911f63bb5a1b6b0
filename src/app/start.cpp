#include "app/start.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "api/router.hpp"
#include "api/server.hpp"
#include "app/engine_threads.hpp"
#include "app/settings.hpp"
#include "app/tray.hpp"
#include "app/version.hpp"
#include "config/store.hpp"
#include "engine/access.hpp"
#include "engine/client_gauge.hpp"
#include "engine/listener.hpp"
#include "logger/logger.hpp"
#include "platform/console.hpp"
#include "platform/descriptors.hpp"
#include "platform/internal_ip.hpp"
#include "platform/platform.hpp"
#include "usage/monitor.hpp"
#include "usage/use_log_file.hpp"
#include "util/helpers.hpp"
#include "web/pages.hpp"

namespace tansel::app {

unsigned WorkerThreadCount(unsigned logical_processors) {
  return logical_processors > 2 ? logical_processors / 2 : 1;
}

void Quit() {
  config::FinalSave();
  usage::UseLogFile::Instance().Flush();  // the entries of the last millisecond
  logger::FlushProcessLog();
  platform::FlushConsole();
  std::_Exit(0);
}

namespace {

// The proxy engine's event loop and worker threads, owned here for the life
// of the process.
EngineThreads& StartEngine() {
  static EngineThreads engine(WorkerThreadCount(std::thread::hardware_concurrency()));
  return engine;
}

// Raises the descriptor limit and sizes the proxy side by it, so that the
// reserve stays free for the management server and the monitor.
void SizeForDescriptors() {
  const platform::DescriptorLimit fds = platform::RaiseDescriptorLimit();
  const std::uint64_t reserve = engine::DescriptorReserve();
  const std::size_t capacity = engine::ClientCapacity(fds.now, reserve);
  engine::Clients().SetCapacity(capacity);
  if (!fds.error.empty()) logger::Notice(logger::LoggerLevel, "descriptor limit not raised:", fds.error);
  logger::Notice(logger::LoggerLevel, "descriptor limit", fds.now, "(was", std::to_string(fds.before) + "), reserve",
                 reserve, "- the proxy ports hold up to", capacity, "connections at once");
}

void OpenUrl(int api_port) {
  std::thread([api_port] { OpenAfterPause("http://127.0.0.1:" + std::to_string(api_port) + "/"); }).detach();
}

}  // namespace

void InitProxy(int api_port) {
  // Tray (Windows); on Linux there is none and the termination signals stand
  // for Quit (installed by main before any thread starts).
  StartTray(api_port);

  config::InitConfig();

  // Listeners first: clients that arrive before loading has finished find no
  // upstream entry for their port and are refused.
  SizeForDescriptors();
  auto& engine_threads = StartEngine();
  engine::InitSocks(engine_threads.io(), engine_threads.thread_count());
  config::LoadConfiguration();
  engine::PrepareAllPortRules();

  platform::ConsoleLine("Started Run Tansel Proxy Manager");
  platform::ConsoleLine("Started Date: " + util::TimesZt());
  platform::ConsoleLine("Host Name: " + platform::GetInternalIp());

  const std::string listen = ListenAddress();
  usage::InitWebSocket(listen, api_port);

  config::InitConnect();

  static api::Router router;
  api::RegisterApiRoutes(router);
  web::RegisterPageRoutes(router);
  // The management server answers from here on, not only after the pause
  // below: nothing it serves waits for the steps that follow the pause.
  std::thread management([listen, api_port] { api::RunManagementServer(listen, api_port, router); });

  // The start sequence's pause before the activity report, the version check
  // and the save loop: the listeners and the loaded ports settle first, and
  // the start banners keep their timing.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  StatsUp();
  VersionInit();
  config::StartSaveLoop();
  OpenUrl(api_port);

  management.join();
}

}  // namespace tansel::app

/*
 * Turns tray menu clicks into actions. TrayMenu is the single table behind both the platform's
 * entries and the index-to-action lookup, so a click's index always maps to the entry it showed.
 * StartTray wires the real effects into a heap TrayClickQueue and gives the platform a callback
 * that only pushes the index. The queue's worker runs RunTrayAction for each click in arrival
 * order, so the 3-second pauses of Open and Help never block the tray's thread. When the tray
 * cannot be shown, the queue is destroyed again.
 */
#include "app/tray.hpp"

#include <chrono>

#include "app/start.hpp"
#include "platform/console.hpp"
#include "platform/platform.hpp"
#include "platform/settings.hpp"

namespace tansel::app {

const std::vector<TrayMenuEntry>& TrayMenu() {
  // Built once on first use and returned by reference, so every caller indexes the same three
  // entries.
  static const std::vector<TrayMenuEntry> kMenu{
      {"Open", "Open the Tansel Proxy Manager", TrayAction::kOpen},
      {"Help", "Jump to help center", TrayAction::kHelp},
      {"Quit", "Quit the Tansel Proxy Manager", TrayAction::kQuit},
  };
  return kMenu;
}

std::string HelpPageAddress() {
  return "https://" + platform::Setting("TANSEL_HELP_HOST", "help.example") + "/help/user_guide/164";
}

void RunTrayAction(TrayAction action, int api_port, const TrayEffects& effects) {
  switch (action) {
    case TrayAction::kOpen:
      effects.print("Open clicked");
      effects.open_after_pause("http://127.0.0.1:" + std::to_string(api_port) + "/");
      return;
    case TrayAction::kHelp:
      effects.print("Help clicked");
      effects.open_after_pause(HelpPageAddress());
      return;
    case TrayAction::kQuit:
      effects.print("Quit clicked");
      effects.quit();
      return;
  }
}

// worker_ is the last member declared, so the mutex, condition and deque already exist when the
// thread starts running Work().
TrayClickQueue::TrayClickQueue(int api_port, TrayEffects effects)
    : api_port_(api_port), effects_(std::move(effects)), worker_([this] { Work(); }) {}

TrayClickQueue::~TrayClickQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void TrayClickQueue::Push(std::size_t entry_index) {
  // An index outside the menu is dropped before taking the lock, so nothing is queued and the
  // worker is not woken.
  if (entry_index >= TrayMenu().size()) return;
  {
    std::lock_guard lock(mutex_);
    clicks_.push_back(TrayMenu()[entry_index].action);
  }
  wake_.notify_one();
}

void TrayClickQueue::Work() {
  for (;;) {
    TrayAction next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !clicks_.empty(); });
      // While stopping, the clicks already queued still run; the worker returns only once the
      // deque is empty.
      if (clicks_.empty()) return;  // stopping, nothing left
      next = clicks_.front();
      clicks_.pop_front();
    }
    // The action runs with the lock released, so Push() does not wait behind a 3-second pause or
    // behind Quit.
    RunTrayAction(next, api_port_, effects_);
  }
}

void OpenAfterPause(const std::string& address) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::string error;
  if (!platform::OpenAddress(address, &error)) platform::ConsoleLine("open url error: " + error);
}

void StartTray(int api_port) {
  // The platform callbacks below capture nothing and reach the queue only through this static.
  static TrayClickQueue* clicks = nullptr;  // lives as long as the process
  TrayEffects effects{
      [](const std::string& line) { platform::ConsoleLine(line); },
      OpenAfterPause,
      [] {
        platform::RemoveTray();
        Quit();
      },
  };
  std::vector<platform::TrayEntry> entries;
  for (const auto& e : TrayMenu()) entries.push_back({e.title, e.tooltip});
  // The queue exists before platform::StartTray, so a click that arrives at once finds a worker
  // ready for it.
  clicks = new TrayClickQueue(api_port, std::move(effects));
  const bool shown = platform::StartTray(
      kTrayTooltip, entries, [](std::size_t index) { clicks->Push(index); },
      [] {
        // The system ends the program (the session ends): as Quit, without
        // waiting for the clicks before it.
        platform::RemoveTray();
        Quit();
      });
  if (!shown) {
    // The tray did not appear: the destructor stops the worker and joins it.
    delete clicks;
    clicks = nullptr;
  }
}

}  // namespace tansel::app

#pragma once
// The tray icon's menu and what its entries do. The menu itself is the
// platform's (Windows only); what a click does lives here, testable without
// one: clicks are handled one at a time, in the order they came, on a task of
// their own, since Open and Help each wait 3 seconds before they open.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tansel::app {

enum class TrayAction { kOpen, kHelp, kQuit };

struct TrayMenuEntry {
  const char* title;
  const char* tooltip;
  TrayAction action;
};

// "Open", "Help", "Quit", in this order, with their tooltips.
const std::vector<TrayMenuEntry>& TrayMenu();
inline constexpr const char* kTrayTooltip = "Tansel Proxy Manager";

// The help page: https:// + TANSEL_HELP_HOST + the guide's path.
std::string HelpPageAddress();

// What an action needs from the rest of the process.
struct TrayEffects {
  std::function<void(const std::string&)> print;            // a console line
  std::function<void(const std::string&)> open_after_pause;  // OpenUrl / OpenWebsiteUrl
  std::function<void()> quit;                               // final save, exit status 0
};

// Runs one action: the console line, then its effect.
void RunTrayAction(TrayAction action, int api_port, const TrayEffects& effects);

// The click task: Push() from the tray's thread returns at once; a worker
// runs the actions one by one. An index outside the menu is ignored.
class TrayClickQueue {
 public:
  TrayClickQueue(int api_port, TrayEffects effects);
  ~TrayClickQueue();
  TrayClickQueue(const TrayClickQueue&) = delete;
  TrayClickQueue& operator=(const TrayClickQueue&) = delete;

  void Push(std::size_t entry_index);

 private:
  void Work();

  const int api_port_;
  const TrayEffects effects_;
  std::mutex mutex_;  // guards clicks_ and stopping_
  std::condition_variable wake_;
  std::deque<TrayAction> clicks_;
  bool stopping_ = false;
  std::thread worker_;
};

// Waits 3 seconds, then opens `address` in the default browser; a failure is
// one console line.
void OpenAfterPause(const std::string& address);

// Shows the tray (where there is one) with the real effects: the interface
// and the help page opened after 3 seconds, Quit saving and exiting.
void StartTray(int api_port);

}  // namespace tansel::app

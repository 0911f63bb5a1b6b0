#pragma once
// The operating system behind one interface. Only src/platform/ knows which
// system it runs on; Linux is implemented in linux/, Windows in windows/.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tansel::platform {

// ---- files and folders ----
std::string HomeDir();         // empty when it cannot be determined
std::string DocumentsDir();    // HomeDir() joined with "Documents"
char PathSeparator();
std::string JoinPath(const std::string& a, const std::string& b);

// ---- browsers ----
struct BrowserDetection {
  bool chrome_found = false;
  std::string chrome_path;  // the preferred existing path, empty when none
  bool edge_found = false;
  std::string edge_path;
};
BrowserDetection DetectBrowsers();

// Opens `address` in the default browser: TANSEL_OPEN_CMD when set, started
// with the address as its only argument, never through a shell; otherwise
// xdg-open (Linux) or ShellExecuteW (Windows). Does not wait.
// `error` gets the reason on failure.
bool OpenAddress(const std::string& address, std::string* error = nullptr);

// Shows a message box and returns the button picked (1 OK/Yes, 2 Cancel...).
// Without a desktop (Linux), and on Windows when TANSEL_MESSAGEBOX_ANSWER is
// set, the message is printed and TANSEL_MESSAGEBOX_ANSWER (default 2,
// Cancel) is the answer.
int MessageBox(const std::string& title, const std::string& text);

// Ends every running process of the browser program `image_name` ("chrome.exe",
// "msedge.exe" on Windows; mapped to the Linux process names here). Runs
// TANSEL_KILL_CMD with the name as its only argument when set. Waits for it.
bool KillBrowserProcesses(const std::string& image_name);

// Starts `path` with `args` without waiting; `error` gets the reason on failure.
bool StartProgram(const std::string& path, const std::vector<std::string>& args, std::string* error = nullptr);

// Runs argv[0] with the rest as arguments and waits; the exit status, or -1.
int RunAndWait(const std::vector<std::string>& argv);

// ---- tray ----
struct TrayEntry {
  std::string title;
  std::string tooltip;
};
// Shows the program's icon in the notification area with `tooltip` and a
// popup menu of `entries`, on a thread of its own with its own message loop.
// `clicked` gets the index of each entry picked, on that thread (it must
// return promptly); `close` is called there when the system asks the program
// to end (the session ends, or the tray's window is told to close). Returns
// false where there is no tray (Linux: the termination signals stand for Quit).
bool StartTray(const std::string& tooltip, const std::vector<TrayEntry>& entries,
               std::function<void(std::size_t)> clicked, std::function<void()> close);
// Removes the tray icon (before the process ends); nothing when none is shown.
void RemoveTray();

// Installs handlers so that SIGINT and SIGTERM (Windows: Ctrl-C, Ctrl-Break
// and closing the console window) call `quit` once, on a thread of its own,
// never inside the handler.
void OnTerminationSignal(std::function<void()> quit);

}  // namespace tansel::platform

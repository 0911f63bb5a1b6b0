#pragma once
// The operating system behind one interface. Only src/platform/ knows which
// system it runs on; Linux is implemented in linux/, Windows follows in windows/.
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

// Opens `address` in the default browser (TANSEL_OPEN_CMD, default xdg-open),
// started with an argument list, never through a shell. Does not wait.
// `error` gets the reason on failure.
bool OpenAddress(const std::string& address, std::string* error = nullptr);

// Shows a message box and returns the button picked (1 OK/Yes, 2 Cancel...).
// Without a desktop the message is printed and TANSEL_MESSAGEBOX_ANSWER
// (default 2, Cancel) is the answer.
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
// Runs the tray loop (blocking) with its ready and exit callbacks. Linux has
// no tray: SIGINT and SIGTERM end the process as Quit does, so this returns
// at once after onReady.
void RunTray(const std::function<void()>& on_ready, const std::function<void()>& on_exit);

// Installs handlers so that SIGINT and SIGTERM call `quit` once (on a thread
// of its own, never inside the signal handler).
void OnTerminationSignal(std::function<void()> quit);

}  // namespace tansel::platform

// Windows implementation of the platform layer: folders, browsers, message
// box, programs, console control events.
#include "platform/platform.hpp"

#include "platform/windows/wide.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/settings.hpp"

// <windows.h> names the A/W pair by macro; this layer defines its own.
#undef MessageBox

namespace tansel::platform {
namespace {

using windows::Narrow;
using windows::Wide;

std::string KnownFolder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::string out;
  if (::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path) out = Narrow(path);
  ::CoTaskMemFree(path);
  return out;
}

// Starts `argv` (the program found as the system finds a command) and hands
// back its process handle, or null with `error` set.
HANDLE Spawn(const std::vector<std::string>& argv, DWORD flags, std::string* error) {
  if (argv.empty()) {
    if (error) *error = "empty command";
    return nullptr;
  }
  std::wstring line = Wide(JoinCommandLine(argv));  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &process)) {
    if (error) *error = "exec: \"" + argv[0] + "\": " + windows::SystemMessage(::GetLastError());
    return nullptr;
  }
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

std::string EnvironmentFolder(const char* name) { return Setting(name, ""); }

}  // namespace

std::string Setting(const char* name, const std::string& fallback) {
  const std::wstring key = Wide(name);
  const DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size <= 1) return fallback;
  std::wstring value(size, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), size);
  if (n == 0 || n >= size) return fallback;
  value.resize(n);
  return Narrow(value);
}

std::string HomeDir() {
  if (std::string home = KnownFolder(FOLDERID_Profile); !home.empty()) return home;
  return EnvironmentFolder("USERPROFILE");
}

std::string DocumentsDir() {
  if (std::string documents = KnownFolder(FOLDERID_Documents); !documents.empty()) return documents;
  return JoinPath(HomeDir(), "Documents");
}

char PathSeparator() { return '\\'; }

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return std::string(1, PathSeparator()) + b;
  if (a.back() == '\\' || a.back() == '/') return a + b;
  return a + PathSeparator() + b;
}

BrowserDetection DetectBrowsers() {
  // In order of preference: the 32-bit program folder (where both browsers
  // have long installed themselves), the 64-bit one, then a per-user install.
  const std::string roots[] = {EnvironmentFolder("ProgramFiles(x86)"), EnvironmentFolder("ProgramFiles"),
                               EnvironmentFolder("LOCALAPPDATA")};
  const auto first_existing = [&](const std::string& below) {
    for (const auto& root : roots) {
      if (root.empty()) continue;
      const std::string path = JoinPath(root, below);
      if (PathExists(path)) return path;
    }
    return std::string();
  };
  BrowserDetection d;
  d.chrome_path = first_existing("Google\\Chrome\\Application\\chrome.exe");
  d.chrome_found = !d.chrome_path.empty();
  d.edge_path = first_existing("Microsoft\\Edge\\Application\\msedge.exe");
  d.edge_found = !d.edge_path.empty();
  return d;
}

bool OpenAddress(const std::string& address, std::string* error) {
  if (const std::string cmd = Setting("TANSEL_OPEN_CMD", ""); !cmd.empty()) return StartProgram(cmd, {address}, error);
  // Some handlers of addresses are COM objects: the calling thread joins COM first.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, nullptr, Wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (result > 32) return true;
  if (error) *error = "ShellExecute failed with error code " + std::to_string(result);
  return false;
}

int MessageBox(const std::string& title, const std::string& text) {
  if (const std::string answer = Setting("TANSEL_MESSAGEBOX_ANSWER", ""); !answer.empty()) {
    // Runs without anyone at the desktop (tests): the console stands in.
    ConsoleLine(title + ": " + text);
    char* end = nullptr;
    const long v = std::strtol(answer.c_str(), &end, 10);
    return (end && *end == '\0') ? static_cast<int>(v) : 2;
  }
  return ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(title).c_str(), MB_OKCANCEL);
}

bool KillBrowserProcesses(const std::string& image_name) {
  if (const std::string cmd = Setting("TANSEL_KILL_CMD", ""); !cmd.empty()) return RunAndWait({cmd, image_name}) == 0;
  return RunAndWait({"taskkill", "/F", "/IM", image_name}) == 0;
}

bool StartProgram(const std::string& path, const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  const HANDLE process = Spawn(argv, 0, error);
  if (!process) return false;
  ::CloseHandle(process);
  return true;
}

int RunAndWait(const std::vector<std::string>& argv) {
  // Without a console window of its own: a helper such as taskkill does not
  // write into the user's console.
  const HANDLE process = Spawn(argv, CREATE_NO_WINDOW, nullptr);
  if (!process) return -1;
  DWORD status = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 || !::GetExitCodeProcess(process, &status)) {
    status = static_cast<DWORD>(-1);
  }
  ::CloseHandle(process);
  return static_cast<int>(status);
}

namespace {

std::function<void()>& QuitOnControl() {
  static std::function<void()> quit;
  return quit;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  static std::once_flag once;
  std::call_once(once, [] { std::thread([] { QuitOnControl()(); }).detach(); });
  // Returning lets the system end the process (closing the console window)
  // before the final save is written; quit ends it itself.
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void OnTerminationSignal(std::function<void()> quit) {
  QuitOnControl() = std::move(quit);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace tansel::platform

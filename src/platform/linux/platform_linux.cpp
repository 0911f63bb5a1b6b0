// Linux implementation of the platform layer.
#include "platform/platform.hpp"

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/console.hpp"
#include "platform/settings.hpp"

extern char** environ;

namespace tansel::platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool Spawn(const std::vector<std::string>& argv, pid_t* pid_out, std::string* error) {
  if (argv.empty()) {
    if (error) *error = "empty command";
    return false;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    if (error) *error = std::string("exec: \"") + argv[0] + "\": " + std::strerror(rc);
    return false;
  }
  if (pid_out) *pid_out = pid;
  return true;
}

// Children started without waiting are reaped by a thread of their own so that
// they never linger as zombies.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::string Setting(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string HomeDir() {
  if (std::string home = Setting("HOME", ""); !home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string DocumentsDir() { return JoinPath(HomeDir(), "Documents"); }

char PathSeparator() { return '/'; }

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return std::string(1, PathSeparator()) + b;
  if (a.back() == PathSeparator()) return a + b;
  return a + PathSeparator() + b;
}

BrowserDetection DetectBrowsers() {
  BrowserDetection d;
  // The second path of each pair is preferred, as "Program Files (x86)" is on Windows.
  const std::string chrome_a = "/usr/bin/google-chrome", chrome_b = "/opt/google/chrome/chrome";
  const std::string edge_a = "/usr/bin/microsoft-edge", edge_b = "/opt/microsoft/msedge/msedge";
  const bool ca = Exists(chrome_a), cb = Exists(chrome_b), ea = Exists(edge_a), eb = Exists(edge_b);
  d.chrome_found = ca || cb;
  d.chrome_path = cb ? chrome_b : (ca ? chrome_a : "");
  d.edge_found = ea || eb;
  d.edge_path = eb ? edge_b : (ea ? edge_a : "");
  return d;
}

bool OpenAddress(const std::string& address, std::string* error) {
  pid_t pid = 0;
  if (!Spawn({Setting("TANSEL_OPEN_CMD", "xdg-open"), address}, &pid, error)) return false;
  ReapLater(pid);
  return true;
}

int MessageBox(const std::string& title, const std::string& text) {
  // Without a desktop the console stands in for the box.
  ConsoleLine(title + ": " + text);
  const std::string answer = Setting("TANSEL_MESSAGEBOX_ANSWER", "2");
  char* end = nullptr;
  const long v = std::strtol(answer.c_str(), &end, 10);
  return (end && *end == '\0') ? static_cast<int>(v) : 2;
}

bool KillBrowserProcesses(const std::string& image_name) {
  if (const std::string cmd = Setting("TANSEL_KILL_CMD", ""); !cmd.empty()) return RunAndWait({cmd, image_name}) == 0;
  std::string name = image_name;
  if (name == "chrome.exe") name = "chrome";
  else if (name == "msedge.exe") name = "msedge";
  return RunAndWait({"pkill", "-x", name}) == 0;
}

bool StartProgram(const std::string& path, const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = 0;
  if (!Spawn(argv, &pid, error)) return false;
  ReapLater(pid);
  return true;
}

int RunAndWait(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  if (!Spawn(argv, &pid, nullptr)) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool StartTray(const std::string& /*tooltip*/, const std::vector<TrayEntry>& /*entries*/,
               std::function<void(std::size_t)> /*clicked*/, std::function<void()> /*close*/) {
  return false;
}

void RemoveTray() {}

void OnTerminationSignal(std::function<void()> quit) {
  // A peer that has gone is an error on the write, never a signal.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked here so that every thread started later inherits the mask and
  // only the waiting thread below receives these signals.
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, quit = std::move(quit)] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    quit();
  }).detach();
}

}  // namespace tansel::platform

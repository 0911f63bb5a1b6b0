// Linux implementation of the platform layer.
#include "platform/platform.hpp"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "util/console.hpp"

extern char** environ;

namespace tansel::platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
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

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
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

bool OpenAddress(const std::string& address) {
  pid_t pid = 0;
  std::string error;
  if (!Spawn({EnvOr("TANSEL_OPEN_CMD", "xdg-open"), address}, &pid, &error)) {
    util::ConsoleLine("open url error: " + error);
    return false;
  }
  ReapLater(pid);
  return true;
}

int MessageBox(const std::string& title, const std::string& text) {
  util::ConsoleLine(title + ": " + text);
  const std::string answer = EnvOr("TANSEL_MESSAGEBOX_ANSWER", "2");
  char* end = nullptr;
  const long v = std::strtol(answer.c_str(), &end, 10);
  return (end && *end == '\0') ? static_cast<int>(v) : 2;
}

bool KillBrowserProcesses(const std::string& image_name) {
  if (const char* cmd = std::getenv("TANSEL_KILL_CMD"); cmd && *cmd) return RunAndWait({cmd, image_name}) == 0;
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

void RunTray(const std::function<void()>& on_ready, const std::function<void()>& /*on_exit*/) {
  if (on_ready) on_ready();
}

std::vector<InterfaceAddress> ListInterfaceAddresses(bool* ok) {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    if (ok) *ok = false;
    return out;
  }
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    InterfaceAddress a;
    a.interface_name = it->ifa_name ? it->ifa_name : "";
    a.has_netmask = it->ifa_netmask != nullptr;
    if (it->ifa_addr->sa_family == AF_INET) {
      a.is_ipv4 = true;
      std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(a);
  }
  ::freeifaddrs(list);
  if (ok) *ok = true;
  return out;
}

bool WatchAddressChanges(std::function<void()> changed) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return false;
  }
  std::thread([fd, changed = std::move(changed)] {
    char buf[8192];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != ENOBUFS) return;
      changed();  // on ENOBUFS events were lost: refresh anyway
    }
  }).detach();
  return true;
}

void OnTerminationSignal(std::function<void()> quit) {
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

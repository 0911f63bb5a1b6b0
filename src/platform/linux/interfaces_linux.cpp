// Linux implementation of the interface list and its change watch.
#include "platform/internal_ip.hpp"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tansel::platform {

std::vector<InterfaceAddress> ListInterfaceAddresses(bool* ok) {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    if (ok) *ok = false;
    return out;
  }
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // Some entries carry no address; they are skipped.
    if (!it->ifa_addr) continue;
    InterfaceAddress a;
    a.interface_name = it->ifa_name ? it->ifa_name : "";
    a.has_netmask = it->ifa_netmask != nullptr;
    if (it->ifa_addr->sa_family == AF_INET) {
      a.is_ipv4 = true;
      // sin_addr is in network order, so bytes[0] is the first dotted number.
      std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, 16);
    } else {
      // Other address families, such as link-layer entries, are left out.
      continue;
    }
    out.push_back(a);
  }
  ::freeifaddrs(list);
  // ok is set only after the whole list was walked.
  if (ok) *ok = true;
  return out;
}

bool WatchAddressChanges(std::function<void()> changed) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  // Subscribes to IPv4 and IPv6 address changes and to link changes. Any message in these groups
  // counts as a change, since its content is never parsed.
  sa.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return false;
  }
  // The detached thread owns fd for the rest of the process.
  std::thread([fd, changed = std::move(changed)] {
    char buf[8192];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // Any other receive error ends the thread, and changed is not called again.
      if (n < 0 && errno != ENOBUFS) return;
      changed();  // on ENOBUFS events were lost: refresh anyway
    }
  }).detach();
  return true;
}

}  // namespace tansel::platform

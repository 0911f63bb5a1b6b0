/*
 * Picks the machine's IPv4 address from the interface list and caches it. One InternalIpCache,
 * built on the first GetInternalIp call, fills the value at once and is then refreshed by the
 * address-change watch thread, or on every call when no watch could start. A mutex guards the text
 * between that thread and connection threads.
 */
#include "platform/internal_ip.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tansel::platform {

std::string FirstNonLoopbackIpv4(const std::vector<InterfaceAddress>& addresses) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  for (const auto& a : addresses) {
    if (!a.has_netmask) continue;
    const std::uint8_t* v4 = nullptr;
    if (a.is_ipv4) {
      v4 = a.bytes;
    } else {
      static constexpr std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      if (std::equal(a.bytes, a.bytes + 16, kLoopback6)) continue;
      if (std::equal(a.bytes, a.bytes + 12, kMappedPrefix)) v4 = a.bytes + 12;
    }
    if (!v4 || v4[0] == 127) continue;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3]);
    return text;
  }
  return {};
}

namespace {

class InternalIpCache {
 public:
  InternalIpCache() {
    Refresh();
    watching_ = WatchAddressChanges([this] { Refresh(); });
  }
  std::string Get() {
    if (!watching_) Refresh();  // no change notices: ask every time
    std::lock_guard lock(mutex_);
    return ip_;
  }

 private:
  void Refresh() {
    bool ok = false;
    // Listing happens outside the lock, so readers wait only for the swap. A failed listing stores
    // the empty text.
    auto list = ListInterfaceAddresses(&ok);
    std::string ip = ok ? FirstNonLoopbackIpv4(list) : std::string();
    std::lock_guard lock(mutex_);
    ip_ = std::move(ip);
  }
  std::mutex mutex_;  // guards ip_
  std::string ip_;
  bool watching_ = false;
};

}  // namespace

std::string GetInternalIp() {
  static InternalIpCache cache;
  return cache.Get();
}

}  // namespace tansel::platform

#pragma once
// The machine's own address as the ports and the management server report it,
// and the interface list it is chosen from.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tansel::platform {

struct InterfaceAddress {
  std::string interface_name;
  bool is_ipv4 = false;
  bool has_netmask = false;
  std::uint8_t bytes[16] = {};  // 4 used for IPv4
};
// In the order the system lists them; `ok` false when enumeration failed.
std::vector<InterfaceAddress> ListInterfaceAddresses(bool* ok = nullptr);

// Calls `changed` (on a thread of its own) whenever the system reports that an
// interface address was added or removed. Returns false when it cannot watch.
bool WatchAddressChanges(std::function<void()> changed);

// The machine's first non-loopback IPv4 address in the order the system lists
// interfaces, or the empty text. Called on every proxied connection, so the
// answer is kept and refreshed when the system reports an address change.
std::string GetInternalIp();

// The choice itself, over a given interface list (pure; tested as a table).
std::string FirstNonLoopbackIpv4(const std::vector<InterfaceAddress>& addresses);

}  // namespace tansel::platform

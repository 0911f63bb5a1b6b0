#pragma once
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace tansel::util {

// The machine's first non-loopback IPv4 address in the order the system lists
// interfaces, or the empty text. Called on every proxied connection, so the
// answer is kept and refreshed when the system reports an address change.
std::string GetInternalIp();

// The choice itself, over a given interface list (pure; tested as a table).
std::string FirstNonLoopbackIpv4(const std::vector<platform::InterfaceAddress>& addresses);

}  // namespace tansel::util

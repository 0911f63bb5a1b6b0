#pragma once
// How many descriptors (sockets, files) the process may hold at once. Every
// proxied connection holds two, so this, not memory, is what first caps the
// number of connections on a desktop system's default soft limit.
#include <cstdint>
#include <string>

namespace tansel::platform {

struct DescriptorLimit {
  std::uint64_t before = 0;  // the soft limit the process started with
  std::uint64_t now = 0;     // the soft limit it has now
  std::string error;         // why raising failed (the limit is then `before`)
};

// Raises the soft descriptor limit to the hard limit (capped at what the
// system allows one process). Systems without such a limit report a large
// number in both fields.
DescriptorLimit RaiseDescriptorLimit();

}  // namespace tansel::platform

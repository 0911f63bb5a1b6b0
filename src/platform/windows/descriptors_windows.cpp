#include "platform/descriptors.hpp"

namespace tansel::platform {

// Windows has no per-process descriptor limit like RLIMIT_NOFILE: sockets are
// kernel objects bounded by memory, so the count reported is large.
DescriptorLimit RaiseDescriptorLimit() {
  constexpr std::uint64_t kNoLimit = 1u << 20;
  return {kNoLimit, kNoLimit, {}};
}

}  // namespace tansel::platform

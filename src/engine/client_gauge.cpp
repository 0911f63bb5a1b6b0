/*
 * Provides the process's one client gauge and turns a descriptor limit, minus the
 * TANSEL_FD_RESERVE reserve, into a client capacity.
 */
#include "engine/client_gauge.hpp"

#include <charconv>
#include <string>

#include "platform/settings.hpp"

namespace tansel::engine {

ClientGauge& Clients() {
  static ClientGauge gauge;
  return gauge;
}

std::uint64_t DescriptorReserve() {
  const std::string text = platform::Setting("TANSEL_FD_RESERVE", "");
  std::uint64_t reserve = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), reserve);
  // Empty text, a non-number or trailing characters such as "300x" all give the default.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return kDefaultDescriptorReserve;
  return reserve;
}

std::size_t ClientCapacity(std::uint64_t descriptor_limit, std::uint64_t reserve) {
  // Also keeps the subtraction from underflowing; limit 1024 with reserve 256 gives (1024-256)/2 =
  // 384 clients.
  if (descriptor_limit <= reserve + 2) return 1;
  return static_cast<std::size_t>((descriptor_limit - reserve) / 2);
}

}  // namespace tansel::engine

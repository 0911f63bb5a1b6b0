#pragma once
// Unicode case mapping of single code points by the system's own tables
// (which cover all of Unicode, not only ASCII).
#include <cstdint>

namespace tansel::platform {

// The simple upper- and lower-case mapping of `code_point`; unchanged when it
// has none (or when the system offers no tables: ASCII is still mapped).
std::uint32_t UpperRune(std::uint32_t code_point);
std::uint32_t LowerRune(std::uint32_t code_point);

}  // namespace tansel::platform

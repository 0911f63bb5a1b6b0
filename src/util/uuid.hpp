#pragma once
#include <string>

namespace tansel::util {
// A new random version-4 UUID in canonical lowercase form.
std::string GetUuid();
}  // namespace tansel::util

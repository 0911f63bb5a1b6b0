#pragma once
// Settings the environment gives (TANSEL_*); see README for the list. Every
// subsystem reads them through this one function.
#include <string>

namespace tansel::platform {

// The value of environment variable `name`, or `fallback` when unset or empty.
std::string Setting(const char* name, const std::string& fallback);

}  // namespace tansel::platform

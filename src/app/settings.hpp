#pragma once
// Settings the environment gives (TANSEL_*); see README for the list.
#include <string>

namespace tansel::app {

// The value of environment variable `name`, or `fallback` when unset or empty.
std::string Setting(const char* name, const std::string& fallback);

// Address the management server and the live monitor listen on
// (TANSEL_LISTEN, default 127.0.0.1).
std::string ListenAddress();

}  // namespace tansel::app

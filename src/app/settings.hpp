#pragma once
// Settings of the program as a whole, read from the environment (TANSEL_*).
#include <string>

namespace tansel::app {

// Address the management server and the live monitor listen on
// (TANSEL_LISTEN, default 127.0.0.1).
std::string ListenAddress();

}  // namespace tansel::app

/*
 * Reads the listen address from TANSEL_LISTEN, falling back to 127.0.0.1.
 */
#include "app/settings.hpp"

#include "platform/settings.hpp"

namespace tansel::app {

std::string ListenAddress() { return platform::Setting("TANSEL_LISTEN", "127.0.0.1"); }

}  // namespace tansel::app

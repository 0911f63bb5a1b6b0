#include "app/settings.hpp"

#include <cstdlib>

namespace tansel::app {

std::string Setting(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string ListenAddress() { return Setting("TANSEL_LISTEN", "127.0.0.1"); }

}  // namespace tansel::app

#include "usage/monitor.hpp"

namespace tansel::usage {
void InitWebSocket(const std::string& /*listen_address*/, int /*api_port*/) {}
}  // namespace tansel::usage

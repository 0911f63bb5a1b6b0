#pragma once
// The live monitor: a WebSocket server on port 1122, path /monitoring, that
// pushes the whole usage log to the connected page each time an entry is recorded.
#include <string>

namespace tansel::usage {

inline constexpr int kMonitorPort = 1122;

// Starts the monitor server on a thread of its own, listening on
// `listen_address`:1122; `api_port` names the management server's origins that
// may connect. When it cannot serve, reports on standard error and exits 1.
void InitWebSocket(const std::string& listen_address, int api_port);

}  // namespace tansel::usage

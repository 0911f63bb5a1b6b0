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

// InitWebSocket on a given port (0 picks a free one). Returns the bound port,
// or 0 with `error` set when it cannot listen. The process starts it once;
// every server started shares the one monitor thread and registered page.
unsigned short StartMonitorServer(const std::string& listen_address, unsigned short port, int api_port,
                                  std::string& error);

// Starts the server like InitWebSocket does; ends the process with status 1
// when it cannot listen.
void RunMonitorOrExit(const std::string& listen_address, unsigned short port, int api_port);

// True once a page has connected since the process started.
bool MonitorHasClient();

// Hands a newly recorded entry (its JSON line) to the monitor, which sends the
// refreshed log to the registered page from its own thread. Never waits: when
// the page has not taken the previous push yet, the pushes merge into one.
void PushUseLog(std::string entryLine);

}  // namespace tansel::usage

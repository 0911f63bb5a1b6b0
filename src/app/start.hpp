#pragma once
// The start sequence and the ways the process ends.

namespace tansel::app {

// Half the logical processors, rounded down, when there are more than 2; else 1.
unsigned WorkerThreadCount(unsigned logical_processors);

// Runs the start sequence and serves the management API in the calling
// thread; returns when the management server stops.
void InitProxy(int api_port);

// Quit: one final save pass, the logs flushed, exit status 0.
[[noreturn]] void Quit();

}  // namespace tansel::app

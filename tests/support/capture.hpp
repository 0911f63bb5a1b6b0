#pragma once
// Standard output as a test sees it. Console lines go out through a writer
// of their own, so both ends of the capture wait for it: lines queued before
// stay out, lines queued by `fn` are in.
#include <functional>
#include <string>

namespace tansel::testing {

// Standard output written while `fn` runs.
std::string CaptureStdout(const std::function<void()>& fn);

}  // namespace tansel::testing

/*
 * Captures standard output while a callback runs, flushing the console writer on both sides so
 * that only the callback's lines come back.
 */
#include "support/capture.hpp"

#include <gtest/gtest.h>

#include "platform/console.hpp"

namespace tansel::testing {

std::string CaptureStdout(const std::function<void()>& fn) {
  platform::FlushConsole();
  ::testing::internal::CaptureStdout();
  fn();
  platform::FlushConsole();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace tansel::testing

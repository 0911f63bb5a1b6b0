#include "support/capture.hpp"

#include <gtest/gtest.h>

#include "util/console.hpp"

namespace tansel::testing {

std::string CaptureStdout(const std::function<void()>& fn) {
  util::FlushConsole();
  ::testing::internal::CaptureStdout();
  fn();
  util::FlushConsole();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace tansel::testing

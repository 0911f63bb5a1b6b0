#pragma once
// A fresh $HOME per test, so that the data folder, data file and account
// files live in a temporary folder, and empty registries.
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tansel::config::testing {

class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& home() const { return home_; }
  // <home>/Documents/ZelManageProxy
  std::string DataDir() const;
  std::string DataFile() const;  // DataDir()/data.json
  std::string AccountFile(const std::string& account) const;

  static void WriteFile(const std::string& path, const std::string& text);
  static std::string ReadFile(const std::string& path);
  static unsigned Mode(const std::string& path);  // permission bits, 0 when missing
  // Names of the entries of `dir`, sorted.
  static std::vector<std::string> ListDir(const std::string& dir);

 private:
  std::string home_;
  std::string saved_home_;
  bool had_home_ = false;
};

// Standard output written while `fn` runs (console lines flushed first).
template <class F>
std::string CaptureConsole(F fn);

}  // namespace tansel::config::testing

#include "platform/console.hpp"

template <class F>
std::string tansel::config::testing::CaptureConsole(F fn) {
  platform::FlushConsole();
  ::testing::internal::CaptureStdout();
  fn();
  platform::FlushConsole();
  return ::testing::internal::GetCapturedStdout();
}

/*
 * The constructor makes a unique directory under /tmp, points HOME at it and creates the logs
 * folder there. The destructor puts back the earlier HOME value and deletes the tree.
 */
#pragma once
// A fresh HOME for one test: the data folder and use.log live below it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/paths.hpp"

namespace tansel::testing {

class TempHome {
 public:
  TempHome() {
    // This must be a writable array because mkdtemp fills in the XXXXXX in place.
    char pattern[] = "/tmp/tansel-home-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const char* old = std::getenv("HOME");
    old_ = old ? old : "";
    ::setenv("HOME", dir_.c_str(), 1);
    // This runs after setenv because the logs path lies below the new HOME.
    std::filesystem::create_directories(config::LogsFolder());
  }
  ~TempHome() {
    ::setenv("HOME", old_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& Dir() const { return dir_; }

  static void WriteUseLog(const std::string& content, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(config::UseLogPath(), std::ios::binary | std::ios::out | mode) << content;
  }
  static std::string ReadUseLog() {
    std::ifstream in(config::UseLogPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string dir_;
  std::string old_;
};

}  // namespace tansel::testing

/*
 * Implements the TempHomeTest fixture. SetUp remembers the caller's HOME, points HOME at a new
 * mkdtemp folder and clears the registries. TearDown clears them again, restores or unsets HOME
 * and removes the folder. The path helpers build locations under that folder, and the static file
 * helpers read, write, stat and list paths for assertions. A namespace-scope initializer also
 * changes the working directory to the source tree before any test runs.
 */
#include "temp_home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/registry.hpp"

namespace tansel::config::testing {

void TempHomeTest::SetUp() {
  if (const char* h = std::getenv("HOME")) {
    had_home_ = true;
    saved_home_ = h;
  }
  // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer;
  // afterwards tmpl holds the created path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tansel-config-XXXXXX").string();
  // On failure ASSERT_NE returns from SetUp, so home_ stays empty and HOME keeps the caller's
  // value.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  home_ = tmpl;
  ::setenv("HOME", home_.c_str(), 1);
  Registries().Clear();
}

void TempHomeTest::TearDown() {
  Registries().Clear();
  if (had_home_) ::setenv("HOME", saved_home_.c_str(), 1);
  else ::unsetenv("HOME");
  std::error_code ec;
  // The error_code overload reports a failed removal there instead of throwing during teardown.
  std::filesystem::remove_all(home_, ec);
}

std::string TempHomeTest::DataDir() const { return home_ + "/Documents/ZelManageProxy"; }
std::string TempHomeTest::DataFile() const { return DataDir() + "/data.json"; }
std::string TempHomeTest::AccountFile(const std::string& account) const {
  return DataDir() + "/data_" + account + ".json";
}

void TempHomeTest::WriteFile(const std::string& path, const std::string& text) {
  // Parent folders are created first, so a test can write DataFile() or AccountFile() before
  // DataDir() exists; create_directories throws if it cannot create them.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string TempHomeTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned TempHomeTest::Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  return st.st_mode & 07777;
}

std::vector<std::string> TempHomeTest::ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // Because an error code is passed, a missing or unreadable folder gives an empty list instead of
  // an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tansel::config::testing

namespace {
// The reference files are read from the working directory, which ctest sets
// to the source tree; running the program by hand from elsewhere works too.
const bool kInSourceTree = [] { return ::chdir(TANSEL_SOURCE_DIR) == 0; }();
}  // namespace

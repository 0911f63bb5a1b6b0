/*
 * Provides test scaffolding: environment overrides that are put back at scope exit, temporary
 * folders that remove themselves, a HOME moved into one of them, and whole-file helpers. TempHome
 * makes its folder before it points HOME there. On destruction it flushes the usage-log singleton,
 * so buffered entries land in that folder before HOME is restored and the folder is removed.
 * TempHomeTest keeps one TempHome per test and clears the config registries around it.
 */
#include "support/temp_home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "config/paths.hpp"
#include "config/registry.hpp"
#include "usage/use_log_file.hpp"

namespace tansel::testing {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is saved before any change. An unset variable leaves old_ empty, so the
  // destructor unsets it again rather than setting an empty string.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::string MakeTempDir(const std::string& tag) {
  // mkdtemp rewrites the trailing XXXXXX in place, so pattern becomes the real path. For example,
  // tag "home" gives <temp>/tansel-home-<six random characters>.
  std::string pattern = (fs::temp_directory_path() / ("tansel-" + tag + "-XXXXXX")).string();
  // Throws rather than asserts: constructors and static initialisers call it.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

TempDir::TempDir(const std::string& tag) : path_(MakeTempDir(tag)) {}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored so the destructor never throws, even when the folder is already gone.
  fs::remove_all(path_, ignored);
}

TempHome::TempHome(const std::string& tag) : dir_(tag), home_("HOME", dir_.path()) {}

// Members are destroyed after this body runs. The flush therefore happens while HOME still points
// into dir_, and only then is HOME restored and the folder removed.
TempHome::~TempHome() { usage::UseLogFile::Instance().Flush(); }

std::string TempHome::DataDir() const { return Dir() + "/Documents/ZelManageProxy"; }
std::string TempHome::DataFile() const { return DataDir() + "/data.json"; }
std::string TempHome::AccountFile(const std::string& account) const {
  return DataDir() + "/data_" + account + ".json";
}

void TempHome::WriteUseLog(const std::string& content, std::ios::openmode mode) {
  // The path is resolved under the current HOME. If the logs folder does not exist (see
  // UseLogHome), the open fails and the content is silently lost.
  std::ofstream(config::UseLogPath(), std::ios::binary | std::ios::out | mode) << content;
}

std::string TempHome::ReadUseLog() {
  // Flushing first puts the entries buffered by the singleton into the file before it is read.
  usage::UseLogFile::Instance().Flush();
  return ReadFile(config::UseLogPath());
}

UseLogHome::UseLogHome() { fs::create_directories(config::LogsFolder()); }

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file leaves the stream unopened, which yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  return st.st_mode & 07777;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // If the folder is missing, ec is set and the loop runs zero times, so the result is an empty
  // list.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void TempHomeTest::SetUp() {
  temp_home_.emplace();
  // The registries are cleared once the new HOME is in place and again before it goes, so no test
  // sees entries left by another.
  config::Registries().Clear();
}

void TempHomeTest::TearDown() {
  config::Registries().Clear();
  temp_home_.reset();
}

}  // namespace tansel::testing

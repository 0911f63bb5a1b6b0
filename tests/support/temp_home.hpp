#pragma once
// Temporary folders for tests, and a temporary HOME on top of one: the data
// folder, the data file, the account files and the usage log all live below
// HOME, so a test that moves HOME never reads or writes the user's own files.
#include <ios>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tansel::testing {

// Sets (or, with nullopt, removes) an environment variable for one scope and
// puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes a fresh folder <temp>/tansel-<tag>-XXXXXX and returns its path; the
// caller owns it (TempDir removes it again).
std::string MakeTempDir(const std::string& tag);

// A fresh folder for one scope, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A fresh, empty HOME for one scope; HOME is put back (or unset) afterwards.
class TempHome {
 public:
  explicit TempHome(const std::string& tag = "home");
  // Usage-log entries recorded in this home are written into it before it goes.
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& Dir() const { return dir_.path(); }
  // <home>/Documents/ZelManageProxy
  std::string DataDir() const;
  std::string DataFile() const;  // DataDir()/data.json
  std::string AccountFile(const std::string& account) const;

  // The usage log of the current HOME, written and read directly (read once
  // the entries recorded so far are in it).
  static void WriteUseLog(const std::string& content, std::ios::openmode mode = std::ios::trunc);
  static std::string ReadUseLog();

 private:
  TempDir dir_;  // made before HOME moves to it, removed after HOME is back
  ScopedEnv home_;
};

// A TempHome whose logs folder already exists, for tests that write the usage
// log themselves before the code under test looks at it.
class UseLogHome : public TempHome {
 public:
  UseLogHome();
};

// Whole files, for tests that check what the code wrote.
void WriteFile(const std::string& path, const std::string& text);  // makes the parent folders
std::string ReadFile(const std::string& path);                      // "" when missing
unsigned FileMode(const std::string& path);                          // permission bits, 0 when missing
std::vector<std::string> ListDir(const std::string& dir);            // entry names, sorted

// A test fixture: a TempHome and empty registries around every test.
class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& home() const { return temp_home_->Dir(); }
  std::string DataDir() const { return temp_home_->DataDir(); }
  std::string DataFile() const { return temp_home_->DataFile(); }
  std::string AccountFile(const std::string& account) const { return temp_home_->AccountFile(account); }

  static void WriteFile(const std::string& path, const std::string& text) { testing::WriteFile(path, text); }
  static std::string ReadFile(const std::string& path) { return testing::ReadFile(path); }
  static unsigned Mode(const std::string& path) { return FileMode(path); }
  static std::vector<std::string> ListDir(const std::string& dir) { return testing::ListDir(dir); }

 private:
  std::optional<TempHome> temp_home_;
};

}  // namespace tansel::testing

#include "config/paths.hpp"

#include "platform/platform.hpp"
#include "util/files.hpp"

namespace tansel::config {

std::string DataFolder() { return platform::JoinPath(platform::DocumentsDir(), kDataFolderName); }
std::string LogsFolder() { return platform::JoinPath(DataFolder(), "logs"); }
std::string UseLogPath() { return platform::JoinPath(LogsFolder(), kUseLogName); }
std::string DataFilePath() { return platform::JoinPath(DataFolder(), kDataFileName); }
std::string AccountDataFilePath(const std::string& account) {
  return platform::JoinPath(DataFolder(), "data_" + account + ".json");
}

bool EnsureDataFolder() {
  const std::string folder = DataFolder();
  if (util::IsDirExist(folder)) return true;
  const auto parent = platform::DocumentsDir();
  if (!util::MakeDirs(parent, 0755)) return false;
  return util::MakeDirs(folder, 0700);
}

}  // namespace tansel::config

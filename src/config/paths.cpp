/*
 * Builds the data, log and account file paths under the documents folder and creates the data
 * folder when it is needed.
 */
#include "config/paths.hpp"

#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace tansel::config {

std::string DataFolder() { return platform::JoinPath(platform::DocumentsDir(), kDataFolderName); }
std::string LogsFolder() { return platform::JoinPath(DataFolder(), "logs"); }
std::string UseLogPath() { return platform::JoinPath(LogsFolder(), kUseLogName); }
std::string DataFilePath() { return platform::JoinPath(DataFolder(), kDataFileName); }
std::string AccountDataFilePath(const std::string& account) {
  return platform::JoinPath(DataFolder(), "data_" + account + ".json");
}

// The documents folder is made owner-writable before the data folder is made owner-only; an
// existing data folder returns true and its access is not changed.
bool EnsureDataFolder() {
  const std::string folder = DataFolder();
  if (platform::IsDirectory(folder)) return true;
  const auto parent = platform::DocumentsDir();
  if (!platform::MakeDirectories(parent, platform::FolderAccess::kOwnerWritable).ok()) return false;
  return platform::MakeDirectories(folder, platform::FolderAccess::kOwnerOnly).ok();
}

}  // namespace tansel::config

#include "config/store.hpp"

#include "config/paths.hpp"
#include "util/files.hpp"

namespace tansel::config {

void InitConfig() {
  EnsureDataFolder();
  if (!util::CreateDir(DataFilePath())) util::CreateDir(DataFilePath());
}
std::string HasAccountConfigData(const std::string& accountId) { return AccountDataFilePath(accountId); }
void LoadConfiguration() {}
void InitConnect() {}
std::string DealLoginAccountLists(const std::string& userName) { return userName; }
std::string MergedConfigurationJson() { return {}; }
void DealLists() {}
void StartSaveLoop() {}
void FinalSave() {}

}  // namespace tansel::config

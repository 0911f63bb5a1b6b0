#pragma once
// Loading the configuration into the registries, the start-up fill of the
// upstream entries, the account switch and the periodic save.
#include <string>

namespace tansel::config {

// Computes the data paths and makes sure the data file exists.
void InitConfig();
// The account file data_<accountId>.json made sure of; its full path.
std::string HasAccountConfigData(const std::string& accountId);
// Reads ./config/init.json, the data file and ./config/columns.json into the
// registries (the loading step).
void LoadConfiguration();
// Gives every open port record its ConnectPortMap entry.
void InitConnect();
// The account switch, run first thing by every port-list request; returns
// the `userName` it was given.
std::string DealLoginAccountLists(const std::string& userName);

// The whole data file as a save pass would write it now (also the exports).
std::string MergedConfigurationJson();
// One save pass.
void DealLists();
// Starts the save loop on a thread of its own: one pass now, then every 10 s.
void StartSaveLoop();
// The pass run on the way out (Quit, SIGINT, SIGTERM).
void FinalSave();

}  // namespace tansel::config

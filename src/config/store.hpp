#pragma once
// Loading the configuration into the registries, the start-up fill of the
// upstream entries, the account switch and the periodic save.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "config/models.hpp"

namespace tansel::config {

// Computes the data paths and makes sure the data file exists (the data
// folder owner-only, a new data file 0600).
void InitConfig();
// The account file data_<accountId>.json made sure of; its full path.
std::string HasAccountConfigData(const std::string& accountId);
// Reads ./config/init.json, the data file and ./config/columns.json into the
// registries (the loading step). Save passes write only after this has run.
// Temporary files that interrupted saves left in the data folder are removed
// first. A data file that does not read is kept as data.json.broken-<date-time>
// and data.json.bak is loaded in its place when that reads; both are said on
// the console and in the process log.
void LoadConfiguration();
// Gives every open port record its ConnectPortMap entry; a record marked
// closed (port_status 1) gets none.
void InitConnect();
// Account names are part of a file name: at most this many bytes.
inline constexpr std::size_t kMaxAccountNameLength = 64;
inline constexpr const char* kUnsafeAccountName =
    "Invalid account name: at most 64 characters, none of / \\ < > : \" | ? * or \"..\"";

// How an account switch went: ok (also when there was nothing to switch), or
// refused with the reason, the current account staying as it was.
struct AccountSwitch {
  bool ok = true;
  std::string reason;
  static AccountSwitch Refused(std::string why) { return AccountSwitch{false, std::move(why)}; }
};

// The account switch, run first thing by every port-list request. Writes the
// live state of the current account to its account file, then replaces the
// shared configuration, the port records, the browser settings and the
// upstream entries with those of `userName`. A name that could leave the data
// folder or is too long for a file name, or an account file that cannot be
// written, switches nothing and is refused with its reason.
AccountSwitch DealLoginAccountLists(const std::string& userName);

// The shared configuration with the live port records and browser settings
// (sorted by port) in place of the sections read at load: what a save pass
// writes and what the configuration exports send. An empty registry gives []
// when the loaded section was a list and null when it was null or missing.
ProxyConfiguration MergedConfiguration();
// The whole data file as a save pass would write it now (two-space indent).
std::string MergedConfigurationJson();
// One save pass: replaces the data file atomically when its content changed;
// prints "open file error" when it cannot. The good file it replaces is kept
// as data.json.bak.
void DealLists();

// An imported configuration put in place, under the store's lock so that no
// save pass or account switch runs in between: `before` runs first with the
// data file's path (a reason it returns stops everything, nothing changed),
// then the shared configuration, port records, browser settings and upstream
// entries are replaced in one step and a save pass runs. The reason, or "".
std::string ReplaceConfiguration(ProxyConfiguration cfg,
                                 const std::function<std::string(const std::string& data_path)>& before);

// Account names become part of a file name (kMaxAccountNameLength, kUnsafeAccountName).
bool IsSafeAccountName(const std::string& name);

// How the last save pass that had something to write went.
struct SaveOutcome {
  bool ok = true;         // also before the first write
  std::string file;       // the file written; empty before the first write
  std::string error;      // the system's message when it failed
  std::int64_t time = 0;  // when (Unix seconds); 0 before the first write
};
SaveOutcome LastSaveOutcome();
// Starts the save loop on a thread of its own: one pass now, then every 10 s.
void StartSaveLoop();
// The pass run on the way out (Quit, SIGINT, SIGTERM); no pass writes after it.
void FinalSave();

}  // namespace tansel::config

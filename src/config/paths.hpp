#pragma once
// Where the system keeps its files: <home>/Documents/ZelManageProxy (the data
// folder, `DocumentsDir`), its data.json (`DataPath`) and its logs/ folder.
#include <string>

namespace tansel::config {

inline constexpr const char* kDataFolderName = "ZelManageProxy";
inline constexpr const char* kDataFileName = "data.json";
inline constexpr const char* kUseLogName = "use.log";

// The reference files installed beside the program, read from the working
// directory.
inline constexpr const char* kInitFile = "./config/init.json";
inline constexpr const char* kColumnsFile = "./config/columns.json";
inline constexpr const char* kTimeZoneFile = "./config/timezone.json";
inline constexpr const char* kLanguageFile = "./config/language.json";
inline constexpr const char* kUserAgentFile = "./config/user_agent.json";

std::string DataFolder();   // computed from the home folder each call
std::string LogsFolder();   // DataFolder()/logs
std::string UseLogPath();   // LogsFolder()/use.log
std::string DataFilePath(); // DataFolder()/data.json
std::string AccountDataFilePath(const std::string& account);  // DataFolder()/data_<account>.json

// Creates the data folder readable by its owner only (it holds upstream
// passwords); an existing folder is left as it is.
bool EnsureDataFolder();

}  // namespace tansel::config

#include "config/store.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "config/paths.hpp"
#include "config/registry.hpp"
#include "logger/logger.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "util/helpers.hpp"
#include "util/json_read.hpp"

namespace tansel::config {
namespace {

constexpr auto kSavePeriod = std::chrono::seconds(10);

// Save passes, final save and account switch all write files and compare
// against the last bytes written; one at a time.
std::mutex& StoreMutex() {
  static std::mutex m;
  return m;
}

// What the data file holds as far as this process knows. Passes write only to
// the data file that was loaded: a pass before loading has finished (a signal
// during start) would otherwise replace the user's file with an empty one.
struct SavedState {
  std::string path;   // the loaded data file; empty until loading has finished
  std::string bytes;  // its content as last loaded or written
  // Whether the file on disk read well (or was written by this process): only
  // such a file becomes data.json.bak at the next save.
  bool disk_good = false;
  // The file's own bytes as loaded, while it differs from `bytes` (until the
  // first save): what data.json.bak then gets.
  std::optional<std::string> loaded_raw;
  SaveOutcome last;
};
SavedState& Saved() {
  static SavedState s;
  return s;
}

// One line on the console and in the process log, for what the user must know
// about their data file.
void Tell(const std::string& line) {
  platform::ConsoleLine(line);
  logger::Warn(3, line);
}

// A data file as read at start.
struct DataFileRead {
  enum class State { kEmpty, kGood, kDamaged };
  State state = State::kEmpty;
  ProxyConfiguration config;
  std::string raw;
  std::string why;  // what is wrong with a damaged file
};

DataFileRead ReadDataFile(const std::string& path) {
  DataFileRead read;
  const auto text = util::ReadWholeFile(path);
  if (!text) {
    if (const auto probe = platform::ProbePath(path); probe.code != platform::FileStatus::Code::kNotFound) {
      read.state = DataFileRead::State::kDamaged;
      read.why = probe.ok() ? "cannot be read" : probe.error;
    }
    return read;
  }
  read.raw = *text;
  if (read.raw.find_first_not_of(" \t\r\n") == std::string::npos) return read;  // new: nothing in it yet
  const auto parsed = util::ParseJson(read.raw);
  if (!parsed || !parsed->is_object()) {
    read.state = DataFileRead::State::kDamaged;
    read.why = parsed ? "not a JSON object" : "not valid JSON";
    return read;
  }
  read.state = DataFileRead::State::kGood;
  read.config = ProxyConfigurationFromJson(*parsed);
  return read;
}

// A temporary file of an interrupted replacement: <file>.XXXXXX beside one of
// the files the store writes (data.json, data_<account>.json, their .bak and
// .broken-* copies).
bool IsSaveLeftover(std::string_view name) {
  constexpr std::size_t kSuffix = 7;  // "." and six letters or digits
  if (!name.starts_with("data") || name.size() <= kSuffix) return false;
  const std::string_view stem = name.substr(0, name.size() - kSuffix);
  const std::string_view suffix = name.substr(name.size() - kSuffix);
  if (suffix.front() != '.' || stem.find(".json") == std::string_view::npos) return false;
  return std::all_of(suffix.begin() + 1, suffix.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// They hold upstream passwords and are never needed again once the process
// that wrote them has gone.
void RemoveSaveLeftovers() {
  const std::string folder = DataFolder();
  for (const auto& name : platform::ListFolder(folder)) {
    if (IsSaveLeftover(name)) platform::RemoveFile(platform::JoinPath(folder, name));
  }
}

// The data and account files hold upstream passwords: readable by the owner
// only. False when the file is not there afterwards.
bool EnsurePrivateFile(const std::string& path) {
  EnsureDataFolder();
  const bool existed = platform::PathExists(path);
  if (!platform::CreateDir(path)) platform::CreateDir(path);
  if (!existed && platform::PathExists(path)) platform::MakeOwnerOnly(path);
  return platform::PathExists(path);
}

// Replaces the file at `path` with `bytes` through a temporary file in the
// same folder, so that a crash never leaves it cut short. A file the user has
// marked read-only keeps its content.
platform::FileStatus ReplaceFile(const std::string& path, const std::string& bytes) {
  platform::FileStatus replaced = platform::ReplaceFileAtomically(path, bytes);
  if (!replaced.ok()) platform::ConsoleLine("open file error");
  return replaced;
}

void FillDefaults(DefaultConfiguration& d, const InitDefaultConfDataJson& init) {
  if (d.version.empty()) d.version = init.version;
  if (d.test_url.empty()) d.test_url = init.test_url;
}

// The live registry is the truth for its section. An empty registry is written
// as [] when the configuration it came from had the section as a list, and
// stays null when that configuration never had one, so that a file read and
// written back unchanged keeps its form.
template <class T>
std::optional<std::vector<T>> LiveSection(std::vector<T> live, bool section_was_filled) {
  if (live.empty() && !section_was_filled) return std::nullopt;
  std::stable_sort(live.begin(), live.end(), [](const T& a, const T& b) { return a.port < b.port; });
  return live;
}

}  // namespace

// Account names become part of a file name in the data folder: nothing that
// could lead out of it or that Windows refuses in a file name, and short
// enough that data_<name>.json fits every file system's name limit.
bool IsSafeAccountName(const std::string& name) {
  if (name.size() > kMaxAccountNameLength) return false;
  if (name.find("..") != std::string::npos) return false;
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '/': case '\\': case '<': case '>': case ':': case '"': case '|': case '?': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

void InitConfig() { EnsurePrivateFile(DataFilePath()); }

std::string HasAccountConfigData(const std::string& accountId) {
  const std::string path = AccountDataFilePath(accountId);
  EnsurePrivateFile(path);
  return path;
}

void LoadConfiguration() {
  auto& reg = Registries();
  const auto init = ReadInitFile(kInitFile);
  const std::string data_path = DataFilePath();
  RemoveSaveLeftovers();
  EnsurePrivateFile(data_path);
  DataFileRead read = ReadDataFile(data_path);
  bool restore_data_file = false;
  if (read.state == DataFileRead::State::kDamaged) {
    // The user's ports must not vanish with the first change: the damaged
    // file is kept aside before anything can replace it.
    const std::string copy = data_path + ".broken-" + util::GetTimeStr(0, "YmdHis");
    const auto kept = read.raw.empty() ? platform::FileStatus{platform::FileStatus::Code::kFailed, "nothing readable"}
                                       : platform::ReplaceFileAtomically(copy, read.raw);
    Tell(data_path + " could not be read (" + read.why + "); " +
         (kept.ok() ? "kept as " + copy : "no copy could be kept: " + kept.error));
    const std::string backup = data_path + ".bak";
    DataFileRead previous = ReadDataFile(backup);
    if (previous.state == DataFileRead::State::kGood) {
      Tell("Loaded " + backup + " (the previous good file) instead");
      read = std::move(previous);
      restore_data_file = true;
    } else {
      Tell("Starting with an empty configuration");
      read.config = {};
      read.raw.clear();
    }
  }
  auto cfg = read.config;
  FillDefaults(cfg.default_, init);
  reg.SetProxyConfig(cfg);

  for (const auto& column : ReadColumnsFile(kColumnsFile)) reg.StoreColumn(column);
  if (cfg.proxy_lists) {
    for (auto record : *cfg.proxy_lists) {
      if (record.test_url.empty()) record.test_url = init.test_url;
      if (!IsListenedPort(record.port)) {
        // Kept and shown as the user wrote it, but said once: nothing listens there.
        Tell("Port " + std::to_string(record.port) + " in " + data_path + " is outside " +
             std::to_string(kFirstPort) + "-" + std::to_string(kLastPort) + ": kept, but nothing listens on it");
      }
      reg.StorePort(record);
    }
  }
  if (cfg.browser_type.chrome)
    for (const auto& s : *cfg.browser_type.chrome) reg.StoreChromeSetting(s);
  if (cfg.browser_type.edge)
    for (const auto& s : *cfg.browser_type.edge) reg.StoreEdgeSetting(s);

  // The loaded state counts as saved: a pass writes only once something has
  // changed, so a data file that could not be read is not replaced by an
  // empty configuration before the user has done anything.
  std::lock_guard lock(StoreMutex());
  auto& saved = Saved();
  saved.path = data_path;
  saved.last = {};
  // Restored from the backup: the first pass puts it back in place.
  saved.bytes = restore_data_file ? std::string() : MergedConfigurationJson();
  saved.disk_good = read.state == DataFileRead::State::kGood && !restore_data_file;
  saved.loaded_raw = saved.disk_good ? std::optional<std::string>(std::move(read.raw)) : std::nullopt;
}

void InitConnect() {
  auto& reg = Registries();
  for (const auto& record : reg.AllPorts()) {
    // A port the user closed stays closed across a restart.
    if (record.port_status != 1) reg.SetUpstream(record.port, UpstreamOf(record));
  }
}

AccountSwitch DealLoginAccountLists(const std::string& userName) {
  if (userName.empty()) return {};
  if (!IsSafeAccountName(userName)) return AccountSwitch::Refused(kUnsafeAccountName);
  auto& reg = Registries();
  if (reg.GetDefault().account_id == userName) return {};

  std::lock_guard lock(StoreMutex());
  const ProxyConfiguration previous = MergedConfiguration();
  const std::string& previous_id = previous.default_.account_id;
  if (previous_id == userName) return {};  // another request switched meanwhile
  if (!IsSafeAccountName(previous_id)) return AccountSwitch::Refused(kUnsafeAccountName);

  // The previous account's live state goes to its own file first; when that
  // fails the switch does not happen, as its ports would otherwise be lost.
  EnsureDataFolder();
  const std::string previous_path = AccountDataFilePath(previous_id);
  if (const auto stored = ReplaceFile(previous_path, EncodeProxyConfiguration(previous)); !stored.ok()) {
    return AccountSwitch::Refused("Cannot save " + previous_path + ": " + stored.error);
  }

  // An account whose file cannot exist would be switched to with no way of
  // keeping anything it does: the switch stops here instead.
  const std::string next_path = AccountDataFilePath(userName);
  if (!EnsurePrivateFile(next_path)) {
    const auto probe = platform::ProbePath(next_path);
    return AccountSwitch::Refused("Cannot create " + next_path + ": " + probe.error);
  }
  const auto init = ReadInitFile(kInitFile);
  auto next = ReadProxyConfigurationFile(next_path);
  FillDefaults(next.default_, init);
  next.default_.account_id = userName;

  const auto browsers = platform::DetectBrowsers();
  const std::int64_t chrome_flag = browsers.chrome_found ? 1 : 2;
  const std::int64_t edge_flag = browsers.edge_found ? 1 : 2;

  // Later records of the same port replace earlier ones, as at loading.
  std::unordered_map<std::int64_t, ProxyLists> by_port;
  std::vector<std::int64_t> order;
  for (auto record : next.proxy_lists.value_or(std::vector<ProxyLists>{})) {
    record.chrome_setting = chrome_flag;
    record.edge_setting = edge_flag;
    if (record.test_url.empty()) record.test_url = init.test_url;
    if (!by_port.contains(record.port)) order.push_back(record.port);
    by_port[record.port] = std::move(record);
  }
  std::vector<ProxyLists> ports;
  std::unordered_map<std::int64_t, UserConnectInfo> upstreams;
  for (const auto port : order) {
    const auto& record = by_port[port];
    if (record.port_status != 1) upstreams[port] = UpstreamOf(record);
    ports.push_back(record);
  }
  auto with_address = [](std::optional<std::vector<BrowserSetting>> list, const std::string& address) {
    std::vector<BrowserSetting> out = list.value_or(std::vector<BrowserSetting>{});
    for (auto& s : out) s.browser_address = address;
    return out;
  };
  const auto chrome = with_address(next.browser_type.chrome, browsers.chrome_path);
  const auto edge = with_address(next.browser_type.edge, browsers.edge_path);

  // The previous account's ports stop taking new connections first, then its
  // records and settings give way to the new account's.
  reg.ReplaceUpstreams(std::move(upstreams));
  reg.ReplaceAccount(std::move(next), ports, chrome, edge);
  return {};
}

ProxyConfiguration MergedConfiguration() {
  auto snap = Registries().TakeSnapshot();
  ProxyConfiguration cfg = std::move(snap.config);
  cfg.proxy_lists = LiveSection(std::move(snap.ports), cfg.proxy_lists.has_value());
  cfg.browser_type.chrome = LiveSection(std::move(snap.chrome), cfg.browser_type.chrome.has_value());
  cfg.browser_type.edge = LiveSection(std::move(snap.edge), cfg.browser_type.edge.has_value());
  return cfg;
}

std::string MergedConfigurationJson() { return EncodeProxyConfiguration(MergedConfiguration()); }

namespace {
// One pass; the caller holds StoreMutex.
void SavePass() {
  auto& saved = Saved();
  const std::string path = DataFilePath();
  if (saved.path.empty() || saved.path != path) return;
  std::string bytes = MergedConfigurationJson();
  if (bytes == saved.bytes) return;
  const platform::FileStatus replaced = ReplaceFile(path, bytes);
  saved.last = SaveOutcome{replaced.ok(), path, replaced.error, util::GetNowInt()};
  if (!replaced.ok()) return;
  // One generation back: the good file just replaced, from memory, so that a
  // save that fails leaves no backup of what is still in place.
  if (saved.disk_good) {
    platform::ReplaceFileAtomically(path + ".bak", saved.loaded_raw ? *saved.loaded_raw : saved.bytes);
  }
  saved.bytes = std::move(bytes);
  saved.disk_good = true;
  saved.loaded_raw.reset();
}
}  // namespace

SaveOutcome LastSaveOutcome() {
  std::lock_guard lock(StoreMutex());
  return Saved().last;
}

std::string ReplaceConfiguration(ProxyConfiguration cfg,
                                 const std::function<std::string(const std::string& data_path)>& before) {
  std::lock_guard lock(StoreMutex());
  if (std::string why = before(DataFilePath()); !why.empty()) return why;
  std::vector<ProxyLists> ports = cfg.proxy_lists.value_or(std::vector<ProxyLists>{});
  std::unordered_map<std::int64_t, UserConnectInfo> upstreams;
  for (const auto& record : ports) {
    if (record.port_status != 1) upstreams[record.port] = UpstreamOf(record);
  }
  const auto chrome = cfg.browser_type.chrome.value_or(std::vector<BrowserSetting>{});
  const auto edge = cfg.browser_type.edge.value_or(std::vector<BrowserSetting>{});
  Registries().ReplaceAll(std::move(cfg), ports, chrome, edge, std::move(upstreams));
  SavePass();
  return {};
}

void DealLists() {
  std::lock_guard lock(StoreMutex());
  SavePass();
}

void StartSaveLoop() {
  static std::once_flag started;
  std::call_once(started, [] {
    std::thread([] {
      for (;;) {
        DealLists();
        std::this_thread::sleep_for(kSavePeriod);
      }
    }).detach();
  });
}

void FinalSave() {
  std::lock_guard lock(StoreMutex());
  SavePass();
  // The process is about to end: a later pass of the loop could be cut off
  // halfway and leave its temporary file behind.
  Saved().path.clear();
}

}  // namespace tansel::config

#include "config/store.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "config/paths.hpp"
#include "config/registry.hpp"
#include "logger/logger.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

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
};
SavedState& Saved() {
  static SavedState s;
  return s;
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

}  // namespace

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
  EnsurePrivateFile(data_path);
  auto cfg = ReadProxyConfigurationFile(data_path);
  FillDefaults(cfg.default_, init);
  reg.SetProxyConfig(cfg);

  for (const auto& column : ReadColumnsFile(kColumnsFile)) reg.StoreColumn(column);
  if (cfg.proxy_lists) {
    for (auto record : *cfg.proxy_lists) {
      if (record.test_url.empty()) record.test_url = init.test_url;
      if (!IsListenedPort(record.port)) {
        // Kept and shown as the user wrote it, but said once: nothing listens there.
        const std::string note = "Port " + std::to_string(record.port) + " in " + data_path + " is outside " +
                                 std::to_string(kFirstPort) + "-" + std::to_string(kLastPort) +
                                 ": kept, but nothing listens on it";
        platform::ConsoleLine(note);
        logger::Warn(3, note);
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
  Saved() = SavedState{data_path, MergedConfigurationJson()};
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
  if (ReplaceFile(path, bytes).ok()) saved.bytes = std::move(bytes);
}
}  // namespace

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

/*
 * Keeps the in-memory state of the running system behind two mutexes. mutex_ guards the
 * configuration, the port records with their shared snapshots, the browser settings and the
 * columns. session_port_mutex_ guards the per-port upstream map. Methods that touch both take
 * mutex_ first and nothing locks mutex_ while holding the session lock, so new code must keep that
 * order. Every call that changes a port record also drops its cached shared snapshot, except
 * UpdatePortCounters, and new port numbers come from FreeListenedPort.
 */
#include "config/registry.hpp"

#include <algorithm>

namespace tansel::config {

namespace {

// `taken(port)` says whether a listened port has a record.
template <class Taken>
std::optional<std::int64_t> FreeListenedPort(std::int64_t highest_listened, const Taken& taken) {
  // A highest value below kFirstPort makes numbering start at kFirstPort.
  if (highest_listened < kFirstPort) return kFirstPort;
  // Otherwise the number after the highest is taken without checking for gaps: with listened ports
  // kFirstPort and kFirstPort+2, the result is kFirstPort+3 and kFirstPort+1 stays unused.
  if (highest_listened < kLastPort) return highest_listened + 1;
  // Gaps are reused only once the highest reaches kLastPort, by scanning upward for the first port
  // with no record; nullopt means every port in the range is taken.
  for (std::int64_t port = kFirstPort; port <= kLastPort; ++port) {
    if (!taken(port)) return port;
  }
  return std::nullopt;
}

// The map's keys are the records' port numbers.
std::optional<std::int64_t> NextFreePort(const std::unordered_map<std::int64_t, ProxyLists>& ports) {
  // Port numbers that are not listened are skipped, so a record outside the listened range never
  // moves the next number.
  std::int64_t highest = 0;
  for (const auto& [port, record] : ports) {
    if (IsListenedPort(port)) highest = std::max(highest, port);
  }
  return FreeListenedPort(highest, [&](std::int64_t port) { return ports.contains(port); });
}

}  // namespace

ProxyConfiguration Registry::GetProxyConfig() const {
  // Returns a copy, so callers hold no reference into guarded state once the lock is released.
  std::lock_guard lock(mutex_);
  return proxy_config_;
}

void Registry::SetProxyConfig(ProxyConfiguration cfg) {
  std::lock_guard lock(mutex_);
  proxy_config_ = std::move(cfg);
}

// The callback runs while mutex_ is held, so it reads and changes proxy_config_ with no other
// thread in between.
void Registry::UpdateProxyConfig(const std::function<void(ProxyConfiguration&)>& change) {
  std::lock_guard lock(mutex_);
  change(proxy_config_);
}

DefaultWhitelists Registry::GetWhitelists() const {
  std::lock_guard lock(mutex_);
  return proxy_config_.default_.whites;
}

DefaultConfiguration Registry::GetDefault() const {
  std::lock_guard lock(mutex_);
  return proxy_config_.default_;
}

std::optional<ProxyLists> Registry::GetPort(std::int64_t port) const {
  std::lock_guard lock(mutex_);
  if (auto it = lists_proxy_map_.find(port); it != lists_proxy_map_.end()) return it->second;
  return std::nullopt;
}

void Registry::StorePort(const ProxyLists& record) {
  std::lock_guard lock(mutex_);
  // Drops the cached snapshot so the next SharedPort call copies the new record; the record's own
  // port is its key, so storing an existing number replaces that record.
  shared_ports_.erase(record.port);
  lists_proxy_map_[record.port] = record;
}

bool Registry::UpdatePort(std::int64_t port, const std::function<void(ProxyLists&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = lists_proxy_map_.find(port);
  if (it == lists_proxy_map_.end()) return false;
  shared_ports_.erase(port);
  change(it->second);
  // Restores the key after the callback, so a change that alters port cannot leave the record
  // under a number other than its own.
  it->second.port = port;
  return true;
}

// Unlike UpdatePort, this keeps any cached shared snapshot, so SharedPort returns the copy taken
// before these changes until another call drops it.
bool Registry::UpdatePortCounters(std::int64_t port, const std::function<void(ProxyLists&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = lists_proxy_map_.find(port);
  if (it == lists_proxy_map_.end()) return false;
  change(it->second);
  it->second.port = port;
  return true;
}

// Hands out one shared copy per port until the record changes. Callers may keep it after the
// record is edited or erased, and it then shows the earlier contents. Returns nullptr when there
// is no record.
std::shared_ptr<const ProxyLists> Registry::SharedPort(std::int64_t port) const {
  std::lock_guard lock(mutex_);
  if (auto it = shared_ports_.find(port); it != shared_ports_.end()) return it->second;
  auto it = lists_proxy_map_.find(port);
  if (it == lists_proxy_map_.end()) return nullptr;
  auto shared = std::make_shared<const ProxyLists>(it->second);
  shared_ports_[port] = shared;
  return shared;
}

bool Registry::UpdatePortAndUpstream(std::int64_t port, const std::function<void(ProxyLists&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = lists_proxy_map_.find(port);
  if (it == lists_proxy_map_.end()) return false;
  shared_ports_.erase(port);
  change(it->second);
  it->second.port = port;
  // Only a port that already has an upstream entry gets it rewritten; a port without one, such as
  // a closed port, stays without one.
  std::lock_guard session_lock(session_port_mutex_);
  if (auto entry = connect_port_map_.find(port); entry != connect_port_map_.end()) {
    entry->second = UpstreamOf(it->second);
  }
  return true;
}

bool Registry::ErasePort(std::int64_t port) {
  std::lock_guard lock(mutex_);
  shared_ports_.erase(port);
  return lists_proxy_map_.erase(port) > 0;
}

std::vector<ProxyLists> Registry::AllPorts() const {
  std::lock_guard lock(mutex_);
  std::vector<ProxyLists> out;
  out.reserve(lists_proxy_map_.size());
  // The order follows the unordered map and is unspecified.
  for (const auto& [port, record] : lists_proxy_map_) out.push_back(record);
  return out;
}

std::size_t Registry::PortCount() const {
  std::lock_guard lock(mutex_);
  return lists_proxy_map_.size();
}

namespace {
// Returns a copy, so CopyPort can change its port without touching the source entry in the map.
std::optional<BrowserSetting> Find(const std::unordered_map<std::int64_t, BrowserSetting>& m, std::int64_t port) {
  if (auto it = m.find(port); it != m.end()) return it->second;
  return std::nullopt;
}
template <class T>
std::vector<T> Values(const std::unordered_map<std::int64_t, T>& m) {
  std::vector<T> out;
  out.reserve(m.size());
  for (const auto& [port, v] : m) out.push_back(v);
  return out;
}
}  // namespace

std::optional<BrowserSetting> Registry::GetChromeSetting(std::int64_t port) const {
  std::lock_guard lock(mutex_);
  return Find(chrome_setting_map_, port);
}
std::optional<BrowserSetting> Registry::GetEdgeSetting(std::int64_t port) const {
  std::lock_guard lock(mutex_);
  return Find(edge_setting_map_, port);
}
void Registry::StoreChromeSetting(const BrowserSetting& s) {
  std::lock_guard lock(mutex_);
  // Keyed by s.port, so a second setting for the same port replaces the first.
  chrome_setting_map_[s.port] = s;
}
void Registry::StoreEdgeSetting(const BrowserSetting& s) {
  std::lock_guard lock(mutex_);
  edge_setting_map_[s.port] = s;
}
bool Registry::EraseChromeSetting(std::int64_t port) {
  std::lock_guard lock(mutex_);
  return chrome_setting_map_.erase(port) > 0;
}
bool Registry::EraseEdgeSetting(std::int64_t port) {
  std::lock_guard lock(mutex_);
  return edge_setting_map_.erase(port) > 0;
}
std::vector<BrowserSetting> Registry::AllChromeSettings() const {
  std::lock_guard lock(mutex_);
  return Values(chrome_setting_map_);
}
std::vector<BrowserSetting> Registry::AllEdgeSettings() const {
  std::lock_guard lock(mutex_);
  return Values(edge_setting_map_);
}

void Registry::StoreColumn(const ColumnModel& c) {
  std::lock_guard lock(mutex_);
  all_columns_[c.id] = c;
}

std::optional<ColumnModel> Registry::GetColumn(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  if (auto it = all_columns_.find(id); it != all_columns_.end()) return it->second;
  return std::nullopt;
}

std::vector<ColumnModel> Registry::AllColumnsSorted() const {
  std::vector<ColumnModel> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, c] : all_columns_) out.push_back(c);
  }
  // Sorts the copies after the lock is released, by numeric id, so ids 2 and 10 come out as 2 then
  // 10.
  std::sort(out.begin(), out.end(), [](const ColumnModel& a, const ColumnModel& b) { return a.id < b.id; });
  return out;
}

Registry::Snapshot Registry::TakeSnapshot() const {
  std::lock_guard lock(mutex_);
  // All four parts are copied under one lock, so they describe the same moment; the order inside
  // the vectors is unspecified.
  return Snapshot{proxy_config_, Values(lists_proxy_map_), Values(chrome_setting_map_), Values(edge_setting_map_)};
}

// The caller must hold mutex_. This leaves all_columns_ and the upstream map untouched, and a port
// repeated in an input list keeps its last entry.
void Registry::ReplaceLocked(ProxyConfiguration cfg, const std::vector<ProxyLists>& ports,
                             const std::vector<BrowserSetting>& chrome, const std::vector<BrowserSetting>& edge) {
  proxy_config_ = std::move(cfg);
  lists_proxy_map_.clear();
  shared_ports_.clear();
  chrome_setting_map_.clear();
  edge_setting_map_.clear();
  for (const auto& p : ports) lists_proxy_map_[p.port] = p;
  for (const auto& s : chrome) chrome_setting_map_[s.port] = s;
  for (const auto& s : edge) edge_setting_map_[s.port] = s;
}

void Registry::ReplaceAccount(ProxyConfiguration cfg, const std::vector<ProxyLists>& ports,
                              const std::vector<BrowserSetting>& chrome, const std::vector<BrowserSetting>& edge) {
  std::lock_guard lock(mutex_);
  // Keeps the current upstream map, unlike ReplaceAll.
  ReplaceLocked(std::move(cfg), ports, chrome, edge);
}

void Registry::ReplaceAll(ProxyConfiguration cfg, const std::vector<ProxyLists>& ports,
                          const std::vector<BrowserSetting>& chrome, const std::vector<BrowserSetting>& edge,
                          std::unordered_map<std::int64_t, UserConnectInfo> upstreams) {
  std::lock_guard lock(mutex_);
  ReplaceLocked(std::move(cfg), ports, chrome, edge);
  // Both maps change before mutex_ is released, so any call that takes mutex_ sees the new records
  // and the new upstreams together.
  std::lock_guard session_lock(session_port_mutex_);
  connect_port_map_ = std::move(upstreams);
}

NewPort Registry::AddPort(ProxyLists record) {
  std::lock_guard lock(mutex_);
  // The incoming record.port is ignored and the free-port rule supplies the number; a refusal
  // returns port 0 with kNoFreePort.
  const auto number = NextFreePort(lists_proxy_map_);
  if (!number) return NewPort{0, NewPort::Refusal::kNoFreePort};
  record.port = *number;
  shared_ports_.erase(record.port);
  lists_proxy_map_[record.port] = record;
  std::lock_guard session_lock(session_port_mutex_);
  // A new port gets its upstream entry at once, built from its server, username and password.
  connect_port_map_[record.port] = UpstreamOf(record);
  return NewPort{record.port};
}

NewPort Registry::CopyPort(std::int64_t source) {
  std::lock_guard lock(mutex_);
  const auto found = lists_proxy_map_.find(source);
  // The source is checked before a number is sought, so a missing source reports kNoSource even
  // when no port is free.
  if (found == lists_proxy_map_.end()) return NewPort{0, NewPort::Refusal::kNoSource};
  const auto number = NextFreePort(lists_proxy_map_);
  if (!number) return NewPort{0, NewPort::Refusal::kNoFreePort};
  ProxyLists copy = found->second;
  copy.port = *number;
  shared_ports_.erase(copy.port);
  lists_proxy_map_[copy.port] = copy;
  // Browser settings follow the copy with their port rewritten, and the source keeps its own
  // settings.
  if (auto chrome = Find(chrome_setting_map_, source)) {
    chrome->port = copy.port;
    chrome_setting_map_[copy.port] = *chrome;
  }
  if (auto edge = Find(edge_setting_map_, source)) {
    edge->port = copy.port;
    edge_setting_map_[copy.port] = *edge;
  }
  std::lock_guard session_lock(session_port_mutex_);
  connect_port_map_[copy.port] = UpstreamOf(copy);
  return NewPort{copy.port};
}

bool Registry::EditPort(std::int64_t port, const std::function<void(ProxyLists&)>& change) {
  std::lock_guard lock(mutex_);
  const auto it = lists_proxy_map_.find(port);
  if (it == lists_proxy_map_.end()) return false;
  shared_ports_.erase(port);
  change(it->second);
  it->second.port = port;
  std::lock_guard session_lock(session_port_mutex_);
  // An existing upstream entry is refreshed from the edited record; none is created for a port
  // that has no entry.
  if (const auto up = connect_port_map_.find(port); up != connect_port_map_.end()) up->second = UpstreamOf(it->second);
  return true;
}

bool Registry::OpenPort(std::int64_t port) {
  std::lock_guard lock(mutex_);
  const auto it = lists_proxy_map_.find(port);
  if (it == lists_proxy_map_.end()) return false;
  shared_ports_.erase(port);
  // A status of 0 marks the port open. This applies even if the port was already open, and its
  // upstream entry is rebuilt from the current record.
  it->second.port_status = 0;
  std::lock_guard session_lock(session_port_mutex_);
  connect_port_map_[port] = UpstreamOf(it->second);
  return true;
}

bool Registry::ClosePort(std::int64_t port) {
  std::lock_guard lock(mutex_);
  const auto it = lists_proxy_map_.find(port);
  if (it == lists_proxy_map_.end()) return false;
  shared_ports_.erase(port);
  // A status of 1 marks the port closed, and removing the upstream entry makes LookupUpstream
  // return nullopt for it.
  it->second.port_status = 1;
  std::lock_guard session_lock(session_port_mutex_);
  connect_port_map_.erase(port);
  return true;
}

void Registry::CloseAllPorts() {
  std::lock_guard lock(mutex_);
  // Only the upstream map is cleared, so every record keeps its port_status; mutex_ is still taken
  // first, as in every method that holds both locks.
  std::lock_guard session_lock(session_port_mutex_);
  connect_port_map_.clear();
}

// Removes the record, its snapshot, both browser settings and the upstream entry; a missing port
// is not reported.
void Registry::DeletePort(std::int64_t port) {
  std::lock_guard lock(mutex_);
  lists_proxy_map_.erase(port);
  shared_ports_.erase(port);
  chrome_setting_map_.erase(port);
  edge_setting_map_.erase(port);
  std::lock_guard session_lock(session_port_mutex_);
  connect_port_map_.erase(port);
}

std::optional<UserConnectInfo> Registry::LookupUpstream(std::int64_t port) const {
  std::lock_guard lock(session_port_mutex_);
  if (auto it = connect_port_map_.find(port); it != connect_port_map_.end()) return it->second;
  return std::nullopt;
}

// Inserts or replaces the entry without checking that a port record exists.
void Registry::SetUpstream(std::int64_t port, const UserConnectInfo& info) {
  std::lock_guard lock(session_port_mutex_);
  connect_port_map_[port] = info;
}

bool Registry::EraseUpstream(std::int64_t port) {
  std::lock_guard lock(session_port_mutex_);
  return connect_port_map_.erase(port) > 0;
}

void Registry::ReplaceUpstreams(std::unordered_map<std::int64_t, UserConnectInfo> entries) {
  std::lock_guard lock(session_port_mutex_);
  connect_port_map_ = std::move(entries);
}

std::vector<std::int64_t> Registry::UpstreamPorts() const {
  std::lock_guard lock(session_port_mutex_);
  std::vector<std::int64_t> out;
  for (const auto& [port, info] : connect_port_map_) out.push_back(port);
  return out;
}

// The two locks are held one after the other and never together, so a reader may briefly see empty
// records while the upstreams remain.
void Registry::Clear() {
  {
    std::lock_guard lock(mutex_);
    proxy_config_ = {};
    lists_proxy_map_.clear();
    shared_ports_.clear();
    chrome_setting_map_.clear();
    edge_setting_map_.clear();
    all_columns_.clear();
  }
  std::lock_guard lock(session_port_mutex_);
  connect_port_map_.clear();
}

Registry& Registries() {
  // A function-local static, built on the first call with initialisation that C++ makes
  // thread-safe, and shared by every caller.
  static Registry registry;
  return registry;
}

// Applies the same numbering rule as AddPort to a plain list; each gap probe scans the whole
// vector.
std::optional<std::int64_t> NextPortNumber(const std::vector<ProxyLists>& records) {
  std::int64_t highest = 0;
  for (const auto& r : records) {
    if (IsListenedPort(r.port)) highest = std::max(highest, r.port);
  }
  return FreeListenedPort(highest, [&](std::int64_t port) {
    return std::any_of(records.begin(), records.end(), [&](const ProxyLists& r) { return r.port == port; });
  });
}

UserConnectInfo UpstreamOf(const ProxyLists& record) {
  // IsUsed is always 1 here, and no other member of the record is carried over.
  return UserConnectInfo{1, record.server, record.username, record.password};
}

}  // namespace tansel::config

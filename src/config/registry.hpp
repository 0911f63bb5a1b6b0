#pragma once
// The process-wide live state of the configuration: the shared `ProxyConfig`
// and the registries keyed by port or column id. One owner, one lock: every
// access below is atomic with respect to the others. Records are copied out,
// changed and stored back whole; `Update*` does a read-modify-write in one step.
//
// `ConnectPortMap` (the upstream of each open port) is read for every new
// proxied connection, so it sits under its own `SessionPortMutex` and never
// waits for an API handler walking the port records.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "config/models.hpp"

namespace tansel::config {

class Registry {
 public:
  // ---- ProxyConfig ----
  ProxyConfiguration GetProxyConfig() const;
  void SetProxyConfig(ProxyConfiguration cfg);
  void UpdateProxyConfig(const std::function<void(ProxyConfiguration&)>& change);
  DefaultWhitelists GetWhitelists() const;  // the access checks' consistent copy
  DefaultConfiguration GetDefault() const;

  // ---- ListsProxyMap ----
  std::optional<ProxyLists> GetPort(std::int64_t port) const;
  void StorePort(const ProxyLists& record);  // under record.port
  // Runs `change` on the current record when there is one; false otherwise.
  bool UpdatePort(std::int64_t port, const std::function<void(ProxyLists&)>& change);
  bool ErasePort(std::int64_t port);
  std::vector<ProxyLists> AllPorts() const;  // in no particular order
  std::size_t PortCount() const;

  // ---- ChromeSettingMap / EdgeSettingMap ----
  std::optional<BrowserSetting> GetChromeSetting(std::int64_t port) const;
  std::optional<BrowserSetting> GetEdgeSetting(std::int64_t port) const;
  void StoreChromeSetting(const BrowserSetting& s);
  void StoreEdgeSetting(const BrowserSetting& s);
  bool EraseChromeSetting(std::int64_t port);
  bool EraseEdgeSetting(std::int64_t port);
  std::vector<BrowserSetting> AllChromeSettings() const;
  std::vector<BrowserSetting> AllEdgeSettings() const;

  // ---- AllColumns ----
  void StoreColumn(const ColumnModel& c);
  std::optional<ColumnModel> GetColumn(std::int64_t id) const;
  std::vector<ColumnModel> AllColumnsSorted() const;  // by id ascending

  // Replaces the port records and browser settings at once (account switch,
  // loading): the previous content of the three registries is dropped.
  void ReplacePortsAndBrowsers(const std::vector<ProxyLists>& ports, const std::vector<BrowserSetting>& chrome,
                               const std::vector<BrowserSetting>& edge);

  // The shared configuration and the three per-port registries as one
  // consistent view, taken in one step (the save, the exports).
  struct Snapshot {
    ProxyConfiguration config;
    std::vector<ProxyLists> ports;  // each list in no particular order
    std::vector<BrowserSetting> chrome;
    std::vector<BrowserSetting> edge;
  };
  Snapshot TakeSnapshot() const;

  // The account switch: the shared configuration, the port records and the
  // browser settings of another account replace the current ones in one step.
  void ReplaceAccount(ProxyConfiguration cfg, const std::vector<ProxyLists>& ports,
                      const std::vector<BrowserSetting>& chrome, const std::vector<BrowserSetting>& edge);

  // ---- ConnectPortMap, under SessionPortMutex ----
  std::optional<UserConnectInfo> LookupUpstream(std::int64_t port) const;
  void SetUpstream(std::int64_t port, const UserConnectInfo& info);
  bool EraseUpstream(std::int64_t port);
  void ReplaceUpstreams(std::unordered_map<std::int64_t, UserConnectInfo> entries);
  std::vector<std::int64_t> UpstreamPorts() const;

  // Empties everything (tests, account switch helpers).
  void Clear();

 private:
  mutable std::mutex mutex_;  // guards everything below up to SessionPortMutex
  ProxyConfiguration proxy_config_;
  std::unordered_map<std::int64_t, ProxyLists> lists_proxy_map_;
  std::unordered_map<std::int64_t, BrowserSetting> chrome_setting_map_;
  std::unordered_map<std::int64_t, BrowserSetting> edge_setting_map_;
  std::unordered_map<std::int64_t, ColumnModel> all_columns_;

  mutable std::mutex session_port_mutex_;  // SessionPortMutex: guards connect_port_map_ only
  std::unordered_map<std::int64_t, UserConnectInfo> connect_port_map_;
};

// The process's registry.
Registry& Registries();

// Upstream entry made from a port record.
UserConnectInfo UpstreamOf(const ProxyLists& record);

}  // namespace tansel::config

#pragma once
// The process-wide live state of the configuration: the shared `ProxyConfig`
// and the registries keyed by port or column id. One owner, one lock: every
// access below is atomic with respect to the others. Records are copied out,
// changed and stored back whole; `Update*` does a read-modify-write in one step.
//
// `ConnectPortMap` (the upstream of each open port) is read for every new
// proxied connection, so it sits under its own `SessionPortMutex` and never
// waits for an API handler walking the port records. An operation that needs
// both takes the registry lock first and SessionPortMutex inside it, only for
// the upstream write; nothing takes them in the other order.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "config/models.hpp"

namespace tansel::config {

// The local ports the engine listens on; a new port is always one of these.
inline constexpr std::int64_t kFirstPort = 10000;
inline constexpr std::int64_t kLastPort = 10060;
inline bool IsListenedPort(std::int64_t port) { return port >= kFirstPort && port <= kLastPort; }

// What an add or a copy gave: the new port's number, or why there is none.
struct NewPort {
  enum class Refusal { kNone, kNoSource, kNoFreePort };
  std::int64_t port = 0;
  Refusal refusal = Refusal::kNone;
  bool ok() const { return refusal == Refusal::kNone; }
};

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
  // The same, and an open port's upstream entry made again from the changed
  // record in the same step (new connections use it; open tunnels keep theirs).
  bool UpdatePortAndUpstream(std::int64_t port, const std::function<void(ProxyLists&)>& change);
  // The record as every new connection of the port reads it: one shared copy,
  // made again only after a change of the record, so that a connection costs
  // no copy of the port's lists and rules. Its live counters and status are
  // those of when the copy was made (UpdatePortCounters does not renew it).
  // Null when the port has no record.
  std::shared_ptr<const ProxyLists> SharedPort(std::int64_t port) const;
  // UpdatePort for a change of the live counters (connect_num,
  // connect_success, connect_flows) and the status only: what the
  // connections' shared copy does not serve.
  bool UpdatePortCounters(std::int64_t port, const std::function<void(ProxyLists&)>& change);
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

  // ---- port changes of the API ----
  // Each runs as one step under the registry lock: picking a new number and
  // storing the record cannot interleave with another add (no two ports get
  // the same number), and a port record and its upstream entry change together
  // (a delete racing an open cannot leave an upstream entry without a record).

  // Stores `record` under the next free number (NextPortNumber) and opens it;
  // kNoFreePort when every listened port is taken.
  NewPort AddPort(ProxyLists record);
  // Copies the record and browser settings of `source` to the next free
  // number; the copy is open whatever the source's state. kNoSource when
  // `source` has no record, kNoFreePort when every listened port is taken.
  NewPort CopyPort(std::int64_t source);
  // Runs `change` on the record and, when the port is open, remakes its
  // upstream entry from the changed record in the same step (the next
  // connection uses the new server and credentials); false when there is no record.
  bool EditPort(std::int64_t port, const std::function<void(ProxyLists&)>& change);
  // port_status 0 and the upstream entry made from the record; false when there is no record.
  bool OpenPort(std::int64_t port);
  // port_status 1 and no upstream entry; false when there is no record.
  bool ClosePort(std::int64_t port);
  // No upstream entries at all; the records keep their port_status.
  void CloseAllPorts();
  // The record, its upstream entry and its browser settings, whichever exist.
  void DeletePort(std::int64_t port);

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

  // An imported configuration: the same as ReplaceAccount together with the
  // upstream entries, all in one step under both locks.
  void ReplaceAll(ProxyConfiguration cfg, const std::vector<ProxyLists>& ports,
                  const std::vector<BrowserSetting>& chrome, const std::vector<BrowserSetting>& edge,
                  std::unordered_map<std::int64_t, UserConnectInfo> upstreams);

  // ---- ConnectPortMap, under SessionPortMutex ----
  std::optional<UserConnectInfo> LookupUpstream(std::int64_t port) const;
  void SetUpstream(std::int64_t port, const UserConnectInfo& info);
  bool EraseUpstream(std::int64_t port);
  void ReplaceUpstreams(std::unordered_map<std::int64_t, UserConnectInfo> entries);
  std::vector<std::int64_t> UpstreamPorts() const;

  // Empties everything (tests, account switch helpers).
  void Clear();

 private:
  // The body of ReplaceAccount and ReplaceAll; the caller holds mutex_.
  void ReplaceLocked(ProxyConfiguration cfg, const std::vector<ProxyLists>& ports,
                     const std::vector<BrowserSetting>& chrome, const std::vector<BrowserSetting>& edge);

  mutable std::mutex mutex_;  // guards everything below up to SessionPortMutex
  ProxyConfiguration proxy_config_;
  std::unordered_map<std::int64_t, ProxyLists> lists_proxy_map_;
  // SharedPort's copies; a port's entry goes whenever its record changes.
  mutable std::unordered_map<std::int64_t, std::shared_ptr<const ProxyLists>> shared_ports_;
  std::unordered_map<std::int64_t, BrowserSetting> chrome_setting_map_;
  std::unordered_map<std::int64_t, BrowserSetting> edge_setting_map_;
  std::unordered_map<std::int64_t, ColumnModel> all_columns_;

  mutable std::mutex session_port_mutex_;  // SessionPortMutex: guards connect_port_map_ only
  std::unordered_map<std::int64_t, UserConnectInfo> connect_port_map_;
};

// The process's registry. It owns itself: made at first use (the start
// sequence's loading), never destroyed before exit, shared by the API
// handlers, the engine and the save loop through this one access point.
Registry& Registries();

// The number a new port gets: one above the highest listened port while that
// is still one, else the lowest free listened port; nullopt when all are taken.
// Records outside kFirstPort..kLastPort (an edited data file) are kept but
// never lead to a number nothing listens on.
std::optional<std::int64_t> NextPortNumber(const std::vector<ProxyLists>& records);

// Upstream entry made from a port record.
UserConnectInfo UpstreamOf(const ProxyLists& record);

}  // namespace tansel::config

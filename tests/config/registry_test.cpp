#include "config/registry.hpp"

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tansel::config {
namespace {

ProxyLists Port(std::int64_t port) {
  ProxyLists r;
  r.port = port;
  r.username = "u" + std::to_string(port);
  r.server = "s:1";
  return r;
}

std::vector<ProxyLists> Ports(std::initializer_list<std::int64_t> numbers) {
  std::vector<ProxyLists> out;
  for (const auto n : numbers) out.push_back(Port(n));
  return out;
}

// Nothing listens outside 10000-10060: a new number is always inside.
TEST(NextPortNumber, StaysOnListenedPorts) {
  struct Case {
    std::vector<ProxyLists> records;
    std::optional<std::int64_t> next;
  };
  std::vector<ProxyLists> full;
  for (std::int64_t p = 10000; p <= 10060; ++p) full.push_back(Port(p));
  auto all_but = [&](std::int64_t hole) {
    auto out = full;
    std::erase_if(out, [&](const ProxyLists& r) { return r.port == hole; });
    return out;
  };
  const std::vector<Case> cases = {
      {{}, 10000},
      {Ports({10000, 10003}), 10004},
      {Ports({5}), 10000},
      {Ports({9999}), 10000},
      {Ports({10059}), 10060},
      {Ports({10060}), 10000},                // past the top: the lowest free one
      {Ports({10000, 10001, 10060}), 10002},
      {Ports({99999}), 10000},                // an edited data file's port is never the base
      {Ports({10010, 99999, 100000}), 10011},
      {all_but(10030), 10030},
      {full, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(NextPortNumber(cases[i].records), cases[i].next) << i;
}

TEST(RegistryPortChanges, NoFreePortRefusesAddAndCopy) {
  Registry registry;
  registry.StorePort(Port(99999));
  for (std::int64_t p = 10000; p < 10060; ++p) EXPECT_EQ(registry.AddPort(Port(0)).port, p);
  EXPECT_EQ(registry.CopyPort(10000).port, 10060);
  EXPECT_EQ(registry.AddPort(Port(0)).refusal, NewPort::Refusal::kNoFreePort);
  EXPECT_EQ(registry.CopyPort(10000).refusal, NewPort::Refusal::kNoFreePort);
  EXPECT_EQ(registry.PortCount(), 62u);
  registry.DeletePort(10042);
  EXPECT_EQ(registry.CopyPort(10000).port, 10042);
}

// A delete racing opens and closes of the same port must never leave an
// upstream entry behind without its record, and concurrent adds and copies
// never share a number.
TEST(RegistryPortChanges, RacingChangesKeepRecordsAndUpstreamsTogether) {
  Registry registry;
  for (int round = 0; round < 50; ++round) {
    registry.Clear();  // fifty rounds of copies would fill every listened port
    const std::int64_t port = registry.AddPort(Port(0)).port;
    std::thread opener([&] {
      for (int k = 0; k < 20; ++k) {
        registry.OpenPort(port);
        registry.ClosePort(port);
      }
      registry.OpenPort(port);
    });
    std::thread copier([&] {
      for (int k = 0; k < 3; ++k) registry.CopyPort(port);
    });
    std::thread deleter([&] { registry.DeletePort(port); });
    opener.join();
    copier.join();
    deleter.join();
    EXPECT_FALSE(registry.GetPort(port));
    EXPECT_FALSE(registry.LookupUpstream(port)) << port;
  }
  // Every remaining record has a distinct number, and each open one an entry.
  const auto ports = registry.AllPorts();
  for (const auto& r : ports) {
    if (r.port_status == 0) {
      EXPECT_TRUE(registry.LookupUpstream(r.port)) << r.port;
    }
  }
  EXPECT_EQ(registry.UpstreamPorts().size(), ports.size());
}

TEST(RegistryPortChanges, CopyAndCloseAllWithUnknownPorts) {
  Registry registry;
  EXPECT_EQ(registry.CopyPort(10000).refusal, NewPort::Refusal::kNoSource);
  EXPECT_FALSE(registry.OpenPort(10000));
  EXPECT_FALSE(registry.ClosePort(10000));
  EXPECT_EQ(registry.PortCount(), 0u);
  EXPECT_TRUE(registry.UpstreamPorts().empty());

  EXPECT_EQ(registry.AddPort(Port(42)).port, 10000);
  EXPECT_EQ(registry.CopyPort(10000).port, 10001);
  registry.CloseAllPorts();
  EXPECT_TRUE(registry.UpstreamPorts().empty());
  EXPECT_EQ(registry.GetPort(10001)->port_status, 0);
}

// The record the connections share is made again after every change of the
// record, whatever the call, and not after a counter update.
TEST(RegistrySharedPort, RenewedByEveryChangeButCounters) {
  Registry registry;
  registry.StorePort(Port(10001));
  const auto changes = std::vector<std::pair<const char*, std::function<void()>>>{
      {"StorePort", [&] { registry.StorePort(Port(10001)); }},
      {"UpdatePort", [&] { registry.UpdatePort(10001, [](ProxyLists& r) { r.name = "u"; }); }},
      {"UpdatePortAndUpstream", [&] { registry.UpdatePortAndUpstream(10001, [](ProxyLists& r) { r.name = "a"; }); }},
      {"EditPort", [&] { registry.EditPort(10001, [](ProxyLists& r) { r.name = "e"; }); }},
      {"ClosePort", [&] { registry.ClosePort(10001); }},
      {"OpenPort", [&] { registry.OpenPort(10001); }},
      {"ReplaceAll", [&] { registry.ReplaceAll({}, Ports({10001}), {}, {}, {}); }},
      {"ReplaceAccount", [&] { registry.ReplaceAccount({}, Ports({10001}), {}, {}); }},
  };
  for (const auto& [name, change] : changes) {
    const auto before = registry.SharedPort(10001);
    ASSERT_TRUE(before) << name;
    registry.UpdatePortCounters(10001, [](ProxyLists& r) { r.connect_success += 1; });
    EXPECT_EQ(registry.SharedPort(10001), before) << name;
    change();
    const auto after = registry.SharedPort(10001);
    EXPECT_NE(after, before) << name;
    EXPECT_EQ(after->name, registry.GetPort(10001)->name) << name;
    EXPECT_EQ(after->port_status, registry.GetPort(10001)->port_status) << name;
  }
  registry.DeletePort(10001);
  EXPECT_FALSE(registry.SharedPort(10001));
  registry.StorePort(Port(10002));
  registry.ErasePort(10002);
  EXPECT_FALSE(registry.SharedPort(10002));
}

}  // namespace
}  // namespace tansel::config

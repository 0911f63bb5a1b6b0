#include "config/registry.hpp"

#include <thread>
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

TEST(NextPortNumber, Rule) {
  EXPECT_EQ(NextPortNumber({}), 10000);
  EXPECT_EQ(NextPortNumber({Port(10000), Port(10003)}), 10004);
  EXPECT_EQ(NextPortNumber({Port(5)}), 10000);
  EXPECT_EQ(NextPortNumber({Port(9999)}), 10000);
  EXPECT_EQ(NextPortNumber({Port(10060)}), 10061);
}

// A delete racing opens and closes of the same port must never leave an
// upstream entry behind without its record, and concurrent adds and copies
// never share a number.
TEST(RegistryPortChanges, RacingChangesKeepRecordsAndUpstreamsTogether) {
  Registry registry;
  for (int round = 0; round < 50; ++round) {
    const std::int64_t port = registry.AddPort(Port(0));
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
  EXPECT_FALSE(registry.CopyPort(10000));
  EXPECT_FALSE(registry.OpenPort(10000));
  EXPECT_FALSE(registry.ClosePort(10000));
  EXPECT_EQ(registry.PortCount(), 0u);
  EXPECT_TRUE(registry.UpstreamPorts().empty());

  EXPECT_EQ(registry.AddPort(Port(42)), 10000);
  EXPECT_EQ(registry.CopyPort(10000), 10001);
  registry.CloseAllPorts();
  EXPECT_TRUE(registry.UpstreamPorts().empty());
  EXPECT_EQ(registry.GetPort(10001)->port_status, 0);
}

}  // namespace
}  // namespace tansel::config

/*
 * Tests FirstNonLoopbackIpv4 over hand-built interface lists. V4 fills an IPv4 entry with an
 * optional netmask flag, and V6 fills sixteen raw bytes without setting is_ipv4. The one test
 * checks which address text comes back, or that the result is empty.
 */
#include "platform/internal_ip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

namespace tansel::platform {
namespace {

InterfaceAddress V4(const char* name, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                      bool mask = true) {
  InterfaceAddress x;
  x.interface_name = name;
  x.is_ipv4 = true;
  x.has_netmask = mask;
  x.bytes[0] = a, x.bytes[1] = b, x.bytes[2] = c, x.bytes[3] = d;
  return x;
}

// Leaves the interface name empty and does not touch is_ipv4, and the bytes are copied from the
// start of the array in the order given.
InterfaceAddress V6(std::initializer_list<std::uint8_t> bytes) {
  InterfaceAddress x;
  x.has_netmask = true;
  std::copy(bytes.begin(), bytes.end(), x.bytes);
  return x;
}

TEST(InternalIpTest, FirstNonLoopbackIpv4) {
  EXPECT_EQ(FirstNonLoopbackIpv4({}), "");
  EXPECT_EQ(FirstNonLoopbackIpv4({V4("lo", 127, 0, 0, 1), V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}), "");
  EXPECT_EQ(FirstNonLoopbackIpv4({V4("lo", 127, 0, 0, 1), V4("eth0", 192, 168, 1, 10), V4("eth1", 10, 0, 0, 5)}),
            "192.168.1.10");
  // A link-local 169.254 address still counts as non-loopback and is returned.
  EXPECT_EQ(FirstNonLoopbackIpv4({V4("x", 169, 254, 1, 2)}), "169.254.1.2");
  // The first entry has no netmask, so it is passed over even though it comes first in the list.
  EXPECT_EQ(FirstNonLoopbackIpv4({V4("nomask", 10, 0, 0, 1, false), V4("eth", 10, 0, 0, 2)}), "10.0.0.2");
  EXPECT_EQ(FirstNonLoopbackIpv4({V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7})}), "192.0.2.7");
}

}  // namespace
}  // namespace tansel::platform

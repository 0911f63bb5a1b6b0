/*
 * Checks two header rules. IsAllowedHost judges a Host value alone, while IsAllowedOrigin judges
 * an Origin value against a ServerIdentity holding the server's port and LAN address.
 */
#include "net/origin_rules.hpp"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tansel::net {
namespace {

struct HostCase {
  const char* host;
  bool allowed;
};

class HostHeader : public ::testing::TestWithParam<HostCase> {};

// The host is read from a heap buffer of exactly its size, as a header value
// inside a request buffer is, so that a read one byte past it is caught.
TEST_P(HostHeader, Rule) {
  const std::string_view host = GetParam().host;
  const std::vector<char> exact(host.begin(), host.end());
  EXPECT_EQ(IsAllowedHost(std::string_view(exact.data(), exact.size())), GetParam().allowed) << host;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostHeader,
                         ::testing::Values(HostCase{"127.0.0.1:9966", true}, HostCase{"127.0.0.1", true},
                                           HostCase{"localhost:9966", true}, HostCase{"LocalHost", true},
                                           HostCase{"locaLhost", true}, HostCase{"LOCALHOST:1122", true},
                                           HostCase{"192.168.1.20:80", true}, HostCase{"[::1]:9966", true},
                                           HostCase{"[::1]", true}, HostCase{"::1", false},
                                           HostCase{"evil.example:9966", false}, HostCase{"evil.example", false},
                                           HostCase{"localhost.evil.example", false}, HostCase{"127.0.0.1.nip.io", false},
                                           HostCase{"127.0.0.1:abc", false}, HostCase{"[127.0.0.1]", false},
                                           HostCase{"[::1]x", false}, HostCase{"", false}));

struct OriginCase {
  const char* origin;
  bool allowed;
};

class OriginHeader : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginHeader, Rule) {
  // The server listens on port 9966 and has the LAN address 192.168.1.20.
  const ServerIdentity self{9966, "192.168.1.20"};
  EXPECT_EQ(IsAllowedOrigin(GetParam().origin, self), GetParam().allowed) << GetParam().origin;
}

// An origin passes only with the http scheme, exactly port 9966, and a loopback or the server's
// LAN host. A missing port, another port, https, null and an empty value all fail.
INSTANTIATE_TEST_SUITE_P(Cases, OriginHeader,
                         ::testing::Values(OriginCase{"http://127.0.0.1:9966", true},
                                           OriginCase{"http://localhost:9966", true},
                                           OriginCase{"http://192.168.1.20:9966", true},
                                           OriginCase{"http://127.0.0.1:9967", false},
                                           OriginCase{"http://127.0.0.1", false},
                                           OriginCase{"https://127.0.0.1:9966", false},
                                           OriginCase{"http://evil.example", false},
                                           OriginCase{"http://192.168.1.21:9966", false},
                                           OriginCase{"null", false}, OriginCase{"", false}));

// With no LAN address known, an origin with an empty host must not match that empty address.
TEST(OriginHeader, NoLanAddressAllowsNoEmptyHost) {
  EXPECT_FALSE(IsAllowedOrigin("http://:9966", ServerIdentity{9966, ""}));
}

}  // namespace
}  // namespace tansel::net

#include "net/sniff.hpp"

#include <string>

#include <gtest/gtest.h>

#include "loopback.hpp"

namespace tansel::net {
namespace {

using testing::Bytes;

struct SniffCase {
  const char* name;
  std::string head;
  bool http;
  bool socks5;
};

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, RecognisesTheProtocolFromTheHead) {
  const auto& c = GetParam();
  EXPECT_EQ(IsHTTP(c.head), c.http);
  EXPECT_EQ(IsSocks5(c.head), c.socks5);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, SniffTest,
    ::testing::Values(SniffCase{"UpperGet", "GET / HTTP/1.1\r\n", true, false},
                      SniffCase{"LowerGet", "get / HTTP/1.1\r\n", true, false},
                      SniffCase{"PrefixOnly", "GETX", true, false},
                      SniffCase{"MixedCase", "Get / HTTP/1.1\r\n", false, false},
                      SniffCase{"ShorterThanMethod", "POS", false, false},
                      SniffCase{"Empty", "", false, false},
                      SniffCase{"LowerConnect", "connect host:443 HTTP/1.1\r\n", true, false},
                      SniffCase{"LastMethodPatch", "PATCH /x HTTP/1.1", true, false},
                      SniffCase{"UnknownMethod", "BREW /pot HTTP/1.1", false, false},
                      SniffCase{"GreetingOneMethod", Bytes({5, 1, 0}), false, true},
                      SniffCase{"GreetingTwoMethods", Bytes({5, 2, 0, 2}), false, true},
                      SniffCase{"GreetingOneByteTooMany", Bytes({5, 1, 0, 0}), false, false},
                      SniffCase{"GreetingNoMethods", Bytes({5, 0, 0}), false, false},
                      SniffCase{"GreetingVersion4", Bytes({4, 1, 0}), false, false},
                      SniffCase{"GreetingTooShort", Bytes({5, 1}), false, false},
                      SniffCase{"GreetingWithRequestInOneSegment",
                                Bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0, 80}), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SniffTest, GreetingWith255MethodsIsNotSocks5) {
  std::string head = Bytes({5, 255});
  head.append(255, '\0');
  EXPECT_FALSE(IsSocks5(head));
  std::string most = Bytes({5, 254});
  most.append(254, '\x02');
  EXPECT_TRUE(IsSocks5(most));
}

}  // namespace
}  // namespace tansel::net

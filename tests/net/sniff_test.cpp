/*
 * Checks SniffProtocol, which looks at the first bytes a client sends and answers http, socks5 or
 * neither, or need_more while the bytes so far cannot decide. Each SniffCase pairs a head with its
 * expected verdict, and the suite runs one test per case, named through the final lambda.
 */
#include "net/sniff.hpp"

#include <string>

#include <gtest/gtest.h>

#include "loopback.hpp"

namespace tansel::net {
namespace {

using testing::Bytes;

// head holds the bytes as received: text, or raw bytes built with Bytes.
struct SniffCase {
  const char* name;
  std::string head;
  Sniffed sniffed;
};

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, RecognisesTheProtocolFromTheFirstBytes) {
  const auto& c = GetParam();
  EXPECT_EQ(SniffProtocol(c.head), c.sniffed);
}

// In these cases, a head that is still the start of a method in all upper or all lower case waits.
// A head that has left every method is neither, and mixed case is neither at once. A leading 5
// alone decides socks5, while 4 does not.
INSTANTIATE_TEST_SUITE_P(
    Heads, SniffTest,
    ::testing::Values(SniffCase{"UpperGet", "GET / HTTP/1.1\r\n", Sniffed::http},
                      SniffCase{"LowerGet", "get / HTTP/1.1\r\n", Sniffed::http},
                      SniffCase{"PrefixOnly", "GETX", Sniffed::http},
                      SniffCase{"MixedCase", "Get / HTTP/1.1\r\n", Sniffed::neither},
                      SniffCase{"StartOfAMethodWaits", "POS", Sniffed::need_more},
                      SniffCase{"OneLetterWaits", "d", Sniffed::need_more},
                      SniffCase{"Empty", "", Sniffed::need_more},
                      SniffCase{"LowerConnect", "connect host:443 HTTP/1.1\r\n", Sniffed::http},
                      SniffCase{"LastMethodPatch", "PATCH /x HTTP/1.1", Sniffed::http},
                      SniffCase{"UnknownMethod", "BREW /pot HTTP/1.1", Sniffed::neither},
                      SniffCase{"NotAMethodOnceItDiverges", "hel", Sniffed::neither},
                      // One byte decides SOCKS5: the greeting may come in any
                      // number of segments, or with the request in one.
                      SniffCase{"VersionByteAlone", Bytes({5}), Sniffed::socks5},
                      SniffCase{"GreetingWithRequestInOneSegment",
                                Bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0, 80}), Sniffed::socks5},
                      SniffCase{"Version4", Bytes({4, 1, 0}), Sniffed::neither}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tansel::net

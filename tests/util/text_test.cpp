/*
 * Checks the ASCII-only case helpers and Trim with explicit character sets. Bytes above 0x7F never
 * change and never match across case, and Trim strips only the listed characters from both ends.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

namespace tansel::util {
namespace {

TEST(TextTest, LetterCaseIsAsciiOnly) {
  EXPECT_EQ(AsciiLower("Proxy-Connection: KEEP-alive"), "proxy-connection: keep-alive");
  EXPECT_EQ(AsciiUpper("connect"), "CONNECT");
  // Bytes above 0x7F (UTF-8) are never changed, whatever the locale says.
  EXPECT_EQ(AsciiLower("\xC3\x84X"), "\xC3\x84x");
  EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsIgnoreCase("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(EqualsIgnoreCase("\xC3\x84", "\xC3\xA4"));
}

TEST(TextTest, TrimTakesOnlyTheNamedCharacters) {
  struct Case {
    std::string_view in, chars, out;
  };
  // "\vx" survives kBlanks unchanged, which shows kBlanks lacks vertical tab while kAsciiSpace
  // includes it.
  for (const Case& c : {Case{"  a b \t", kBlanks, "a b"}, Case{"\r\n value \r\n", kLineSpace, "value"},
                        Case{"\v\fx\v", kAsciiSpace, "x"}, Case{"\vx", kBlanks, "\vx"}, Case{" \t ", kBlanks, ""},
                        Case{"", kAsciiSpace, ""}}) {
    EXPECT_EQ(Trim(c.in, c.chars), c.out) << '"' << c.in << '"';
  }
  EXPECT_EQ(Trim(" x\n"), "x");  // the C isspace set by default
}

}  // namespace
}  // namespace tansel::util

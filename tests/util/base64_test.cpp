/*
 * Checks that Base64DecodePrefix decodes whole four-character groups and skips CR/LF. It returns
 * only the text decoded before the first group that is short, badly padded or holds a foreign
 * character.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace tansel::util {
namespace {

TEST(Base64Test, DecodesPaddedAndStopsAtTheFirstBadGroup) {
  EXPECT_EQ(Base64DecodePrefix("YWRzXC4="), "ads\\.");
  EXPECT_EQ(Base64DecodePrefix("YWJj"), "abc");
  EXPECT_EQ(Base64DecodePrefix("YQ=="), "a");
  EXPECT_EQ(Base64DecodePrefix("YQ="), "");
  EXPECT_EQ(Base64DecodePrefix("YWJjZA"), "abc");
  EXPECT_EQ(Base64DecodePrefix("YWJj\r\nZGVm"), "abcdef");
  EXPECT_EQ(Base64DecodePrefix("YWJj*GVm"), "abc");
  EXPECT_EQ(Base64DecodePrefix(""), "");
}

}  // namespace
}  // namespace tansel::util

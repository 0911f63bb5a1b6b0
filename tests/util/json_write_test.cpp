/*
 * Pins down the JSON writer and reader. It covers AppendJsonString's quoting of each kind of byte,
 * and JsonCompact and JsonIndent's layout of boost::json values. It also covers ReadField's
 * case-insensitive lookup, which stores a zero or empty value when the stored JSON type does not
 * match the target. The escape cases run as a parameterized suite, with each generated test named
 * after its case.
 */
#include "util/json_write.hpp"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "util/json_read.hpp"

namespace tansel::util {
namespace {

// name labels the generated test, input holds raw bytes, and expected is the whole output
// including the surrounding quotes.
struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;
};

class JsonEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscapeTest, WritesTheQuotedText) {
  std::string out;
  AppendJsonString(out, GetParam().input);
  EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscapeTest,
    ::testing::Values(EscapeCase{"plain", "abc", "\"abc\""},
                      EscapeCase{"html", "<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
                      EscapeCase{"controls", std::string("\n\r\t\x01\x1f", 5), R"("\n\r\t\u0001\u001f")"},
                      EscapeCase{"backslash", "a\\b", R"("a\\b")"},
                      EscapeCase{"utf8_kept", "\xE5\xB9\xB4", "\"\xE5\xB9\xB4\""},
                      EscapeCase{"line_separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
                      EscapeCase{"invalid_byte", "a\xFF" "b", R"("a\ufffdb")"},
                      EscapeCase{"truncated_sequence", "\xE5\xB9", R"("\ufffd\ufffd")"},
                      EscapeCase{"overlong", "\xC0\xAF", R"("\ufffd\ufffd")"},
                      EscapeCase{"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
                      EscapeCase{"nul", std::string("a\0b", 3), R"("a\u0000b")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonWriteTest, CompactKeepsInsertionOrderAndEmptyContainers) {
  boost::json::object o;
  o["code"] = 0;
  o["data"] = boost::json::object();
  o["msg"] = "OK";
  o["list"] = boost::json::array();
  o["none"] = nullptr;
  o["neg"] = -5;
  o["flag"] = true;
  // Keys come out in insertion order, not sorted, and an empty object or array prints as {} or [].
  EXPECT_EQ(JsonCompact(o), R"({"code":0,"data":{},"msg":"OK","list":[],"none":null,"neg":-5,"flag":true})");
}

TEST(JsonWriteTest, IndentUsesTwoSpacesAndNoTrailingNewline) {
  boost::json::object inner;
  inner["a"] = 1;
  boost::json::object o;
  o["x"] = inner;
  o["y"] = boost::json::array{1, "b"};
  o["z"] = boost::json::object();
  // Each nested level adds two spaces, empty containers stay on one line, and the text ends at the
  // closing brace.
  EXPECT_EQ(JsonIndent(o), "{\n  \"x\": {\n    \"a\": 1\n  },\n  \"y\": [\n    1,\n    \"b\"\n  ],\n  \"z\": {}\n}");
}

TEST(JsonReadTest, FieldsMatchIgnoringCaseAndWrongTypesStayEmpty) {
  auto v = ParseJson(R"({"Port":"10000","NAME":"x","flag":1,"n":12,"big":18446744073709551615})");
  ASSERT_TRUE(v && v->is_object());
  const auto& o = v->get_object();
  // port and big start nonzero and flag starts true, so the checks show ReadField overwrote them
  // with zero values on a type mismatch.
  std::int64_t port = 7, n = 0, big = 3;
  std::string name;
  bool flag = true;
  ReadField(o, "port", port);
  ReadField(o, "name", name);
  ReadField(o, "flag", flag);
  ReadField(o, "n", n);
  // The largest uint64 does not fit an int64, so big is set to 0 rather than wrapped.
  ReadField(o, "big", big);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(name, "x");
  EXPECT_FALSE(flag);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(big, 0);
  // Malformed text gives a result that tests false, not an exception.
  EXPECT_FALSE(ParseJson("{not json"));
}

TEST(JsonReadTest, ExactKeyWinsOverCaseVariant) {
  auto v = ParseJson(R"({"Name":"upper","name":"exact"})");
  std::string name;
  // The exact-case key wins even though the case variant comes first in the object.
  ReadField(v->get_object(), "name", name);
  EXPECT_EQ(name, "exact");
}

}  // namespace
}  // namespace tansel::util

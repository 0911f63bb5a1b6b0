/*
 * Tests the request-body parsers: ParseUrlEncoded, ParseMediaType, ParseMultipart, ParseFormBody,
 * which picks one of them by Content-Type, and PercentDecode. FormFields is compared as an ordered
 * list of pairs, so repeated names and field order are both checked. In url-encoded text a
 * malformed pair is dropped on its own and the rest survive. In multipart, any damage to the body
 * makes the whole result empty. ParseFormBody takes the multipart boundary from the media type's
 * parameters and gives nothing when that parameter is absent.
 */
#include "api/form.hpp"

#include <gtest/gtest.h>

namespace tansel::api {
namespace {

struct UrlCase {
  const char* name;
  std::string text;
  FormFields want;
};

class UrlEncoded : public ::testing::TestWithParam<UrlCase> {};

// Each case is compared whole, so an extra, missing or reordered pair fails.
TEST_P(UrlEncoded, Parses) { EXPECT_EQ(ParseUrlEncoded(GetParam().text), GetParam().want); }

// A pair that holds a semicolon or a bad percent escape is dropped entirely, not only its value. A
// key without "=" is kept with an empty value, and only the first "=" splits key from value.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlEncoded,
    ::testing::Values(
        UrlCase{"empty", "", {}},
        UrlCase{"pairs_in_order", "b=2&a=1", {{"b", "2"}, {"a", "1"}}},
        UrlCase{"plus_and_escapes", "name=a+b%2Cc&x=%3C%26%3E", {{"name", "a b,c"}, {"x", "<&>"}}},
        UrlCase{"repeated_kept_in_order", "port=1&port=2", {{"port", "1"}, {"port", "2"}}},
        UrlCase{"no_equals_is_empty_value", "flag&a=1", {{"flag", ""}, {"a", "1"}}},
        UrlCase{"empty_value", "a=", {{"a", ""}}},
        UrlCase{"value_keeps_later_equals", "a=b=c", {{"a", "b=c"}}},
        UrlCase{"empty_pairs_skipped", "&&a=1&", {{"a", "1"}}},
        UrlCase{"semicolon_pair_skipped", "a=1;b=2&c=3", {{"c", "3"}}},
        UrlCase{"bad_escape_pair_skipped", "a=%zz&b=%4&c=%41", {{"c", "A"}}},
        UrlCase{"utf8_escapes", "n=%E4%B8%AD", {{"n", "\xE4\xB8\xAD"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediaType, TypeAndParameters) {
  // The type is lowercased and parameter names match without regard to case. The quoted boundary
  // has its backslash escape removed, giving a b"c.
  const auto mt = ParseMediaType("Multipart/Form-Data; Boundary=\"a b\\\"c\"; charset=utf-8");
  EXPECT_EQ(mt.type, "multipart/form-data");
  EXPECT_EQ(mt.Param("boundary"), "a b\"c");
  EXPECT_EQ(mt.Param("charset"), "utf-8");
  EXPECT_EQ(mt.Param("missing"), "");
  // An empty filename parameter does not stop the name parameter from being found.
  EXPECT_EQ(ParseMediaType("form-data; name=port; filename=").Param("name"), "port");
}

// Builds one part that opens with the "--XyZ" delimiter and ends with a line break, so a complete
// body still needs a closing "--XyZ--". The nl argument lets a case use bare LF.
std::string Part(const std::string& disposition, const std::string& content, const std::string& nl = "\r\n") {
  return "--XyZ" + nl + "Content-Disposition: " + disposition + nl + nl + content + nl;
}

struct MultipartCase {
  const char* name;
  std::string body;
  FormFields want;
};

class Multipart : public ::testing::TestWithParam<MultipartCase> {};

// The boundary is passed without the leading dashes; the delimiter line in the body carries them.
TEST_P(Multipart, Parses) { EXPECT_EQ(ParseMultipart(GetParam().body, "XyZ"), GetParam().want); }

// "--XyZx" inside a value is not a delimiter because more characters follow the boundary, while
// trailing blanks after a real delimiter are allowed. Header names match in any case, and a header
// may continue on a line that starts with a space. A part with a filename or without a name adds
// no field.
INSTANTIATE_TEST_SUITE_P(
    Cases, Multipart,
    ::testing::Values(
        MultipartCase{"two_fields",
                      Part("form-data; name=\"port\"", "10001") + Part("form-data; name=\"name\"", "a b") + "--XyZ--\r\n",
                      {{"port", "10001"}, {"name", "a b"}}},
        MultipartCase{"preamble_and_epilogue",
                      "ignored preamble\r\n" + Part("form-data; name=a", "1") + "--XyZ--\r\nepilogue",
                      {{"a", "1"}}},
        MultipartCase{"value_with_line_breaks_and_dashes",
                      Part("form-data; name=\"v\"", "line1\r\n--XyZx\r\n-- not a delimiter") + "--XyZ--",
                      {{"v", "line1\r\n--XyZx\r\n-- not a delimiter"}}},
        MultipartCase{"empty_value", Part("form-data; name=\"e\"", "") + "--XyZ--", {{"e", ""}}},
        MultipartCase{"file_part_is_not_a_field",
                      Part("form-data; name=\"up\"; filename=\"x.txt\"", "data") + Part("form-data; name=\"k\"", "v") +
                          "--XyZ--",
                      {{"k", "v"}}},
        MultipartCase{"part_without_name_skipped",
                      Part("form-data", "x") + Part("form-data; name=\"k\"", "v") + "--XyZ--", {{"k", "v"}}},
        MultipartCase{"bare_lf_body",
                      Part("form-data; name=\"a\"", "1", "\n") + Part("form-data; name=\"b\"", "2", "\n") + "--XyZ--\n",
                      {{"a", "1"}, {"b", "2"}}},
        MultipartCase{"delimiter_with_trailing_blanks",
                      "--XyZ  \r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--", {{"a", "1"}}},
        MultipartCase{"extra_part_headers",
                      "--XyZ\r\nContent-Type: text/plain\r\ncontent-disposition: form-data;\r\n name=\"a\"\r\n\r\n1\r\n--XyZ--",
                      {{"a", "1"}}},
        // A body cut short must not give the fields before the cut: a handler
        // would clear the fields it never received.
        MultipartCase{"truncated_gives_nothing", Part("form-data; name=\"a\"", "1") + "--XyZ\r\nContent-Dis", {}},
        MultipartCase{"no_closing_delimiter", Part("form-data; name=\"a\"", "1"), {}},
        MultipartCase{"no_delimiter_at_all", "just text", {}},
        MultipartCase{"header_without_colon", "--XyZ\r\nbroken\r\n\r\n1\r\n--XyZ--", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormBody, ChosenByContentType) {
  // The charset parameter does not stop the url-encoded parser from being chosen.
  EXPECT_EQ(ParseFormBody("application/x-www-form-urlencoded; charset=UTF-8", "a=1"), (FormFields{{"a", "1"}}));
  EXPECT_EQ(ParseFormBody("multipart/form-data; boundary=XyZ", Part("form-data; name=\"a\"", "1") + "--XyZ--"),
            (FormFields{{"a", "1"}}));
  // A JSON body, an empty Content-Type, and multipart without a boundary parameter all give no
  // fields.
  EXPECT_TRUE(ParseFormBody("application/json", "{\"a\":1}").empty());
  EXPECT_TRUE(ParseFormBody("", "a=1").empty());
  EXPECT_TRUE(ParseFormBody("multipart/form-data", Part("form-data; name=\"a\"", "1") + "--XyZ--").empty());
}

TEST(PercentDecode, PathAndForm) {
  // In path mode (false) escapes are decoded but "+" stays as is; in form mode (true) "+" becomes
  // a space.
  EXPECT_EQ(PercentDecode("/api/%61ccount_list", false), "/api/account_list");
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  EXPECT_EQ(PercentDecode("a+b", true), "a b");
  // A "%" that is not followed by two hex digits makes the whole decode give no result.
  EXPECT_FALSE(PercentDecode("%", true));
  EXPECT_FALSE(PercentDecode("%4", true));
  EXPECT_FALSE(PercentDecode("%g0", true));
}

}  // namespace
}  // namespace tansel::api

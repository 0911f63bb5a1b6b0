/*
 * Checks the exact bytes the API layer produces: the JSON envelope from JsonReturn, CSV text from
 * EncodeCsv, the file response from DownloadCsv, and the Base64 helpers. The CSV cases run through
 * one parameterised test that puts the UTF-8 byte-order mark in front of each expected string, so
 * a case lists only the row text. The Base64 checks cover a round trip, then show that decoding
 * damaged text keeps the valid prefix and drops the rest.
 */
#include "api/envelope.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "api/csv.hpp"
#include "api_support.hpp"

namespace tansel::api {
namespace {

using test::HeaderOf;

TEST(JsonReturn, EnvelopeBytes) {
  const ApiResponse ok = JsonReturn(kCodeOk, kMsgOk);
  EXPECT_EQ(ok.status, 200);
  // Keys come out in the order code, data, msg, and leaving out the data argument gives an empty
  // object.
  EXPECT_EQ(ok.body, R"({"code":0,"data":{},"msg":"OK"})");
  EXPECT_EQ(HeaderOf(ok, "Content-Type"), "text/html; charset=utf-8");

  // Refusals are status 200 too; clients read `code`.
  const ApiResponse refused = JsonReturn(kCodeRefused, kMsgPortEmpty);
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, R"({"code":-1,"data":{},"msg":"Port Empty"})");

  boost::json::object data;
  data["name"] = "<b>&";
  data["list"] = boost::json::array{1, 2};
  EXPECT_EQ(JsonReturn(kCodeOk, "a<b", data).body,
            R"({"code":0,"data":{"name":"\u003cb\u003e\u0026","list":[1,2]},"msg":"a\u003cb"})");
  // An array passed as data stays an array and is not wrapped in an object.
  EXPECT_EQ(JsonReturn(kCodeOk, kMsgOk, boost::json::array{}).body, R"({"code":0,"data":[],"msg":"OK"})");
}

struct CsvCase {
  const char* name;
  std::vector<CsvRow> rows;
  std::string want;  // after the byte-order mark
};

class Csv : public ::testing::TestWithParam<CsvCase> {};

// The mark is expected even with no rows, so the "no_rows" case expects exactly those three bytes.
TEST_P(Csv, Bytes) { EXPECT_EQ(EncodeCsv(GetParam().rows), "\xEF\xBB\xBF" + GetParam().want); }

// Only the first character of a field triggers the apostrophe guard (= + - @ tab CR), and a
// guarded field is still quoted when it holds a comma, quote or line break. A leading space or
// no-break space forces quotes, but a trailing space does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Csv,
    ::testing::Values(CsvCase{"no_rows", {}, ""},
                      CsvCase{"plain", {{"a", "b"}, {"1", ""}}, "a,b\n1,\n"},
                      CsvCase{"comma", {{"a,b"}}, "\"a,b\"\n"},
                      CsvCase{"quote_doubled", {{"say \"hi\""}}, "\"say \"\"hi\"\"\"\n"},
                      CsvCase{"line_breaks_kept_inside_quotes", {{"a\nb", "c\rd"}}, "\"a\nb\",\"c\rd\"\n"},
                      CsvCase{"leading_blank", {{" a", "a "}}, "\" a\",a \n"},
                      CsvCase{"leading_tab_is_formula_text", {{"\tx"}}, "'\tx\n"},
                      CsvCase{"formula_starts_made_text",
                              {{"=HYPERLINK(\"http://a\",\"b\")", "+1", "-2", "@SUM(A1)", "\r=1"}},
                              "\"'=HYPERLINK(\"\"http://a\"\",\"\"b\"\")\",'+1,'-2,'@SUM(A1),\"'\r=1\"\n"},
                      CsvCase{"formula_signs_inside_kept", {{"a=1", "a-b", "x@y"}}, "a=1,a-b,x@y\n"},
                      CsvCase{"leading_no_break_space", {{"\xC2\xA0x"}}, "\"\xC2\xA0x\"\n"},
                      CsvCase{"backslash_dot_alone", {{"\\.", "\\.x"}}, "\"\\.\",\\.x\n"},
                      CsvCase{"empty_never_quoted", {{"", ""}}, ",\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first argument names the file, with ".csv" appended in Content-Disposition. The body is the
// same text EncodeCsv gives.
TEST(DownloadCsv, FileHeaders) {
  const ApiResponse res = DownloadCsv("ProxyList", {{"h"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(HeaderOf(res, "Accept-Ranges"), "bytes");
  EXPECT_EQ(HeaderOf(res, "Content-Disposition"), "attachment; filename=ProxyList.csv");
  EXPECT_EQ(res.body, "\xEF\xBB\xBFh\n");
}

TEST(Base64, RoundTripAndDamagedText) {
  // Lengths 0 to 4 reach every padding case. The three-byte string is built with an explicit
  // length so that its embedded NUL is kept.
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", "www\\.example\\.com", std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(util::Base64DecodePrefix(util::Base64Encode(s)), s);
  }
  EXPECT_EQ(util::Base64Encode("www\\.a\\.com"), "d3d3XC5hXC5jb20=");
  // Decoding stops at the first group that is not valid; what came before stays.
  EXPECT_EQ(util::Base64DecodePrefix("YWJj!!!!"), "abc");
  // A trailing two-character group without padding counts as not valid, so only the first group
  // decodes.
  EXPECT_EQ(util::Base64DecodePrefix("YWJjZA"), "abc");
  EXPECT_EQ(util::Base64DecodePrefix("YWJjZA=x"), "abc");
  // CR and LF between groups are skipped rather than ending the decode.
  EXPECT_EQ(util::Base64DecodePrefix("YWJj\r\nZGVm"), "abcdef");
  // A padded group ends decoding, so text after it is dropped.
  EXPECT_EQ(util::Base64DecodePrefix("YQ==trailing"), "a");
  // When the very first group is not valid, the result is empty.
  EXPECT_EQ(util::Base64DecodePrefix("not base64"), "");
}

}  // namespace
}  // namespace tansel::api

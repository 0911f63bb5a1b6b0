/*
 * Tests Template::Parse and Execute with the MapFuncs function set. Printed values are
 * HTML-escaped unless a function yields HTML, and pipelines feed each value into the next call.
 * Conditions choose branches by truthiness. Malformed or too deeply nested source is refused at
 * parse time with a message, while wrong argument types fail only at Execute. Page builds a
 * pagination bar from the current page, the total and a link pattern.
 */
#include "web/template.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "util/helpers.hpp"

namespace tansel::web {
namespace {

// Render fails the test on any parse or execute error; on a parse error it returns "<parse
// error>", so the caller's comparison fails as well.
std::string Render(const std::string& source) {
  std::string error, out;
  auto t = Template::Parse(source, MapFuncs(), error);
  EXPECT_TRUE(t) << source << ": " << error;
  if (!t) return "<parse error>";
  EXPECT_TRUE(t->Execute(out, error)) << source << ": " << error;
  return out;
}

TEST(Template, RendersCallsPipelinesAndControl) {
  // Each pair is a source and its expected output. Strings print escaped (' as &#39;, " as &#34;),
  // while backquoted raw strings keep their backslashes. isset is false only for an empty string,
  // nil and a missing field. str2int gives 0 for any stray character. In conditions, 0 and "" are
  // false, and trim markers remove the spaces and newline beside them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain <b> text", "plain <b> text"},
      {R"(a{{"<b>&'x'"}}c)", "a&lt;b&gt;&amp;&#39;x&#39;c"},
      {R"({{"q\"\u00e9\n"}})", "q&#34;é\n"},
      {"{{`raw\\n`}}", "raw\\n"},
      {"{{add 1 2}}|{{add -5 2}}", "3|-3"},
      {"{{add 1 2 | add 3}}", "6"},
      {"{{add (add 1 2) (str2int \"4\")}}", "7"},
      {R"({{EqStr true "a" "b"}}{{EqStr false "a" "b"}})", "ab"},
      {R"({{Defstr "x'y"}})", "x&#39;y"},
      {R"({{isset ""}} {{isset 0}} {{isset false}} {{isset nil}} {{isset "a"}} {{isset .Missing}})",
       "false true true false true false"},
      {R"({{str2int "42"}} {{str2int "4x"}} {{str2int ""}})", "42 0 0"},
      {R"({{upper "éa"}} {{lower "ÀÉB"}} {{"x" | upper}})", "ÉA àéb X"},
      {R"({{HtmlC "&lt;b&gt; &amp;amp;"}})", "<b> &amp;"},
      {R"({{InArr "a" nil}})", "false"},
      {R"({{if isset ""}}y{{else if add 0 0}}z{{else}}n{{end}})", "n"},
      {R"({{if add 1 0}}y{{else}}n{{end}}{{if ""}}y{{end}})", "y"},
      {R"({{if false}}1{{else if true}}2{{else}}3{{end}})", "2"},
      {"{{range .}}x{{else}}empty{{end}}", "empty"},
      {"[{{.Missing}}]", "[]"},
      {"a  {{- \"b\" -}}  \n c", "abc"},
      {"a{{/* note */}}b{{- /* trim */ -}}  c", "abc"},
      {R"({{eq 1 1}} {{eq "a" "b" "a"}} {{ne 1 2}} {{lt 1 2}} {{not true}} {{and 1 0}} {{or 0 "x"}} {{len "abc"}})",
       "true true true true false 0 x 3"},
      {R"({{print "a" 1 2 "b"}})", "a1 2b"},
  };
  // The source is printed after a failed comparison so the failing case can be named.
  for (const auto& [source, expected] : cases) EXPECT_EQ(Render(source), expected) << source;
}

TEST(Template, HtmlFunctionsAreNotEscapedAnywhereInAPipeline) {
  EXPECT_EQ(Render(R"({{page 1 3 "/l/{}"}})"), Page(1, 3, "/l/{}"));
  // HtmlC's output is written unescaped even when it comes last in a pipeline.
  EXPECT_EQ(Render(R"({{"&lt;i&gt;" | HtmlC}})"), "<i>");
  // Once passed through a text function the result is text again.
  EXPECT_EQ(Render(R"({{HtmlC "&lt;i&gt;" | upper}})"), "&lt;I&gt;");
}

TEST(Template, TimeFunctions) {
  const auto before = util::GetNowInt();
  // Reading the clock before and after the render brackets nowInt without needing a fixed clock.
  const auto now = util::StoI(Render("{{nowInt}}"));
  EXPECT_GE(now, before);
  EXPECT_LE(now, util::GetNowInt());
  EXPECT_EQ(Render("{{time2int 1700000000}}"), "1700000000");
  EXPECT_EQ(Render(R"({{time2str 1700000000 "Y-m-d"}})"),
            util::Time2Str(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)), "Y-m-d"));
  // Seconds beyond the clock's range are held to its last day, not wrapped.
  EXPECT_EQ(Render(R"({{time2str 9223372036854775807 "Y-m-d"}})").substr(0, 5), "2262-");
  // Both stamps lie past the clock's range, so both clamp to the same value.
  EXPECT_EQ(Render("{{time2int 9223372036854775807}}"), Render("{{time2int 9300000000}}"));
}

TEST(Template, MalformedSourceIsRefused) {
  // Each source must fail to parse and leave a message. The cases cover unclosed actions, an
  // unknown function, unterminated blocks, a stray end or else, with, variable declarations, else
  // if after range, a double else, an empty action or pipeline stage, and a hex literal.
  for (const char* source : {"{{", "a {{add 1", "{{nosuch 1}}", "{{if 1}}x", "{{end}}", "{{else}}",
                             "{{\"open}}", "{{with 1}}{{end}}", "{{(add 1 2}}", "{{/* x }}", "{{$x := 1}}",
                             "{{range .}}{{else if 1}}{{end}}", "{{if 1}}{{else}}{{else}}{{end}}", "{{}}",
                             "{{add 1 | }}", "{{0x1f}}"}) {
    std::string error;
    EXPECT_FALSE(Template::Parse(source, MapFuncs(), error)) << source;
    EXPECT_FALSE(error.empty()) << source;
  }
}

// Nesting is bounded (it is parsed by recursion): deep parentheses or blocks
// are refused with a reason instead of exhausting the stack, and the depth
// real pages use still parses.
TEST(Template, NestingIsBounded) {
  // parens(n) wraps 1 in n parentheses, and blocks(n) nests n if blocks around x.
  auto parens = [](int depth) { return "{{" + std::string(depth, '(') + "1" + std::string(depth, ')') + "}}"; };
  auto blocks = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{{if 1}}";
    s += "x";
    for (int i = 0; i < depth; ++i) s += "{{end}}";
    return s;
  };
  // Twenty levels of each form must still render.
  EXPECT_EQ(Render(parens(20)), "1");
  EXPECT_EQ(Render(blocks(20)), "x");
  // The third source has only openers, so the depth limit must trip before the missing closers are
  // noticed.
  for (const std::string& source : {parens(5000), blocks(5000), "{{" + std::string(100000, '(') + "}}"}) {
    std::string error;
    EXPECT_FALSE(Template::Parse(source, MapFuncs(), error));
    EXPECT_NE(error.find("nesting deeper than"), std::string::npos) << error;
  }
}

TEST(Template, WrongArgumentsFailTheRendering) {
  // Each source parses but fails at Execute. The cases are a string to add, too few arguments, a
  // constant used as a command, piping into a constant, and wrong types for EqStr, InArr, range
  // and upper.
  for (const char* source : {R"({{add "a" 1}})", "{{add 1}}", "{{page 1 2}}", "{{1 2}}", R"({{"a" | "b"}})",
                             "{{EqStr 1 \"a\" \"b\"}}", "{{InArr \"a\" \"b\"}}", "{{range 3}}{{end}}",
                             "{{upper 1}}"}) {
    std::string error, out;
    auto t = Template::Parse(source, MapFuncs(), error);
    ASSERT_TRUE(t) << source << ": " << error;
    EXPECT_FALSE(t->Execute(out, error)) << source;
  }
}

TEST(Page, Bars) {
  // Tuples are page, total and expected HTML, and a total of 1 or 0 gives no bar. An absent
  // neighbour is written as a plain <p>. For page 10 of 30 the window shows 5 through 15, with gap
  // links to 4 and 16 beside the first and last pages.
  const std::vector<std::tuple<int, int, std::string>> cases = {
      {1, 1, ""},
      {5, 0, ""},
      {1, 3,
       "<div class=\"pagination\"><p>上一页</p> <a  href=\"/l/1\" class=\"cur\">1</a><a href=\"/l/2\">2</a>"
       "<a  href=\"/l/3\" >3</a><a  href=\"/l/2\">下一页</a></div>"},
      {3, 3,
       "<div class=\"pagination\"><a  href=\"/l/2\">上一页</a><a  href=\"/l/1\" >1</a><a href=\"/l/2\">2</a>"
       "<a  href=\"/l/3\" class=\"cur\">3</a><p>下一页</p></div>"},
      {10, 30,
       "<div class=\"pagination\"><a  href=\"/l/9\">上一页</a><a  href=\"/l/1\" >1</a>"
       "<a   href=\"/l/4\"> ... </a><a href=\"/l/5\">5</a><a href=\"/l/6\">6</a><a href=\"/l/7\">7</a>"
       "<a href=\"/l/8\">8</a><a href=\"/l/9\">9</a><a class=\"cur\"  href=\"/l/10\">10</a>"
       "<a href=\"/l/11\">11</a><a href=\"/l/12\">12</a><a href=\"/l/13\">13</a><a href=\"/l/14\">14</a>"
       "<a href=\"/l/15\">15</a><a   href=\"/l/16\"> ... </a><a  href=\"/l/30\" >30</a>"
       "<a  href=\"/l/11\">下一页</a></div>"},
  };
  for (const auto& [page, total, expected] : cases) EXPECT_EQ(Page(page, total, "/l/{}"), expected) << page << "/" << total;
  // Every "{}" takes the number; a pattern without one stays as it is.
  EXPECT_NE(Page(2, 2, "?p={}&q={}").find("href=\"?p=1&q=1\""), std::string::npos);
  EXPECT_NE(Page(2, 2, "/same").find("href=\"/same\""), std::string::npos);
  // A page far before the first, however far: the ends and a gap, no pages between.
  for (const std::int64_t page : {std::int64_t{-100}, std::numeric_limits<std::int64_t>::min() + 1}) {
    // Page 20 must still show as the last link, and page 10, well inside the range, must not
    // appear.
    const std::string bar = Page(page, 20, "/l/{}");
    EXPECT_NE(bar.find("href=\"/l/20\" >20<"), std::string::npos) << page;
    EXPECT_NE(bar.find(" ... "), std::string::npos) << page;
    EXPECT_EQ(bar.find("href=\"/l/10\""), std::string::npos) << page;
  }
}

}  // namespace
}  // namespace tansel::web

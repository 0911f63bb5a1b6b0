#include "platform/command_line.hpp"

#include <gtest/gtest.h>

namespace tansel::platform {
namespace {

TEST(CommandLineQuotingTest, QuotesOnlyWhatTheSplitWouldChange) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"--incognito", "--incognito"},
           Case{"", "\"\""},  // an empty argument stays an argument
           Case{R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
                R"("C:\Program Files\Google\Chrome\Application\chrome.exe")"},
           Case{R"(C:\Apps\chrome.exe)", R"(C:\Apps\chrome.exe)"},  // backslashes alone mean nothing
           Case{"--user-agent=Mozilla/5.0 (Windows NT 10.0)", "\"--user-agent=Mozilla/5.0 (Windows NT 10.0)\""},
           Case{"tab\there", "\"tab\there\""},
           Case{"say \"hi\"", R"("say \"hi\"")"},
           Case{R"(a\"b)", R"("a\\\"b")"},         // a backslash before a quote is doubled, the quote escaped
           Case{R"(C:\dir with space\)", R"("C:\dir with space\\")"},  // ... and before the closing quote
           Case{R"(x\\ y)", R"("x\\ y")"},           // not before a quote: as they are
       }) {
    EXPECT_EQ(QuoteArgument(c.in), c.out) << c.in;
  }
}

TEST(CommandLineQuotingTest, JoinsQuotedArgumentsWithSingleSpaces) {
  EXPECT_EQ(JoinCommandLine({R"(C:\Program Files\Edge\msedge.exe)", "--proxy-server=http://10.0.0.2:10001",
                             "https://ipinfo.io/", "--lang=zh-TW", "", ""}),
            R"("C:\Program Files\Edge\msedge.exe" --proxy-server=http://10.0.0.2:10001 https://ipinfo.io/ )"
            R"(--lang=zh-TW "" "")");
  EXPECT_EQ(JoinCommandLine({"", "x"}), "\"\" x");
  EXPECT_EQ(JoinCommandLine({}), "");
}

}  // namespace
}  // namespace tansel::platform

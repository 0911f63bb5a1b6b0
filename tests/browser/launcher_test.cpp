/*
 * Checks the list BrowserArguments builds from a browser setting, a proxy host and port, and a
 * start page; the first flag selects the Chrome form. The Edge form with no header leaves an empty
 * last item where Chrome writes --user-agent=, and it marks a private window with --inprivate.
 */
#include "browser/launcher.hpp"

#include <gtest/gtest.h>

namespace tansel::browser {
namespace {

TEST(BrowserArgumentsTest, ChromeAndEdgeForms) {
  config::BrowserSetting s;
  s.mode = "http";
  s.incognito = 1;
  EXPECT_EQ(BrowserArguments(true, s, "192.168.1.10", "10001", "http://start/"),
            (std::vector<std::string>{"--proxy-server=http://192.168.1.10:10001", "http://start/", "--lang=zh-TW",
                                      "--incognito", "--user-agent="}));
  s.incognito = 0;
  s.language = "en";
  s.mode = "socks5";
  EXPECT_EQ(BrowserArguments(false, s, "10.0.0.2", "10002", "p"),
            (std::vector<std::string>{"--proxy-server=socks5://10.0.0.2:10002", "p", "--lang=en", "", ""}));
  s.incognito = 1;
  EXPECT_EQ(BrowserArguments(false, s, "ip", "1", "p")[3], "--inprivate");
}

}  // namespace
}  // namespace tansel::browser

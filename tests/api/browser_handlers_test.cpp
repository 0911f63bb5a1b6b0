/*
 * Tests of the browser handlers OpenUse, CloseUse, SetChromeInfo and GetChromeInfo. A recorder
 * shell script stands in both for the browser executable and, through TANSEL_KILL_CMD, for the
 * command that ends processes. Each test starts with cleared registries, stores port records or
 * browser settings, calls a handler, and checks the exact JSON body and the port's open-status
 * fields. Each invocation of the recorder appends its arguments followed by a "---" line. Calls
 * polls that file until enough separators appear, because a started program may write after the
 * handler has answered.
 */
#include "api/browser_handlers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/registry.hpp"
#include "util/uuid.hpp"

namespace tansel::api {
namespace {

namespace fs = std::filesystem;

// Sets only method and form; these handlers are called directly, so no path is needed.
ApiRequest Post(std::vector<std::pair<std::string, std::string>> form) {
  ApiRequest req;
  req.method = "POST";
  req.form = std::move(form);
  return req;
}

// A script that appends its arguments, one per line, to a file: stands in for
// the browser and for the command that ends browser processes.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A UUID makes the folder unique, so concurrent test runs never share a calls file.
    dir_ = fs::temp_directory_path() / ("tansel-launch-" + util::GetUuid());
    fs::create_directories(dir_);
    recorder_ = (dir_ / "record.sh").string();
    // Each argument is written as "[arg]" on its own line, so an empty argument shows as "[]".
    std::ofstream(recorder_) << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >> \"" << (dir_ / "calls").string()
                             << "\"\necho --- >> \"" << (dir_ / "calls").string() << "\"\n";
    fs::permissions(recorder_, fs::perms::owner_all);
    // Overwrites any existing value, so every handler in these tests runs the recorder to end
    // processes.
    setenv("TANSEL_KILL_CMD", recorder_.c_str(), 1);
    config::Registries().Clear();
  }
  void TearDown() override {
    config::Registries().Clear();
    fs::remove_all(dir_);
  }
  // The recorded calls, waiting briefly for a started program to write them.
  std::string Calls(size_t expected_separators) {
    // Polls up to 100 times at 50 ms, about five seconds. On timeout it returns "(timed out)", so
    // the following find fails and prints that text.
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(dir_ / "calls");
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      size_t count = 0;
      // Counts non-overlapping "---" lines. With two finished invocations, count is 2.
      for (size_t p = 0; (p = text.find("---", p)) != std::string::npos; p += 3) ++count;
      if (count >= expected_separators) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "(timed out)";
  }
  fs::path dir_;
  std::string recorder_;
};

TEST_F(LauncherTest, OpenRefusesMissingPortAndMissingSettings) {
  // Both a missing port and port "0" give "Port Empty".
  EXPECT_EQ(OpenUse(Post({{"browse", "chrome"}})).body, R"({"code":-1,"data":{},"msg":"Port Empty"})");
  EXPECT_EQ(OpenUse(Post({{"port", "0"}})).body, R"({"code":-1,"data":{},"msg":"Port Empty"})");
  config::ProxyLists p;
  p.port = 10001;
  config::Registries().StorePort(p);
  // A port record with no Chrome setting gives "Port Not Config", and chrome_open_status stays 0.
  EXPECT_EQ(OpenUse(Post({{"port", "10001"}, {"browse", "chrome"}})).body,
            R"({"code":-1,"data":{},"msg":"Port Not Config"})");
  EXPECT_EQ(config::Registries().GetPort(10001)->chrome_open_status, 0);
}

TEST_F(LauncherTest, OpenStartsTheBrowserWithItsFiveArguments) {
  config::ProxyLists p;
  p.port = 10001;
  config::Registries().StorePort(p);
  config::Registries().UpdateProxyConfig([](config::ProxyConfiguration& c) { c.default_.test_url = "http://t/"; });
  config::BrowserSetting s;
  s.port = 10001;
  s.browser = "chrome";
  s.browser_address = recorder_;
  s.mode = "http";
  // close_other = 1 makes OpenUse end the other chrome.exe processes before starting the browser,
  // so two invocations are awaited.
  s.close_other = 1;
  config::Registries().StoreChromeSetting(s);

  EXPECT_EQ(OpenUse(Post({{"port", "10001"}, {"browse", "chrome"}})).body,
            R"({"code":0,"data":{},"msg":"success"})");
  EXPECT_EQ(config::Registries().GetPort(10001)->chrome_open_status, 1);
  const std::string calls = Calls(2);
  // First the other Chrome processes were ended, then the browser started.
  EXPECT_NE(calls.find("[chrome.exe]\n---\n"), std::string::npos) << calls;
  // The browser call ends with the test URL, the language flag, an empty argument and an empty
  // user agent.
  EXPECT_NE(calls.find("[http://t/]\n[--lang=zh-TW]\n[]\n[--user-agent=]\n---"), std::string::npos) << calls;
}

TEST_F(LauncherTest, OpenWithAnUnstartableBrowserAnswersAnErrorAndGoesOn) {
  config::ProxyLists p;
  p.port = 10003;
  p.edge_open_status = 2;
  config::Registries().StorePort(p);
  config::BrowserSetting s;
  s.port = 10003;
  // The browser path names a file that does not exist, so starting it fails.
  s.browser_address = (dir_ / "no-such-browser").string();
  config::Registries().StoreEdgeSetting(s);
  const auto res = OpenUse(Post({{"port", "10003"}, {"browse", "Chrome"}}));  // capital C: Edge
  EXPECT_NE(res.body.find(R"("code":-1)"), std::string::npos);
  EXPECT_NE(res.body.find("Failed to start command"), std::string::npos);
  EXPECT_EQ(config::Registries().GetPort(10003)->edge_open_status, 2);  // not shown as open
}

TEST_F(LauncherTest, CloseSetsOnlyTheChosenBrowsersStatus) {
  config::ProxyLists p;
  p.port = 10002;
  p.chrome_open_status = 1;
  config::Registries().StorePort(p);
  EXPECT_EQ(CloseUse(Post({{"port", "10002"}, {"browse", "edge"}})).body, R"({"code":0,"data":{},"msg":"OK"})");
  // Closing Edge sets edge_open_status to 2 and leaves Chrome's 1 untouched. The recorder receives
  // msedge.exe as its argument.
  EXPECT_EQ(config::Registries().GetPort(10002)->edge_open_status, 2);
  EXPECT_EQ(config::Registries().GetPort(10002)->chrome_open_status, 1);
  EXPECT_NE(Calls(1).find("[msedge.exe]"), std::string::npos);
  EXPECT_EQ(CloseUse(Post({{"browse", "edge"}})).body, R"({"code":-1,"data":{},"msg":"Port Empty"})");
  CloseUse(Post({{"port", "10009"}, {"browse", "chrome"}}));
  EXPECT_FALSE(config::Registries().GetPort(10009));  // no record is created
}

TEST_F(LauncherTest, SettingsAreStoredDecodedAndReadBack) {
  // The port " 10004 " is accepted with its spaces trimmed. An empty browser stores an Edge
  // setting. %3A and %5C decode to ':' and '\'.
  EXPECT_EQ(SetChromeInfo(Post({{"port", " 10004 "},
                                {"browser", ""},
                                {"browser_address", "C%3A%5CApps%5Cchrome.exe"},
                                {"browser_cache_address", "a+b%zz"},
                                {"incognito", "1"}}))
                .body,
            R"({"code":0,"data":{},"msg":"OK"})");
  const auto edge = config::Registries().GetEdgeSetting(10004);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->browser_address, "C:\\Apps\\chrome.exe");
  EXPECT_EQ(edge->browser_cache_address, "");  // not valid percent-encoding
  EXPECT_EQ(edge->incognito, 1);
  EXPECT_FALSE(config::Registries().GetChromeSetting(10004));
  EXPECT_FALSE(config::Registries().GetPort(10004));  // settings only, no port record

  config::ProxyLists p;
  p.port = 10005;
  config::Registries().StorePort(p);
  // When a port record exists, storing a Chrome setting also sets its chrome_setting flag to 1.
  SetChromeInfo(Post({{"port", "10005"}, {"browser", "chrome"}, {"mode", "http"}}));
  EXPECT_EQ(config::Registries().GetPort(10005)->chrome_setting, 1);
  const auto got = GetChromeInfo(Post({{"port", "10005"}, {"browser", "chrome"}}));
  EXPECT_NE(got.body.find(R"("port":10005)"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find(R"("mode":"http")"), std::string::npos) << got.body;
  // An unknown port still answers code 0, with a zeroed setting whose port is 0.
  EXPECT_NE(GetChromeInfo(Post({{"port", "10099"}, {"browser", "chrome"}})).body.find(R"("code":0,"data":{"port":0)"),
            std::string::npos);
}

}  // namespace
}  // namespace tansel::api

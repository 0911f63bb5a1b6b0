/*
 * Tests the vendor-facing code: form encoding, the POST helper, the stats report and the version
 * check with its update offer. VendorTest gives each test a temporary home holding a 1234-byte
 * data file and points TANSEL_VENDOR_API at a FakeVendor. It also clears the CA, proxy and
 * message-box settings, and replaces the browser opener with a script that writes down the address
 * it is given. Tests program vendor answers, run StatsUp or VersionInit with stdout captured, and
 * compare printed text, recorded requests and opened addresses. The last test starts a TLS server
 * with a self-signed certificate in child processes.
 */
#include "app/version.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/registry.hpp"
#include "fake_vendor.hpp"
#include "support/capture.hpp"
#include "support/temp_home.hpp"

namespace tansel::app {
namespace {

using testing::ClosedLoopbackPort;
using testing::FakeVendor;
using testing::ProgrammedAnswer;
using testing::SilentListener;
using tansel::testing::CaptureStdout;
using tansel::testing::ReadFile;
using tansel::testing::ScopedEnv;
using tansel::testing::TempHome;
using tansel::testing::WriteFile;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A temporary home with a data file of 1234 bytes, the fake vendor as the API
// server, and a recorder in place of the browser opener.
class VendorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_home_.emplace("version");
    home_ = temp_home_->Dir();
    // The base gains a trailing slash here, while other tests set it without one. The requests
    // recorded below still arrive at "/web/stats/active", so both forms reach the same paths.
    env_.emplace_back(std::make_unique<ScopedEnv>("TANSEL_VENDOR_API", vendor_.base() + "/"));
    env_.emplace_back(std::make_unique<ScopedEnv>("TANSEL_CA_FILE", std::nullopt));
    env_.emplace_back(std::make_unique<ScopedEnv>("TANSEL_MESSAGEBOX_ANSWER", std::nullopt));
    // Both spellings of each proxy variable are unset, so no proxy from the surrounding
    // environment takes part in the tests.
    for (const char* proxy_var : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      env_.emplace_back(std::make_unique<ScopedEnv>(proxy_var, std::nullopt));
    }
    const std::string recorder = home_ + "/open-recorder.sh";
    // The script writes to a .tmp file and then renames it, so Opened never reads a half-written
    // file. The file's existence is the sign that an address arrived.
    WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + OpenedFile() + ".tmp\"\nmv \"" + OpenedFile() +
                            ".tmp\" \"" + OpenedFile() + "\"\n");
    ::chmod(recorder.c_str(), 0700);
    env_.emplace_back(std::make_unique<ScopedEnv>("TANSEL_OPEN_CMD", recorder));

    // StatsUp reports this size, which gives the "1234 bytes" value seen in the form.
    WriteFile(DataFile(), std::string(1234, 'x'));
    // Registries are process-wide, so they are cleared around each test and the version is reset
    // to 1.2.3.
    config::Registries().Clear();
    SetVersion("1.2.3");
  }

  void TearDown() override {
    config::Registries().Clear();
    env_.clear();
    temp_home_.reset();
  }

  std::string DataFile() const { return home_ + "/Documents/ZelManageProxy/data.json"; }
  std::string OpenedFile() const { return home_ + "/opened.txt"; }

  static void SetVersion(const std::string& v) {
    config::Registries().UpdateProxyConfig([&](config::ProxyConfiguration& c) { c.default_.version = v; });
  }

  // What the recorder was asked to open; waits a little, as the opener is
  // started without waiting for it.
  std::string Opened(std::chrono::milliseconds wait) const {
    // Polls every 20 ms until the file appears or the wait runs out. The negative tests expect an
    // empty result, meaning nothing was opened within the wait.
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline && !std::filesystem::exists(OpenedFile())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ReadFile(OpenedFile());
  }

  // vendor_ is declared first, so it exists before SetUp reads its base and is destroyed after the
  // other members.
  FakeVendor vendor_;
  std::optional<TempHome> temp_home_;
  std::string home_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST(EncodeForm, SortsKeysAndEscapesInQueryStyle) {
  struct Case {
    std::map<std::string, std::string> fields;
    std::string want;
  };
  // Keys come out in byte order, so 'B' sorts before 'a'. Spaces become '+', letters, digits and
  // -_.~ stay as they are, and every other byte, including each byte of multi-byte UTF-8, becomes
  // %XX in upper-case hex.
  const Case cases[] = {
      {{}, ""},
      {{{"version", "1.0"}, {"platform", "web"}}, "platform=web&version=1.0"},
      {{{"param", "1234 bytes"}, {"code", "open_proxy_manager"}}, "code=open_proxy_manager&param=1234+bytes"},
      {{{"k", "a&b=c+d/e?f#g%"}}, "k=a%26b%3Dc%2Bd%2Fe%3Ff%23g%25"},
      {{{"k", "-_.~AZaz09"}}, "k=-_.~AZaz09"},
      {{{"k", "\xC3\xBC\n\t"}}, "k=%C3%BC%0A%09"},
      {{{"a b", ""}, {"B", "x"}}, "B=x&a+b="},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeForm(c.fields), c.want);
}

TEST_F(VendorTest, PostSendsFormWithHeadersAndReturnsAnyStatusBody) {
  // The status is 500, yet the helper still returns the body and leaves the error empty.
  vendor_.Answer("/echo", {500, R"({"code":7})"});
  // The error starts non-empty to show that a success clears it.
  std::string error = "stale";
  const std::string body = HttpPostHeader(vendor_.base() + "/echo", {{"b", "2 3"}, {"a", "1"}},
                                          "application/x-www-form-urlencoded", {{"x-trace-id", "abc"}}, &error);
  EXPECT_EQ(body, R"({"code":7})");
  EXPECT_EQ(error, "");
  const auto reqs = vendor_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/echo");
  EXPECT_EQ(reqs[0].body, "a=1&b=2+3");
  EXPECT_EQ(reqs[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  // The raw head shows that the header passed as x-trace-id goes out as X-Trace-Id.
  EXPECT_NE(reqs[0].head.find("\r\nX-Trace-Id: abc\r\n"), std::string::npos) << reqs[0].head;
  EXPECT_EQ(reqs[0].headers.count("user-agent"), 0u);
}

TEST_F(VendorTest, PostFailuresGiveAnEmptyBodyAndAnError) {
  // An unreachable port, an unparsable address and two non-http schemes each fail. The ftp address
  // points at the vendor's own port, and the final check shows the vendor was never contacted.
  const std::string urls[] = {
      "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/x",
      "not a url",
      "ftp://127.0.0.1:" + std::to_string(vendor_.port()) + "/x",
      "file:///etc/hostname",
  };
  for (const auto& url : urls) {
    std::string error;
    EXPECT_EQ(HttpPostHeader(url, {{"a", "1"}}, "text/plain", {}, &error), "") << url;
    EXPECT_NE(error, "") << url;
  }
  EXPECT_TRUE(vendor_.requests().empty());
}

TEST_F(VendorTest, PostKeepsWhatArrivedOfAnAnswerCutShort) {
  // The answer announces 100 bytes more than it sends. The helper still returns the partial body
  // with no error.
  vendor_.Answer("/cut", {200, R"({"code":0,)", true});
  std::string error;
  EXPECT_EQ(HttpPostHeader(vendor_.base() + "/cut", {}, "text/plain", {}, &error), R"({"code":0,)");
  EXPECT_EQ(error, "");
}

TEST_F(VendorTest, PostGivesUpOnASilentServerAtTheLimit) {
  SilentListener silent;
  const auto start = Clock::now();
  std::string error;
  // The optional last argument sets the time limit, 300 ms here. The 3 s bound leaves plenty of
  // slack for a slow machine.
  EXPECT_EQ(HttpPostHeader("http://127.0.0.1:" + std::to_string(silent.port()) + "/", {}, "text/plain", {}, &error,
                           std::chrono::milliseconds(300)),
            "");
  EXPECT_NE(error, "");
  EXPECT_LT(SecondsSince(start), 3.0);
}

TEST_F(VendorTest, StatsUpReportsTheDataFileSize) {
  vendor_.Answer("/web/stats/active", {200, R"({"code":0,"msg":"ok","data":{}})"});
  EXPECT_EQ(CaptureStdout([] { StatsUp(); }), "");
  const auto reqs = vendor_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/web/stats/active");
  // The form carries a fixed code and the data file size in bytes.
  EXPECT_EQ(reqs[0].body, "code=open_proxy_manager&param=1234+bytes");
  EXPECT_EQ(reqs[0].headers.at("content-type"), "application/x-www-form-urlencoded");
}

TEST_F(VendorTest, StatsUpPrintsTheMessageOfEveryAnswerButSuccess) {
  struct Case {
    ProgrammedAnswer answer;
    std::string want;
  };
  // Success needs a JSON object whose code key, in any letter case, is the integer 0, and whose
  // data, if present, is not a list. The HTTP status is ignored. Anything else prints "request
  // stats " plus msg, which is empty when msg is absent or the body is not a readable object.
  const Case cases[] = {
      {{200, R"({"code":0})"}, ""},
      {{500, R"({"code":0,"msg":"status is not looked at"})"}, ""},
      {{200, R"({"Code":0,"MSG":"keys in any letter case"})"}, ""},
      {{200, R"({"code":1,"msg":"denied"})"}, "request stats denied\n"},
      {{200, R"({"code":"0","msg":"code as text"})"}, "request stats code as text\n"},
      {{200, R"({"code":0.0,"msg":"code as fraction"})"}, "request stats code as fraction\n"},
      {{200, R"({"code":0,"msg":"data as list","data":[]})"}, "request stats data as list\n"},
      {{200, R"(["code",0])"}, "request stats \n"},
      {{200, "null"}, "request stats \n"},
      {{200, "<html>busy</html>"}, "request stats \n"},
      {{200, ""}, "request stats \n"},
      {{200, R"({"code":0,"msg":"cut")", true}, "request stats \n"},
  };
  for (const auto& c : cases) {
    vendor_.Answer("/web/stats/active", c.answer);
    EXPECT_EQ(CaptureStdout([] { StatsUp(); }), c.want) << c.answer.body;
  }
}

TEST_F(VendorTest, StatsUpGoesOnWhenTheServerCannotBeReached) {
  // An unreachable server is reported like a failed answer, with an empty message, and StatsUp
  // returns normally.
  ScopedEnv api("TANSEL_VENDOR_API", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
  EXPECT_EQ(CaptureStdout([] { StatsUp(); }), "request stats \n");
}

TEST_F(VendorTest, StatsUpGivesUpOnASilentServerWithinTheTenSecondLimit) {
  SilentListener silent;
  ScopedEnv api("TANSEL_VENDOR_API", "http://127.0.0.1:" + std::to_string(silent.port()));
  const auto start = Clock::now();
  EXPECT_EQ(CaptureStdout([] { StatsUp(); }), "request stats \n");
  const double took = SecondsSince(start);
  // The 9 s lower bound shows StatsUp waited out its own limit rather than failing early.
  EXPECT_GE(took, 9.0);
  EXPECT_LT(took, 13.0);
}

TEST_F(VendorTest, WithoutVendorAddressNothingIsSentAndNothingPrinted) {
  // An empty vendor address turns off both calls, even with an answer programmed and acceptance
  // preset.
  ScopedEnv api("TANSEL_VENDOR_API", "");
  vendor_.Answer("/mp/version", {200, R"({"code":0,"data":{"content":"c","download":"https://d.example/"}})"});
  ScopedEnv accept("TANSEL_MESSAGEBOX_ANSWER", "1");
  EXPECT_EQ(CaptureStdout([] {
              StatsUp();
              VersionInit();
            }),
            "");
  EXPECT_TRUE(vendor_.requests().empty());
}

using VendorDeathTest = VendorTest;

TEST_F(VendorDeathTest, StatsUpEndsTheProcessWhenTheDataFileIsMissing) {
  // The threadsafe style re-runs the test binary for the child process, which matters because the
  // fake vendor's thread is already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::filesystem::remove(DataFile());
  // StatsUp exits with code 1 and prints a timestamped line naming "open", the data file path and
  // the system error.
  EXPECT_EXIT(StatsUp(), ::testing::ExitedWithCode(1),
              R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} open .*/Documents/ZelManageProxy/data\.json: No such file)");
  // The check does not depend on the report being sent.
  ScopedEnv api("TANSEL_VENDOR_API", std::nullopt);
  EXPECT_EXIT(StatsUp(), ::testing::ExitedWithCode(1), "data\\.json");
  EXPECT_TRUE(vendor_.requests().empty());
}

TEST_F(VendorTest, VersionInitSendsTheEscapedVersion) {
  // Space, '&' and '=' in the version are escaped by the form rules, and platform is always sent
  // as "web".
  SetVersion("1.2 beta&rc=1");
  EXPECT_EQ(CaptureStdout([] { VersionInit(); }), "");  // 404 with an empty body: silent
  const auto reqs = vendor_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/mp/version");
  EXPECT_EQ(reqs[0].body, "platform=web&version=1.2+beta%26rc%3D1");
  EXPECT_EQ(reqs[0].headers.at("content-type"), "application/x-www-form-urlencoded");
}

TEST_F(VendorTest, VersionInitOffersNothingUnlessTheAnswerDecodesWithCodeZero) {
  ScopedEnv accept("TANSEL_MESSAGEBOX_ANSWER", "1");
  // Each answer falls short in one way: nonzero code, code as text, non-string content, non-object
  // data, a non-JSON body, an empty body or a cut-short body. Even with acceptance preset, nothing
  // is printed or opened.
  const ProgrammedAnswer answers[] = {
      {200, R"({"code":1,"msg":"latest","data":{"content":"c","download":"https://d.example/"}})"},
      {200, R"({"code":"0","data":{"content":"c","download":"https://d.example/"}})"},
      {200, R"({"code":0,"data":{"content":5,"download":"https://d.example/"}})"},
      {200, R"({"code":0,"data":"https://d.example/"})"},
      {200, "not json"},
      {200, ""},
      {200, R"({"code":0,"data":{"content":"c","download":"https://d.example/"})", true},
  };
  for (const auto& a : answers) {
    vendor_.Answer("/mp/version", a);
    EXPECT_EQ(CaptureStdout([] { VersionInit(); }), "") << a.body;
  }
  // The short wait gives any opener that was started time to write its file.
  EXPECT_EQ(Opened(std::chrono::milliseconds(200)), "");
}

TEST_F(VendorTest, VersionInitGoesOnWhenTheServerCannotBeReached) {
  ScopedEnv api("TANSEL_VENDOR_API", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
  ScopedEnv accept("TANSEL_MESSAGEBOX_ANSWER", "1");
  EXPECT_EQ(CaptureStdout([] { VersionInit(); }), "");
}

TEST_F(VendorTest, AcceptedUpdateOpensTheDownloadAddress) {
  vendor_.Answer("/mp/version", {200, R"({"code":0,"msg":"","data":{"version":"9.0","web_url":"https://w.example/",)"
                                      R"("content":"Version 9.0 is out","download":"https://d.example/get?v=9&os=win"}})"});
  ScopedEnv accept("TANSEL_MESSAGEBOX_ANSWER", "1");
  // The content is printed after "Zel: ". Answer "1" accepts, and the success line follows.
  EXPECT_EQ(CaptureStdout([] { VersionInit(); }), "Zel: Version 9.0 is out\nSuccessfully opened URL\n");
  // The download address reaches the opener unchanged, query string included, and the recorder
  // adds a newline.
  EXPECT_EQ(Opened(std::chrono::seconds(5)), "https://d.example/get?v=9&os=win\n");
}

TEST_F(VendorTest, DeclinedOrOtherAnswersOpenNothing) {
  vendor_.Answer("/mp/version", {200, R"({"code":0,"data":{"content":"New","download":"https://d.example/"}})"});
  struct Case {
    std::optional<std::string> answer;
    std::string want;
  };
  // Only "1" accepts. Unset, unreadable and "2" answers print the cancel line, while "3" and "0"
  // print only the offer.
  const Case cases[] = {
      {std::nullopt, "Zel: New\nUser Clicked Cancel Update New Version\n"},  // no desktop: Cancel
      {"2", "Zel: New\nUser Clicked Cancel Update New Version\n"},
      {"3", "Zel: New\n"},
      {"0", "Zel: New\n"},
      {"yes", "Zel: New\nUser Clicked Cancel Update New Version\n"},  // unreadable: Cancel
  };
  for (const auto& c : cases) {
    ScopedEnv answer("TANSEL_MESSAGEBOX_ANSWER", c.answer);
    EXPECT_EQ(CaptureStdout([] { VersionInit(); }), c.want) << c.answer.value_or("(unset)");
  }
  EXPECT_EQ(Opened(std::chrono::milliseconds(300)), "");
}

TEST_F(VendorTest, AcceptedUpdateWithAnAddressThatIsNoWebAddressOpensNothing) {
  ScopedEnv accept("TANSEL_MESSAGEBOX_ANSWER", "1");
  const std::string downloads[] = {"", "file:///etc/passwd", "/usr/bin/xterm", "--help", "javascript:alert(1)",
                                   "https://", "https://d.example/\\u0000x"};
  for (const auto& d : downloads) {
    vendor_.Answer("/mp/version", {200, R"({"code":0,"data":{"content":"New","download":")" + d + R"("}})"});
    EXPECT_EQ(CaptureStdout([] { VersionInit(); }),
              "Zel: New\nError: the download address is not an http or https address\n")
        << d;
  }
  EXPECT_EQ(Opened(std::chrono::milliseconds(300)), "");
}

TEST_F(VendorTest, MessageTextEndsAtANul) {
  vendor_.Answer("/mp/version",
                 {200, R"({"code":0,"data":{"content":"New\u0000hidden","download":"https://d.example/"}})"});
  EXPECT_EQ(CaptureStdout([] { VersionInit(); }), "Zel: New\nUser Clicked Cancel Update New Version\n");
}

TEST_F(VendorTest, AnOpenerThatCannotStartIsReported) {
  vendor_.Answer("/mp/version", {200, R"({"code":0,"data":{"content":"New","download":"https://d.example/"}})"});
  ScopedEnv accept("TANSEL_MESSAGEBOX_ANSWER", "1");
  ScopedEnv opener("TANSEL_OPEN_CMD", home_ + "/no-such-opener");
  // The output is searched for lines rather than compared whole, but the success line must be
  // absent.
  const std::string out = CaptureStdout([] { VersionInit(); });
  EXPECT_NE(out.find("Zel: New\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Error: the download address could not be opened\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Successfully opened URL"), std::string::npos) << out;
}

// ---- certificates ----

class ChildProcess {
 public:
  // The child sends its stdout and stderr to /dev/null and runs argv[0] looked up on PATH. It
  // exits 127 if exec fails. The argument pointers come from the child's own copy of argv, so they
  // stay valid up to exec.
  explicit ChildProcess(std::vector<std::string> argv) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (const int null_fd = ::open("/dev/null", O_WRONLY); null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
      }
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  // A child that is still running is terminated and reaped. Wait sets pid_ to -1 once it has
  // reaped the child, so the destructor then skips it.
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // The exit status once it ends within `wait`; -1 otherwise.
  int Wait(std::chrono::seconds wait) {
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      int status = 0;
      // WNOHANG lets the loop check every 20 ms without blocking. A child killed by a signal also
      // gives -1.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(VendorTest, CertificatesAreVerifiedAndAnExtraAuthorityIsAccepted) {
  const std::string cert = home_ + "/cert.pem";
  const std::string key = home_ + "/key.pem";
  {
    ChildProcess openssl({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(openssl.Wait(std::chrono::seconds(30)), 0);
  }
  const std::string port_file = home_ + "/tls-port";
  // The script writes its port to port_file, and the loop below waits up to 15 s for that file to
  // appear.
  ChildProcess server({"python3", std::string(TANSEL_SOURCE_DIR) + "/tests/app/tls_vendor.py", cert, key, port_file});
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline && !std::filesystem::exists(port_file)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string url = "https://127.0.0.1:" + ReadFile(port_file) + "/mp/version";
  ASSERT_NE(ReadFile(port_file), "");

  std::string error;
  // With no extra authority, the self-signed certificate is refused.
  EXPECT_EQ(HttpPostHeader(url, {}, "text/plain", {}, &error), "");
  EXPECT_NE(error, "") << "an unknown authority must be refused";

  {
    // TANSEL_CA_FILE names the certificate itself as an authority, so the same request now returns
    // the server's answer.
    ScopedEnv ca("TANSEL_CA_FILE", cert);
    EXPECT_EQ(HttpPostHeader(url, {}, "text/plain", {}, &error), R"({"code":1,"msg":"over tls"})");
    EXPECT_EQ(error, "");
    // The vendor address reaches the same server through the setting.
    ScopedEnv api("TANSEL_VENDOR_API", "https://127.0.0.1:" + ReadFile(port_file));
    // The server answers code 1 with msg "over tls", so StatsUp prints that message.
    EXPECT_EQ(CaptureStdout([] { StatsUp(); }), "request stats over tls\n");
  }
  {
    // A CA file that does not exist makes the request fail with an error.
    ScopedEnv ca("TANSEL_CA_FILE", home_ + "/missing.pem");
    EXPECT_EQ(HttpPostHeader(url, {}, "text/plain", {}, &error), "");
    EXPECT_NE(error, "");
  }
}

}  // namespace
}  // namespace tansel::app

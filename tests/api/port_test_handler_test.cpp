#include "api/port_test_handler.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tansel::api {
namespace {

// Only method and form are set; every other ApiRequest field keeps its default.
ApiRequest Post(std::vector<std::pair<std::string, std::string>> form) {
  ApiRequest req;
  req.method = "POST";
  req.form = std::move(form);
  return req;
}

TEST(TestUseTest, RefusalsOfTheAnswerTable) {
  // Each case pairs a form with its refusal text. A port of "0" is refused like a missing one, and
  // the last URL, which has no scheme and no rule fields, is refused as invalid.
  const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cases[] = {
      {{{"url", "http://x/"}}, "Port Empty"},
      {{{"port", "0"}, {"url", "http://x/"}}, "Port Empty"},
      {{{"port", "10000"}}, "Url Empty"},
      {{{"port", "10000"}, {"url", "192.0.2.10/http"}}, "Url Invalid"},
  };
  for (const auto& [form, msg] : cases) {
    // The whole body is compared, so key order and the empty data object are checked as well as
    // the message.
    EXPECT_EQ(TestUse(Post(form)).body, R"({"code":-1,"data":{},"msg":")" + msg + R"("})");
  }
}

TEST(TestUseTest, RuleMatchAnswers502WithoutTraffic) {
  // 192.0.2.0/24 is never routed: a connection attempt would fail, not match.
  const auto res = TestUse(Post({{"port", "10000"}, {"url", "192.0.2.10/ads"}, {"action_type", "URL"}, {"value", "ads"}}));
  // With action_type URL and value "ads" matching the path, the handler answers from the rule and
  // never dials the target.
  const auto v = boost::json::parse(res.body).as_object();
  EXPECT_EQ(v.at("code").as_int64(), 0);
  EXPECT_EQ(v.at("msg").as_string(), "success");
  const auto& data = v.at("data").as_object();
  EXPECT_EQ(data.at("body").as_string(), "Rules match");
  // A rule match does no timed fetch, so time is 0.
  EXPECT_EQ(data.at("time").as_int64(), 0);
  // Serializing the first headers group lets the checks search it for text without depending on
  // its inner shape.
  const std::string general = boost::json::serialize(data.at("headers").as_array()[0]);
  EXPECT_NE(general.find("Status Code: 502"), std::string::npos) << general;
  EXPECT_NE(general.find("Request URL: http://192.0.2.10/ads"), std::string::npos) << general;
}

// A one-connection-at-a-time HTTP proxy on loopback standing for a proxy
// port: it records each request line and answers like the engine would after
// its upstream reached the target. http://.../redirect answers 302 to
// /final, which answers 200 with a body; a CONNECT is refused with the
// engine's 401 text (bare line feeds).
class FakePort {
 public:
  // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back. A
  // thread then serves connections one at a time.
  FakePort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      // Four connections cover the redirect test's two requests. Once the destructor shuts the
      // socket down, accept fails and the loop returns early.
      for (int served = 0; served < 4; ++served) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        // One read is taken as the whole request; the requests sent here are a single small GET or
        // CONNECT.
        const ssize_t n = ::read(c, buf, sizeof buf);
        // A failed or empty read yields an empty string, which is recorded as an empty line.
        const std::string req(buf, n > 0 ? static_cast<size_t>(n) : 0);
        {
          std::lock_guard lock(mu_);
          // Only the request line up to the first CRLF is kept, since that is all lines() is
          // compared against.
          lines_.push_back(req.substr(0, req.find("\r\n")));
        }
        std::string res;
        if (req.starts_with("CONNECT ")) {
          res = "HTTP/1.1 401 Unauthorized\nContent-Type: text/plain; charset=utf-8\n"
                "WWW-Authenticate: Basic realm=\"proxy\"\n\nerrorMsg: Domain blacklist";
        } else if (req.find("/redirect ") != std::string::npos) {
          res = "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n";
        } else {
          res = "HTTP/1.1 200 OK\r\nServer: tiny\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
        }
        [[maybe_unused]] auto w = ::write(c, res.data(), res.size());
        ::close(c);
      }
    });
  }
  // Shutting down the listening socket makes a blocked accept return, so join does not wait for
  // connections that never come.
  ~FakePort() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string port() const { return std::to_string(port_); }
  // Returns a copy taken under the lock, because the serving thread may still be appending.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Binding to port 0 and closing at once yields a port the kernel just handed out, so nothing is
// likely to be listening there.
int FreeLocalPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(TestUseTest, FetchGoesThroughThePortAndReportsTheFinalResponseOfARedirect) {
  FakePort port;
  // Nothing listens at the target: only a fetch through the port gets an answer.
  const std::string target = "http://127.0.0.1:" + std::to_string(FreeLocalPort());
  const auto res = TestUse(Post({{"port", port.port()}, {"url", target + "/redirect"}}));
  const auto v = boost::json::parse(res.body).as_object();
  ASSERT_EQ(v.at("code").as_int64(), 0) << res.body;
  // A proxy request carries the absolute URL. The 302's Location of /final is resolved against the
  // target and fetched through the port a second time.
  EXPECT_EQ(port.lines(), (std::vector<std::string>{"GET " + target + "/redirect HTTP/1.1",
                                                    "GET " + target + "/final HTTP/1.1"}));
  const auto& data = v.at("data").as_object();
  EXPECT_EQ(data.at("body").as_string(), "hello");
  const auto& groups = data.at("headers").as_array();
  const std::string general = boost::json::serialize(groups[0]);
  // The third headers group holds the final response's headers and status line.
  const std::string response = boost::json::serialize(groups[2]);
  EXPECT_NE(general.find("Status Code: 200"), std::string::npos) << general;
  EXPECT_NE(response.find("Server: tiny"), std::string::npos) << response;
  EXPECT_NE(response.find("Status: 200 OK"), std::string::npos) << response;
}

// https goes through a CONNECT; the port's refusal is the answer a browser
// would get, so it is reported as a response, not as a failed test.
TEST(TestUseTest, HttpsTunnelRefusedByThePortIsReportedAsItsAnswer) {
  FakePort port;
  // An https URL makes the handler open a tunnel with CONNECT instead of sending a GET.
  const auto res = TestUse(Post({{"port", port.port()}, {"url", "https://blocked.example/"}}));
  const auto v = boost::json::parse(res.body).as_object();
  ASSERT_EQ(v.at("code").as_int64(), 0) << res.body;
  ASSERT_EQ(port.lines().size(), 1u);
  // The default https port 443 is added to the CONNECT target.
  EXPECT_EQ(port.lines()[0], "CONNECT blocked.example:443 HTTP/1.1");
  const std::string general = boost::json::serialize(v.at("data").as_object().at("headers").as_array()[0]);
  EXPECT_NE(general.find("Status Code: 401"), std::string::npos) << general;
}

TEST(TestUseTest, APortThatDoesNotAnswerGivesTheErrorText) {
  // Nothing listens on the chosen port, so the connection to the port itself fails: code is -1 and
  // the message carries the error text.
  const auto res = TestUse(Post({{"port", std::to_string(FreeLocalPort())}, {"url", "http://127.0.0.1:1/"}}));
  const auto v = boost::json::parse(res.body).as_object();
  EXPECT_EQ(v.at("code").as_int64(), -1);
  EXPECT_FALSE(v.at("msg").as_string().empty());
}

}  // namespace
}  // namespace tansel::api

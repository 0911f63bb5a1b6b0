/*
 * Runs ManagementServer on a loopback port the system chooses, on its own thread, and talks raw
 * HTTP to it over blocking client sockets. The tests cover body and query parsing, keep-alive,
 * CORS headers, origin and host checks, 100-continue, size and syntax refusals, the per-request
 * timeout and the connection cap. A single echo route returns the decoded body form, the query and
 * the path, so each test sees exactly what a handler was given. LimitedServerTest lowers the
 * limits before the base SetUp builds the server. Separate tests read limits from environment
 * settings and check that Listen reports its failures.
 */
#include "api/server.hpp"

#include <chrono>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include "api/envelope.hpp"
#include "api_support.hpp"
#include "support/temp_home.hpp"

namespace tansel::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Keeps the first value of a repeated key, so a body of port=10001 followed by port=2 echoes port
// "10001".
boost::json::object FieldsJson(const std::vector<std::pair<std::string, std::string>>& fields) {
  boost::json::object o;
  for (const auto& [k, v] : fields) {
    if (!o.contains(k)) o[k] = v;
  }
  return o;
}

// A real server on a loopback port the system picks, serving one route that
// echoes what the handler saw.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Add("POST", "/api/echo", [](const ApiRequest& req) {
      boost::json::object data;
      data["form"] = FieldsJson(req.form);
      data["query"] = FieldsJson(req.query);
      data["path"] = req.path;
      return JsonReturn(kCodeOk, kMsgOk, data);
    });
    // The server is built from limits_ as they stand here, which is why LimitedServerTest changes
    // them before calling this SetUp.
    server_ = std::make_unique<ManagementServer>(router_, limits_);
    std::string error;
    // Port 0 lets the system pick a free port; port() then reports the bound one, which Connect
    // and Url use.
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, error)) << error;
    port_ = server_->port();
    // Run blocks while serving, so it gets its own thread; Stop in TearDown must end it, or the
    // join would wait forever.
    thread_ = std::thread([this] { server_->Run(); });
  }
  void TearDown() override {
    server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  // Each call opens a new blocking client connection on the fixture's own io_context, separate
  // from the server's thread.
  tcp::socket Connect() {
    tcp::socket s(io_);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)));
    return s;
  }

  // Sends `raw` on `s` and reads one response.
  http::response<http::string_body> Exchange(tcp::socket& s, const std::string& raw) {
    asio::write(s, asio::buffer(raw));
    http::response<http::string_body> res;
    // buffer_ persists between calls, so bytes read past one response stay for the next read; the
    // retry loop in the 503 test uses a fresh buffer for each new connection instead.
    http::read(s, buffer_, res);
    return res;
  }

  // extra_headers must end in CRLF, as the Origin lines below do, because the next header follows
  // directly.
  http::response<http::string_body> PostForm(const std::string& target, const std::string& body,
                                             const std::string& extra_headers = "") {
    auto s = Connect();
    return Exchange(s, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers +
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }

  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  asio::io_context io_;
  boost::beast::flat_buffer buffer_;
  Router router_;
  ServerLimits limits_;
  std::unique_ptr<ManagementServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(ServerTest, BodyFormIsReadAndQueryKeptApart) {
  // The query repeats port with another value: the form keeps 10001 from the body, the query keeps
  // its own 9, and the + in the body reads as a space.
  const auto res = PostForm("/api/echo?port=9&lang=de", "port=10001&name=a+b&port=2");
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(),
            R"({"code":0,"data":{"form":{"port":"10001","name":"a b"},"query":{"port":"9","lang":"de"},)"
            R"("path":"/api/echo"},"msg":"OK"})");
  // The JSON envelope goes out as text/html with a wildcard allowed origin, and these checks fix
  // that.
  EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(res["Access-Control-Allow-Origin"], "*");
}

TEST_F(ServerTest, MultipartFormFromARealClient) {
  // curl sends multipart/form-data; the empty file part f does not appear in the echoed form, and
  // without a query the query object is empty.
  const std::string out = test::RunCommand("curl -s --max-time 10 -F port=10002 -F 'name=x y' -F 'f=@/dev/null' '" +
                                           Url("/api/echo") + "'");
  EXPECT_EQ(out, R"({"code":0,"data":{"form":{"port":"10002","name":"x y"},"query":{},"path":"/api/echo"},"msg":"OK"})");
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  auto s = Connect();
  const std::string req =
      "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 3\r\n\r\na=1";
  // None of the requests asks to close, so each of the three responses keeps the connection alive.
  for (int i = 0; i < 3; ++i) {
    const auto res = Exchange(s, req);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_TRUE(res.keep_alive());
  }
  // A 404 on the same connection keeps it open as well.
  const auto nf = Exchange(s, "GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(nf.result_int(), 404);
  EXPECT_EQ(nf.body(), "404 page not found");
  // Even the 404 carries the credentials CORS header.
  EXPECT_EQ(nf["Access-Control-Allow-Credentials"], "true");
  EXPECT_EQ(Exchange(s, req).result_int(), 200);
}

TEST_F(ServerTest, OptionsIsNoContent) {
  auto s = Connect();
  // The preflight is answered 204 with no body and the allowed methods, although the route is
  // registered for POST only.
  const auto res = Exchange(s, "OPTIONS /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(res.result_int(), 204);
  EXPECT_TRUE(res.body().empty());
  EXPECT_EQ(res["Access-Control-Allow-Methods"], "POST, GET, OPTIONS, PATCH");
}

TEST_F(ServerTest, ForeignOriginAndHostAreForbidden) {
  // An Origin or a Host naming another host is refused with 403; an Origin naming the server's own
  // address and port passes.
  EXPECT_EQ(PostForm("/api/echo", "a=1", "Origin: http://evil.example\r\n").result_int(), 403);
  auto s = Connect();
  EXPECT_EQ(Exchange(s, "POST /api/echo HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 0\r\n\r\n").result_int(), 403);
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
  EXPECT_EQ(PostForm("/api/echo", "a=1", own).result_int(), 200);
}

TEST_F(ServerTest, ExpectContinueIsAnswered) {
  auto s = Connect();
  const std::string body(2000, 'x');
  // Only the head goes out first. Content-Length counts the two bytes of "v=" plus the 2000 x's,
  // which are sent only after the server's 100 Continue.
  asio::write(s, asio::buffer("POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size() + 2) + "\r\n\r\n"));
  asio::streambuf interim;
  // Nothing else has been sent yet, so the streambuf holds just the interim response when the
  // blank line arrives.
  asio::read_until(s, interim, "\r\n\r\n");
  const std::string head(asio::buffers_begin(interim.data()), asio::buffers_end(interim.data()));
  EXPECT_EQ(head, "HTTP/1.1 100 Continue\r\n\r\n");
  const auto res = Exchange(s, "v=" + body);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_NE(res.body().find(body), std::string::npos);
}

TEST_F(ServerTest, OversizedOrMalformedRequestsAreRefused) {
  auto s = Connect();
  // Only the head is sent, claiming one byte more than kBodyLimit; the declared length alone draws
  // the 413.
  const auto big = Exchange(s, "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                   std::to_string(kBodyLimit + 1) + "\r\n\r\n");
  EXPECT_EQ(big.result_int(), 413);

  auto s2 = Connect();
  // %zz is not a valid percent escape, so the target cannot be decoded and the request gets 400.
  EXPECT_EQ(Exchange(s2, "POST /api/%zz HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n").result_int(), 400);

  auto s3 = Connect();
  EXPECT_EQ(Exchange(s3, "NOT HTTP AT ALL\r\n\r\n").result_int(), 400);

  auto s4 = Connect();
  // A single header value of kHeaderLimit bytes pushes the head past the header limit, which draws
  // 431.
  EXPECT_EQ(Exchange(s4, "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(kHeaderLimit, 'a') +
                             "\r\nContent-Length: 0\r\n\r\n")
                .result_int(),
            431);
}

TEST_F(ServerTest, PercentEncodedPathFindsItsRoute) {
  // %65 is a percent-encoded e, so the decoded path matches /api/echo.
  EXPECT_EQ(PostForm("/api/%65cho", "a=1").result_int(), 200);
}

// A server with small limits, so that a test can reach them.
class LimitedServerTest : public ServerTest {
 protected:
  void SetUp() override {
    // Two connections and one second per request, small enough for the tests below to reach.
    limits_.connections = 2;
    limits_.request_time = std::chrono::seconds(1);
    ServerTest::SetUp();
  }
};

// A client trickling its head (one byte every 100 ms) is closed when the
// request's time is up, however steadily it sends.
TEST_F(LimitedServerTest, SlowRequestIsClosedAtTheLimit) {
  auto s = Connect();
  const std::string head = "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  boost::system::error_code ec;
  // At this pace the whole head would take over six seconds; staying under three below depends on
  // a write failing once the server has closed, which breaks the loop.
  for (char c : head) {
    asio::write(s, asio::buffer(&c, 1), ec);
    if (ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  char byte = 0;
  s.read_some(asio::buffer(&byte, 1), ec);  // the close, or a reset of the unread rest
  const auto waited = std::chrono::steady_clock::now() - start;
  // The read ends in an error, either end of file or a reset, and the time bound shows the close
  // came near the one-second limit rather than after the whole head.
  EXPECT_TRUE(ec);
  EXPECT_LT(waited, std::chrono::seconds(3));
}

// Past the connection limit a client is answered 503 at once; once a
// connection ends there is room again.
TEST_F(LimitedServerTest, ConnectionsPastTheLimitGetA503) {
  auto first = Connect();
  auto second = Connect();
  // The pause gives the server time to accept and count the first two connections before the third
  // arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto third = Connect();
  const auto busy = Exchange(third, "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(busy.result_int(), 503);
  // The 503 asks the client to retry after one second.
  EXPECT_EQ(busy[http::field::retry_after], "1");
  first.close();
  second.close();
  // The server notices the closes on its own thread, so the loop retries up to 50 times at 20 ms
  // intervals, about a second, until a request gets 200.
  for (int i = 0; i < 50; ++i) {
    auto s = Connect();
    boost::beast::flat_buffer fresh;
    asio::write(s, asio::buffer(std::string("POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")));
    http::response<http::string_body> res;
    http::read(s, fresh, res);
    if (res.result_int() == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "no room after the connections ended";
}

TEST(ServerLimitsTest, SettingsReplaceTheDefaults) {
  // With none of the settings present: 64 connections, kBodyLimit bytes and 30 seconds.
  const ServerLimits defaults = ServerLimitsFromSettings();
  EXPECT_EQ(defaults.connections, 64u);
  EXPECT_EQ(defaults.body_bytes, kBodyLimit);
  EXPECT_EQ(defaults.request_time, std::chrono::seconds(30));
  testing::ScopedEnv connections("TANSEL_API_MAX_CONNECTIONS", "8");
  // The body limit is given in MiB, so 1 becomes 1 << 20 bytes.
  testing::ScopedEnv body("TANSEL_API_BODY_MAX_MB", "1");
  testing::ScopedEnv time("TANSEL_API_REQUEST_TIMEOUT", "0");  // not positive: the default
  const ServerLimits set = ServerLimitsFromSettings();
  EXPECT_EQ(set.connections, 8u);
  EXPECT_EQ(set.body_bytes, 1u << 20);
  EXPECT_EQ(set.request_time, std::chrono::seconds(30));
}

TEST(ServerListen, TakenPortOrBadAddressIsReported) {
  Router router;
  ManagementServer first(router);
  std::string error;
  ASSERT_TRUE(first.Listen("127.0.0.1", 0, error)) << error;
  ManagementServer second(router);
  // Binding a port the first server already holds fails and fills error.
  EXPECT_FALSE(second.Listen("127.0.0.1", first.port(), error));
  EXPECT_FALSE(error.empty());
  // A host that does not parse as an address fails as well.
  EXPECT_FALSE(second.Listen("not-an-address", 0, error));
  // Returns instead of serving, so the process can end.
  RunManagementServer("127.0.0.1", first.port(), router);
}

}  // namespace
}  // namespace tansel::api

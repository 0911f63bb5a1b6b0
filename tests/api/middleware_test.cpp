#include "api/middleware.hpp"

#include <gtest/gtest.h>

#include "api/envelope.hpp"
#include "api_support.hpp"

namespace tansel::api {
namespace {

using test::HeaderOf;

void ExpectCrossOriginHeaders(const ApiResponse& res) {
  EXPECT_EQ(HeaderOf(res, "Access-Control-Allow-Origin"), "*");
  // The list is compared byte for byte, including the spaces after some of the commas.
  EXPECT_EQ(HeaderOf(res, "Access-Control-Allow-Headers"),
            "Content-Type,AccessToken,X-CSRF-Token, Authorization, Token,Auth_name,Language,Oem,Origin,Platform,"
            "Referer,Sec-Ch-Ua,Sec-Ch-Ua-Mobile,Sec-Ch-Ua-Platform,Sec-Fetch-Dest,Sec-Fetch-Mode,Sec-Fetch-Site,"
            "Session_id,Sign,Timestamp,Uid,Union_id,User-Agent,Version");
  EXPECT_EQ(HeaderOf(res, "Access-Control-Allow-Methods"), "POST, GET, OPTIONS, PATCH");
  EXPECT_EQ(HeaderOf(res, "Access-Control-Expose-Headers"),
            "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, Content-Type");
  EXPECT_EQ(HeaderOf(res, "Access-Control-Allow-Credentials"), "true");
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Add("POST", "/api/x", [this](const ApiRequest&) {
      ++calls_;
      return JsonReturn(kCodeOk, kMsgOk);
    });
    // Throws so that the 500 path can be checked.
    router_.Add("GET", "/boom", [](const ApiRequest&) -> ApiResponse { throw std::runtime_error("boom"); });
  }
  // target is set equal to path, so these requests carry no query string.
  ApiRequest Request(std::string method, std::string path, test::Fields headers = {}) {
    ApiRequest req;
    req.method = std::move(method);
    req.path = std::move(path);
    req.target = req.path;
    req.headers = std::move(headers);
    return req;
  }
  Router router_;
  int calls_ = 0;
  // Port 9966 and this LAN address make up the server's own identity for the Origin and Host
  // checks.
  const ServerIdentity self_{9966, "192.168.1.20"};
};

TEST_F(DispatchTest, RouteAnswersWithCrossOriginHeaders) {
  const ApiResponse res = Dispatch(router_, Request("POST", "/api/x", {{"Host", "127.0.0.1:9966"}}), self_);
  EXPECT_EQ(res.body, R"({"code":0,"data":{},"msg":"OK"})");
  EXPECT_EQ(calls_, 1);
  ExpectCrossOriginHeaders(res);
}

TEST_F(DispatchTest, UnknownPathOrMethodIsNotFound) {
  // A trailing slash is a different path, and HEAD is not served by a GET or POST route.
  for (const auto& [method, path] : {std::pair{"GET", "/api/x"}, {"POST", "/api/y"}, {"POST", "/api/x/"},
                                     {"HEAD", "/api/x"}}) {
    const ApiResponse res = Dispatch(router_, Request(method, path), self_);
    EXPECT_EQ(res.status, 404) << method << " " << path;
    EXPECT_EQ(res.body, "404 page not found");
    EXPECT_EQ(HeaderOf(res, "Content-Type"), "text/plain");
    ExpectCrossOriginHeaders(res);
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(DispatchTest, OptionsIsAnsweredWithoutAHandler) {
  // OPTIONS gets 204 even for a path with no route.
  for (const char* path : {"/api/x", "/nowhere"}) {
    const ApiResponse res = Dispatch(router_, Request("OPTIONS", path), self_);
    EXPECT_EQ(res.status, 204);
    EXPECT_TRUE(res.body.empty());
    ExpectCrossOriginHeaders(res);
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(DispatchTest, ForeignOriginOrHostIsRefusedBeforeTheHandler) {
  // The lowercase "origin" shows header names match in any case. The last entry has a good Host
  // but an Origin on another port, and it is refused all the same.
  const test::Fields refused[] = {
      {{"Origin", "http://evil.example"}},
      {{"origin", "null"}},
      {{"Host", "rebound.example:9966"}},
      {{"Host", "127.0.0.1:9966"}, {"Origin", "http://localhost:9967"}},
  };
  for (const auto& headers : refused) {
    // Preflight OPTIONS requests from these sources are refused too, not answered with 204.
    for (const char* method : {"POST", "OPTIONS"}) {
      const ApiResponse res = Dispatch(router_, Request(method, "/api/x", headers), self_);
      EXPECT_EQ(res.status, 403) << headers.front().second;
      ExpectCrossOriginHeaders(res);
    }
  }
  EXPECT_EQ(calls_, 0);

  // The server's own pages and clients that send no Origin (scripts, curl) pass.
  for (const auto& headers : {test::Fields{{"Host", "localhost:9966"}, {"Origin", "http://localhost:9966"}},
                              test::Fields{{"Host", "192.168.1.20:9966"}, {"Origin", "http://192.168.1.20:9966"}},
                              test::Fields{{"Host", "127.0.0.1:9966"}}, test::Fields{}}) {
    EXPECT_EQ(Dispatch(router_, Request("POST", "/api/x", headers), self_).status, 200);
  }
  // The four accepted requests above are the only handler runs.
  EXPECT_EQ(calls_, 4);
}

TEST_F(DispatchTest, ThrowingHandlerIsAnErrorAnswer) {
  const ApiResponse res = Dispatch(router_, Request("GET", "/boom"), self_);
  EXPECT_EQ(res.status, 500);
  ExpectCrossOriginHeaders(res);
}

}  // namespace
}  // namespace tansel::api

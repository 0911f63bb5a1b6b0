#include "net/http_rewrite.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tansel::net {
namespace {

struct RewriteCase {
  const char* name;
  std::string head;
  std::string get;      // SetHttpGet's Buf; empty when no rewrite
  std::string post;     // SetHttpPOST's
  std::string options;  // SetHttpOPTIONS's
};

class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, CutsSchemeAndAuthority) {
  const auto& c = GetParam();
  const auto check = [](const RewriteResult& r, const std::string& expected) {
    EXPECT_EQ(r.ret, !expected.empty());
    EXPECT_EQ(r.Buf, expected);
  };
  check(SetHttpGet(c.head), c.get);
  check(SetHttpPOST(c.head), c.post);
  check(SetHttpOPTIONS(c.head), c.options);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, RewriteTest,
    ::testing::Values(
        RewriteCase{"Get", "GET http://192.0.2.1/x?y=1 HTTP/1.1\r\nA: b\r\n\r\n", "GET /x?y=1 HTTP/1.1\r\nA: b\r\n\r\n",
                    "", ""},
        RewriteCase{"LowerPostKeepsCase", "post http://192.0.2.1/form HTTP/1.1\r\n\r\nk=v", "",
                    "post /form HTTP/1.1\r\n\r\nk=v", ""},
        RewriteCase{"Options", "OPTIONS http://192.0.2.1/ HTTP/1.1\r\n\r\n", "", "", "OPTIONS / HTTP/1.1\r\n\r\n"},
        RewriteCase{"MixedCaseMethodAndScheme", "gEt HtTp://a.example/p HTTP/1.1\r\n", "gEt /p HTTP/1.1\r\n", "",
                    ""},
        RewriteCase{"OriginFormUnchanged", "GET /x HTTP/1.1\r\nHost: a\r\n\r\n", "", "", ""},
        RewriteCase{"HeadUnchanged", "HEAD http://192.0.2.1/x HTTP/1.1\r\n\r\n", "", "", ""},
        RewriteCase{"NoPathUnchanged", "GET http://192.0.2.1 HTTP/1.1\r\nReferer: http://a/b/c\r\n\r\n", "", "",
                    ""},
        RewriteCase{"HttpsSchemeUnchanged", "GET https://a.example/x HTTP/1.1\r\n\r\n", "", "", ""},
        RewriteCase{"NoSpaceAfterMethod", "GET\thttp://a.example/x HTTP/1.1\r\n\r\n", "", "", ""},
        RewriteCase{"NineBytes", "GET http:", "", "", ""},
        RewriteCase{"TenBytesEndingBeforeSecondSlash", "GET http:/", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ForwardCase {
  const char* name;
  std::string head;
  std::string forwarded;
};

class ForwardHeadTest : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardHeadTest, MakesTheConnectionSingleUse) { EXPECT_EQ(ForwardHead(GetParam().head), GetParam().forwarded); }

INSTANTIATE_TEST_SUITE_P(
    Heads, ForwardHeadTest,
    ::testing::Values(
        ForwardCase{"AbsoluteGet",
                    "GET http://192.0.2.1/x HTTP/1.1\r\nHost: 192.0.2.1\r\nProxy-Connection: Keep-Alive\r\n"
                    "Accept: */*\r\n\r\n",
                    "GET /x HTTP/1.1\r\nConnection: close\r\nHost: 192.0.2.1\r\nAccept: */*\r\n\r\n"},
        ForwardCase{"HopByHopAndCredentialsDroppedAnyCase",
                    "POST http://a.example/f HTTP/1.1\r\nconnection: keep-alive\r\nKEEP-ALIVE: 5\r\n"
                    "Proxy-Authorization: Basic dTpw\r\nConnection : x\r\nAuthorization: Basic eDp5\r\n"
                    "Content-Length: 3\r\n\r\nk=v",
                    "POST /f HTTP/1.1\r\nConnection: close\r\nAuthorization: Basic eDp5\r\nContent-Length: 3\r\n\r\n"
                    "k=v"},
        ForwardCase{"BodyLinesLeftAlone", "POST /f HTTP/1.1\r\nHost: a\r\n\r\nConnection: keep-alive\r\n",
                    "POST /f HTTP/1.1\r\nConnection: close\r\nHost: a\r\n\r\nConnection: keep-alive\r\n"},
        ForwardCase{"OtherMethodsKeepTheirTarget", "HEAD http://a.example/x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                    "HEAD http://a.example/x HTTP/1.0\r\nConnection: close\r\n\r\n"},
        ForwardCase{"BareLineFeeds", "GET http://a/x HTTP/1.1\nConnection: keep-alive\nHost: a\n\n",
                    "GET /x HTTP/1.1\nConnection: close\nHost: a\n\n"},
        ForwardCase{"HeadCutInsideAHeaderLine", "GET http://a/x HTTP/1.1\r\nHost: a\r\nConnect",
                    "GET /x HTTP/1.1\r\nConnection: close\r\nHost: a\r\nConnect"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tansel::net

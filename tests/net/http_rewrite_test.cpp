/*
 * Checks three functions that rewrite heads. ToOriginForm cuts the scheme and authority from an
 * absolute request target, leaving path and query. ForwardHead does that too, puts Connection:
 * close after the request line and drops hop-by-hop and proxy lines. ClientAnswerHead gives an
 * answer head the same close line and drops its connection lines.
 */
#include "net/http_rewrite.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tansel::net {
namespace {

// An empty rewritten means ToOriginForm must report no rewrite and leave Buf empty.
struct RewriteCase {
  const char* name;
  std::string head;
  std::string rewritten;  // empty when no rewrite
};

class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

// ret must be true exactly when a rewrite is expected, so a target left alone yields false and an
// empty Buf.
TEST_P(RewriteTest, CutsSchemeAndAuthorityOfAbsoluteTargets) {
  const auto& c = GetParam();
  const RewriteResult r = ToOriginForm(c.head);
  EXPECT_EQ(r.ret, !c.rewritten.empty());
  EXPECT_EQ(r.Buf, c.rewritten);
}

// Method case is kept, and the scheme matches in any case, http or https. Ports and bracketed IPv6
// hosts go with the authority, and tabs stay as separators. A missing path becomes /, also before
// a query, and only the request line changes. Origin-form, asterisk, CONNECT, a missing target and
// a head ending inside the scheme get no rewrite.
INSTANTIATE_TEST_SUITE_P(
    Heads, RewriteTest,
    ::testing::Values(
        RewriteCase{"Get", "GET http://192.0.2.1/x?y=1 HTTP/1.1\r\nA: b\r\n\r\n", "GET /x?y=1 HTTP/1.1\r\nA: b\r\n\r\n"},
        RewriteCase{"LowerPostKeepsCase", "post http://192.0.2.1/form HTTP/1.1\r\n\r\nk=v",
                    "post /form HTTP/1.1\r\n\r\nk=v"},
        RewriteCase{"Options", "OPTIONS http://192.0.2.1/ HTTP/1.1\r\n\r\n", "OPTIONS / HTTP/1.1\r\n\r\n"},
        RewriteCase{"MixedCaseMethodAndScheme", "gEt HtTp://a.example/p HTTP/1.1\r\n", "gEt /p HTTP/1.1\r\n"},
        // Every method but CONNECT.
        RewriteCase{"Head", "HEAD http://192.0.2.1/x HTTP/1.1\r\n\r\n", "HEAD /x HTTP/1.1\r\n\r\n"},
        RewriteCase{"Put", "PUT http://a.example:81/r/1 HTTP/1.1\r\n\r\n", "PUT /r/1 HTTP/1.1\r\n\r\n"},
        RewriteCase{"Delete", "DELETE http://a.example/r/1 HTTP/1.1\r\n", "DELETE /r/1 HTTP/1.1\r\n"},
        RewriteCase{"Patch", "PATCH http://[::1]:8080/r HTTP/1.1\r\n", "PATCH /r HTTP/1.1\r\n"},
        RewriteCase{"TabsAroundTarget", "TRACE\thttp://a.example/x\tHTTP/1.1\r\n", "TRACE\t/x\tHTTP/1.1\r\n"},
        RewriteCase{"NoPathBecomesSlash", "GET http://192.0.2.1 HTTP/1.1\r\nReferer: http://a/b/c\r\n\r\n",
                    "GET / HTTP/1.1\r\nReferer: http://a/b/c\r\n\r\n"},
        RewriteCase{"QueryWithoutPath", "GET http://a.example?u=/b HTTP/1.1\r\n", "GET /?u=/b HTTP/1.1\r\n"},
        RewriteCase{"HttpsScheme", "GET https://a.example/x HTTP/1.1\r\n\r\n", "GET /x HTTP/1.1\r\n\r\n"},
        // Origin-form targets pass unchanged, whatever URL they carry.
        RewriteCase{"OriginFormUnchanged", "GET /x HTTP/1.1\r\nHost: a\r\n\r\n", ""},
        RewriteCase{"OriginFormCarryingAUrl", "GET /r?u=http://a/b/c HTTP/1.1\r\nHost: h\r\n\r\n", ""},
        RewriteCase{"AsteriskForm", "OPTIONS * HTTP/1.1\r\n", ""},
        RewriteCase{"ConnectUntouched", "CONNECT http://a.example/ HTTP/1.1\r\n", ""},
        RewriteCase{"NoTarget", "GET\r\n\r\n", ""},
        RewriteCase{"HeadEndingInsideTheScheme", "GET http:/", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// forwarded is the whole head ForwardHead must return, body bytes included.
struct ForwardCase {
  const char* name;
  std::string head;
  std::string forwarded;
};

class ForwardHeadTest : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardHeadTest, MakesTheConnectionSingleUse) { EXPECT_EQ(ForwardHead(GetParam().head), GetParam().forwarded); }

// Header names match in any case, even with a space before the colon. Connection, Keep-Alive,
// Proxy-Connection and Proxy-Authorization lines go, while Authorization stays. Lines after the
// blank line are body and are kept. An origin-form head still gets the close line, bare LF endings
// are copied, and an unfinished last line stays as it is.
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
        ForwardCase{"OtherMethodsToo", "HEAD http://a.example/x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                    "HEAD /x HTTP/1.0\r\nConnection: close\r\n\r\n"},
        ForwardCase{"ProxyLinesDroppedWhereverTheyStand",
                    "GET http://a/x HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(3000, 'p') +
                        "\r\nProxy-Authorization: Basic dTpw\r\nProxy-Connection: keep-alive\r\n\r\n",
                    "GET /x HTTP/1.1\r\nConnection: close\r\nHost: a\r\nX-Pad: " + std::string(3000, 'p') +
                        "\r\n\r\n"},
        ForwardCase{"BareLineFeeds", "GET http://a/x HTTP/1.1\nConnection: keep-alive\nHost: a\n\n",
                    "GET /x HTTP/1.1\nConnection: close\nHost: a\n\n"},
        ForwardCase{"HeadCutInsideAHeaderLine", "GET http://a/x HTTP/1.1\r\nHost: a\r\nConnect",
                    "GET /x HTTP/1.1\r\nConnection: close\r\nHost: a\r\nConnect"}),
    [](const auto& info) { return std::string(info.param.name); });

// Connection, Keep-Alive and Proxy-Connection lines leave the answer head. The close line follows
// the status line with that line's own ending, even when no header follows.
TEST(ClientAnswerHeadTest, TellsTheClientTheConnectionEnds) {
  EXPECT_EQ(ClientAnswerHead("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n"
                             "Proxy-Connection: keep-alive\r\nContent-Length: 2\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(ClientAnswerHead("HTTP/1.0 404 Not Found\n\n"), "HTTP/1.0 404 Not Found\nConnection: close\n\n");
}

}  // namespace
}  // namespace tansel::net

/*
 * Checks ResponseTracker, which takes an origin's answer in pieces through Feed, appends what the
 * client should get to an output string, and keeps capped copies of the answer's head and body.
 * The client's copy gains a Connection: close line after the final status line and loses the
 * origin's own Connection line. It also stops at the answer's end. The table test replays each
 * answer as two reads split at every offset.
 */
#include "net/http_response.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tansel::net {
namespace {

// One answer: origin holds the origin's bytes, client the expected output, and head and body the
// expected captures. An answer that is not HTTP, or whose head never ends, leaves everything in
// head.
struct AnswerCase {
  const char* name;
  bool head_request;
  std::string origin;    // what the origin sends (more after the answer's end is dropped)
  std::string client;    // what the client receives
  bool complete;         // the answer's end is known before the origin closes
  std::string head;      // the captured head
  std::string body;      // the captured body
};

class ResponseTrackerTest : public ::testing::TestWithParam<AnswerCase> {};

// Complete is read before Finish, which stands for the origin closing, so it shows whether the
// bytes alone fixed the end.
std::string PassThrough(ResponseTracker& t, std::string_view a, std::string_view b, bool& complete_before_close) {
  std::string out;
  t.Feed(a, out);
  t.Feed(b, out);
  complete_before_close = t.Complete();
  t.Finish(out);
  return out;
}

// However the origin's answer is split into reads, the client gets the same
// bytes and the end is found at the same place.
TEST_P(ResponseTrackerTest, SameAtEverySplit) {
  const auto& c = GetParam();
  // Cuts run from 0 to the full size inclusive, so an empty first read and an empty second read
  // are both tried.
  for (std::size_t cut = 0; cut <= c.origin.size(); ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    ResponseTracker t(c.head_request);
    bool complete = false;
    EXPECT_EQ(PassThrough(t, std::string_view(c.origin).substr(0, cut), std::string_view(c.origin).substr(cut), complete),
              c.client);
    EXPECT_EQ(complete, c.complete);
    EXPECT_EQ(t.CapturedHead(), c.head);
    EXPECT_EQ(t.CapturedBody(), c.body);
  }
}

const std::string kClose = "Connection: close\r\n";

// Cases cover a second answer after Content-Length 5, chunks with an extension, hex size A (10
// bytes) and a trailer, and a 100 Continue passed unchanged before the final answer. They also
// cover HEAD and 204 answers that end at the head, a bare-LF answer that ends only at the close,
// and bytes that are not HTTP or a cut head, which pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Answers, ResponseTrackerTest,
    ::testing::Values(
        AnswerCase{"ContentLengthThenNextAnswerDropped", false,
                   "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\n",
                   "HTTP/1.1 200 OK\r\n" + kClose + "Content-Length: 5\r\n\r\nhello", true,
                   "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\n", "hello"},
        AnswerCase{"Chunked", false,
                   "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\nA\r\n0123456789\r\n"
                   "0\r\nX-T: 1\r\n\r\nleftover",
                   "HTTP/1.1 404 Not Found\r\n" + kClose +
                       "Transfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
                   true, "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n",
                   "3;x=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n"},
        AnswerCase{"InterimAnswerPassesFirst", false,
                   "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
                   "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n" + kClose + "Content-Length: 0\r\n\r\n",
                   true, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", ""},
        AnswerCase{"HeadRequestHasNoBody", true, "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n",
                   "HTTP/1.1 200 OK\r\n" + kClose + "Content-Length: 99\r\n\r\n", true,
                   "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", ""},
        AnswerCase{"NoContent", false, "HTTP/1.1 204 No Content\r\n\r\n",
                   "HTTP/1.1 204 No Content\r\n" + kClose + "\r\n", true, "HTTP/1.1 204 No Content\r\n\r\n", ""},
        AnswerCase{"UntilClose", false, "HTTP/1.0 200 OK\nServer: t\n\nall of it",
                   "HTTP/1.0 200 OK\nConnection: close\nServer: t\n\nall of it", false,
                   "HTTP/1.0 200 OK\nServer: t\n\n", "all of it"},
        AnswerCase{"NotHttpPassesUnchanged", false, "garbage\r\n\r\nmore", "garbage\r\n\r\nmore", false,
                   "garbage\r\n\r\nmore", ""},
        AnswerCase{"HeadCutByTheClose", false, "HTTP/1.1 200 OK\r\nServ", "HTTP/1.1 200 OK\r\nServ", false,
                   "HTTP/1.1 200 OK\r\nServ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The 100000-byte body comes in 1460-byte slices with no Finish, so Complete must come from
// Content-Length alone. Every byte reaches out, but the body capture keeps only its first
// kCapturedBodySize bytes.
TEST(ResponseTrackerTest, CapturesTheHeadAndTheBodyStartOfALongAnswer) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  const std::string body(100000, 'b');
  ResponseTracker t;
  std::string out;
  for (std::size_t at = 0; at < head.size() + body.size(); at += 1460) {
    const std::string all = head + body;
    t.Feed(std::string_view(all).substr(at, 1460), out);
  }
  EXPECT_TRUE(t.Complete());
  EXPECT_EQ(out.size(), head.size() + kClose.size() + body.size());
  EXPECT_EQ(t.CapturedHead(), head);
  EXPECT_EQ(t.CapturedBody(), std::string(kCapturedBodySize, 'b'));
}

// The 20000-byte header pushes the head past kCapturedHeadSize: the capture is cut and HeadWhole
// is false, yet the end is still found after the one body byte.
TEST(ResponseTrackerTest, LongHeadIsCappedInTheCapture) {
  const std::string head = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(20000, 'p') + "\r\nContent-Length: 1\r\n\r\n";
  ResponseTracker t;
  std::string out;
  t.Feed(head + "x", out);
  EXPECT_TRUE(t.Complete());
  EXPECT_EQ(t.CapturedHead(), head.substr(0, kCapturedHeadSize));
  EXPECT_FALSE(t.HeadWhole());
}

}  // namespace
}  // namespace tansel::net

#pragma once
// An origin's answer to a plain HTTP request followed as it passes to the
// client: the head is held until it is whole and then goes out with
// "Connection: close" (so the client does not send another request on the
// connection), the body is passed on as it comes, and the end of the first
// final answer is known from its framing (Content-Length, chunked, or the
// origin's close). A pure state machine over the bytes; the relay does the
// reading and writing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tansel::net {

// The answer head the usage log keeps, and the body bytes it shows.
inline constexpr std::size_t kCapturedHeadSize = 16 * 1024;
inline constexpr std::size_t kCapturedBodySize = 1500;

class ResponseTracker {
 public:
  // `bodiless`: the request was HEAD, so no answer carries a body whatever
  // its head says.
  explicit ResponseTracker(bool bodiless = false) : bodiless_(bodiless) {}

  // Takes the next bytes from the origin and appends to `out` what the client
  // is to receive now. Bytes after the end of the answer are dropped.
  void Feed(std::string_view bytes, std::string& out);
  // The origin has closed: a head still held goes out as it is.
  void Finish(std::string& out);

  // The first final answer has passed whole: nothing more of the connection
  // is for the origin, and nothing more comes from it.
  bool Complete() const { return state_ == State::done; }

  // The first final answer's head as the origin sent it (at most
  // kCapturedHeadSize bytes), and whether that head ended within them.
  std::string_view CapturedHead() const { return captured_head_; }
  bool HeadWhole() const { return head_whole_; }
  // The first kCapturedBodySize bytes of its body, as sent (chunk framing
  // included).
  std::string_view CapturedBody() const { return captured_body_; }

 private:
  enum class State { head, length, chunk_size, chunk_data, chunk_data_end, trailer, until_close, done };

  void TakeHead(std::string& out);
  std::size_t TakeBody(std::string_view bytes);
  void CaptureBody(std::string_view bytes);

  bool bodiless_;
  State state_ = State::head;
  std::string held_;             // head bytes not yet complete
  std::uint64_t remaining_ = 0;  // length: body bytes left; chunk_data: chunk bytes left
  std::string line_;             // chunk-size or trailer line so far
  std::string captured_head_;
  bool head_whole_ = false;
  std::string captured_body_;
};

}  // namespace tansel::net

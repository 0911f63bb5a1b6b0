#include "net/http_response.hpp"

#include <algorithm>

#include "net/http_request.hpp"
#include "net/http_rewrite.hpp"
#include "util/text.hpp"

namespace tansel::net {

namespace {

// The status code of a head beginning "HTTP/x.y NNN"; -1 when it has none.
int StatusCode(std::string_view head) {
  const auto space = head.find(' ');
  if (space == std::string_view::npos || head.size() < space + 4) return -1;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return -1;
    code = code * 10 + (head[i] - '0');
  }
  return code;
}

// The value of the first header line named `name` (any case) in a whole
// head; `found` tells an empty value from a missing line.
std::string_view HeaderValue(std::string_view head, std::string_view name, bool& found) {
  found = false;
  std::size_t pos = head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    const std::size_t start = pos + 1;
    pos = head.find('\n', start);
    const std::string_view line = head.substr(start, (pos == std::string_view::npos ? head.size() : pos) - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (util::EqualsIgnoreCase(util::Trim(line.substr(0, colon), util::kBlanks), name)) {
      found = true;
      return util::Trim(line.substr(colon + 1), util::kLineSpace);
    }
  }
  return {};
}

bool ParseLength(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char l = util::AsciiLower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// The size of a chunk-size line ("1a;ext\r\n"); false when it starts with no
// hex digit or has too many.
bool ChunkSize(std::string_view line, std::uint64_t& size) {
  size = 0;
  std::size_t digits = 0;
  for (char c : util::Trim(line, util::kBlanks)) {
    const int d = HexDigit(c);
    if (d < 0) break;
    if (++digits > 15) return false;
    size = size * 16 + static_cast<std::uint64_t>(d);
  }
  return digits > 0;
}

}  // namespace

void ResponseTracker::Feed(std::string_view bytes, std::string& out) {
  std::string rest;
  while (!bytes.empty()) {
    switch (state_) {
      case State::done:
        return;
      case State::head:
        held_.append(bytes);
        TakeHead(out);
        rest = std::move(held_);
        held_.clear();
        if (state_ == State::head) {
          held_ = std::move(rest);
          return;
        }
        bytes = rest;
        break;
      case State::until_close:
        CaptureBody(bytes);
        out.append(bytes);
        return;
      default: {
        const std::size_t n = TakeBody(bytes);
        CaptureBody(bytes.substr(0, n));
        out.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
      }
    }
  }
}

void ResponseTracker::Finish(std::string& out) {
  if (state_ != State::head || held_.empty()) return;
  if (captured_head_.empty()) captured_head_ = held_.substr(0, kCapturedHeadSize);
  out.append(held_);
  held_.clear();
  state_ = State::until_close;
}

void ResponseTracker::TakeHead(std::string& out) {
  const std::size_t length = HeadLength(held_);
  if (length == std::string_view::npos) {
    // Not an HTTP/1 answer, or a head too long to hold: passed on unchanged,
    // and the answer ends when the origin closes.
    const bool status_line = std::string_view("HTTP/").starts_with(std::string_view(held_).substr(0, 5));
    if (status_line && held_.size() <= kMaxHeadSize) return;
    if (captured_head_.empty()) captured_head_ = held_.substr(0, kCapturedHeadSize);
    out.append(held_);
    held_.clear();
    state_ = State::until_close;
    return;
  }
  const std::string_view head = std::string_view(held_).substr(0, length);
  const int status = StatusCode(head);
  if (!head.starts_with("HTTP/") || status < 0) {
    if (captured_head_.empty()) captured_head_ = held_.substr(0, kCapturedHeadSize);
    out.append(held_);
    held_.clear();
    state_ = State::until_close;
    return;
  }
  const std::string rest(std::string_view(held_).substr(length));
  if (status >= 100 && status < 200 && status != 101) {
    // An interim answer (100 Continue): the final one follows.
    out.append(head);
    held_ = rest;
    if (!held_.empty()) TakeHead(out);
    return;
  }
  captured_head_ = std::string(head.substr(0, kCapturedHeadSize));
  head_whole_ = head.size() <= kCapturedHeadSize;
  if (status == 101) {
    // Switched protocols: from here on the connection is the new protocol's.
    out.append(head);
    state_ = State::until_close;
  } else {
    out.append(ClientAnswerHead(head));
    bool has_encoding = false;
    bool has_length = false;
    const std::string encoding = util::AsciiLower(HeaderValue(head, "Transfer-Encoding", has_encoding));
    const std::string_view length_text = HeaderValue(head, "Content-Length", has_length);
    if (bodiless_ || status == 204 || status == 304) {
      state_ = State::done;
    } else if (has_encoding) {
      state_ = util::Trim(encoding, util::kBlanks).ends_with("chunked") ? State::chunk_size : State::until_close;
    } else if (has_length && ParseLength(length_text, remaining_)) {
      state_ = remaining_ > 0 ? State::length : State::done;
    } else {
      state_ = State::until_close;
    }
  }
  held_ = rest;
}

std::size_t ResponseTracker::TakeBody(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && state_ != State::done && state_ != State::until_close) {
    switch (state_) {
      case State::length:
      case State::chunk_data: {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
        i += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = state_ == State::length ? State::done : State::chunk_data_end;
        break;
      }
      case State::chunk_data_end:
        if (bytes[i++] == '\n') state_ = State::chunk_size;
        break;
      case State::chunk_size:
      case State::trailer: {
        const char c = bytes[i++];
        line_ += c;
        if (c != '\n') {
          if (line_.size() > 4096) state_ = State::until_close;  // not chunked framing after all
          break;
        }
        if (state_ == State::trailer) {
          if (line_ == "\r\n" || line_ == "\n") state_ = State::done;
        } else if (!ChunkSize(line_, remaining_)) {
          state_ = State::until_close;
        } else {
          state_ = remaining_ > 0 ? State::chunk_data : State::trailer;
        }
        line_.clear();
        break;
      }
      default:
        break;
    }
  }
  // Bytes a broken framing leaves are the answer's too: the origin's close ends it.
  if (state_ == State::until_close) return bytes.size();
  return i;
}

void ResponseTracker::CaptureBody(std::string_view bytes) {
  if (!head_whole_ && state_ == State::until_close && captured_head_.size() < kCapturedHeadSize) {
    // No head was found: the capture keeps the answer's first bytes as they came.
    captured_head_.append(bytes.substr(0, kCapturedHeadSize - captured_head_.size()));
    return;
  }
  if (!head_whole_ || captured_body_.size() >= kCapturedBodySize) return;
  captured_body_.append(bytes.substr(0, kCapturedBodySize - captured_body_.size()));
}

}  // namespace tansel::net

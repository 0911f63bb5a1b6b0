#pragma once
// An in-memory stream that fails its Nth operation, read or write, for
// driving the relay's copy loops and the SOCKS5 negotiation through every
// failure point. Reads hand out `input` (then the end of stream); writes
// collect into `output`. Every read and write first goes through the event
// loop once, so two directions over such streams interleave as they would
// over sockets.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/buffered_conn.hpp"

namespace tansel::testing {

struct FailingStream {
  std::string input;
  std::size_t consumed = 0;
  std::string output;
  int fail_at = 0;  // the operation (from 1) that fails; 0 for none
  net::error_code failure = boost::asio::error::connection_reset;
  int ops = 0;            // operations so far
  int ops_at_close = -1;  // operations before the first close; -1 while open
  bool closed = false;

  // Counts the operation; the error it ends with, if any.
  net::error_code Begin() {
    ++ops;
    if (ops == fail_at) return failure;
    if (closed) return boost::asio::error::bad_descriptor;
    return {};
  }
  net::ReadResult Take(std::span<char> out) {
    if (auto ec = Begin()) return {ec, 0};
    const std::size_t n = std::min(out.size(), input.size() - consumed);
    if (n == 0) return {boost::asio::error::eof, 0};
    std::copy_n(input.data() + consumed, n, out.data());
    consumed += n;
    return {{}, n};
  }
};

inline boost::asio::awaitable<void> Yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// The relay's stream operations.
inline net::ReadResult TryReadSome(FailingStream& s, std::span<char> out) { return s.Take(out); }
inline boost::asio::awaitable<net::ReadResult> ReadSome(FailingStream& s, std::span<char> out) {
  co_await Yield();
  co_return s.Take(out);
}
inline boost::asio::awaitable<net::error_code> SendAll(FailingStream& s, std::string_view bytes) {
  co_await Yield();
  if (auto ec = s.Begin()) co_return ec;
  s.output.append(bytes);
  co_return net::error_code{};
}
inline void CloseEnd(FailingStream& s) {
  if (!s.closed) s.ops_at_close = s.ops;
  s.closed = true;
}

// The SOCKS5 negotiation's stream operations.
inline boost::asio::awaitable<net::error_code> Send(FailingStream& s, std::string_view bytes) {
  return SendAll(s, bytes);
}
// Exactly out.size() bytes, or the error and how many came.
inline boost::asio::awaitable<net::ReadResult> Receive(FailingStream& s, std::span<char> out) {
  co_await Yield();
  if (auto ec = s.Begin()) co_return net::ReadResult{ec, 0};
  const std::size_t n = std::min(out.size(), s.input.size() - s.consumed);
  std::copy_n(s.input.data() + s.consumed, n, out.data());
  s.consumed += n;
  co_return net::ReadResult{n < out.size() ? net::error_code(boost::asio::error::eof) : net::error_code{}, n};
}

}  // namespace tansel::testing

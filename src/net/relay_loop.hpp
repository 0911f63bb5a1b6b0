#pragma once
// The relay's two copy loops over any pair of stream ends. The engine runs
// them over a client BufferedConn and an upstream tcp::socket (relay.cpp);
// tests run them over in-memory streams that fail on cue. A stream type S
// supplies, found by argument-dependent lookup or declared below:
//   ReadResult TryReadSome(S&, std::span<char>)   no waiting: would_block when nothing is there
//   awaitable<ReadResult> ReadSome(S&, std::span<char>)  (or awaitable<tuple<error_code, size_t>>)
//   awaitable<error_code> SendAll(S&, std::string_view)
//   void CloseEnd(S&)
// All calls are resolved at compile time: the copy loop is the hot path.
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "net/buffered_conn.hpp"

namespace tansel::net {

// The engine's two stream ends. Thin forwards, no coroutine frame of their
// own: the loop awaits the socket's or the connection's operation directly.
inline ReadResult TryReadSome(tcp::socket& s, std::span<char> buf) { return TryRecv(s, buf); }
inline auto ReadSome(tcp::socket& s, std::span<char> buf) {
  return s.async_read_some(boost::asio::buffer(buf.data(), buf.size()), use_nothrow);
}
boost::asio::awaitable<error_code> SendAll(tcp::socket& s, std::string_view bytes);  // relay.cpp
inline void CloseEnd(tcp::socket& s) { CloseConn(&s); }

inline ReadResult TryReadSome(BufferedConn& c, std::span<char> buf) { return c.TryRead(buf); }
inline boost::asio::awaitable<ReadResult> ReadSome(BufferedConn& c, std::span<char> buf) { return c.Read(buf); }
inline boost::asio::awaitable<error_code> SendAll(BufferedConn& c, std::string_view bytes) {
  return SendAll(c.Socket(), bytes);
}
inline void CloseEnd(BufferedConn& c) { CloseConn(&c); }

namespace relay_detail {

inline bool WouldBlock(const error_code& ec) {
  return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

// A direction whose last read filled the whole buffer most likely has more
// waiting: it reads and writes without waiting, sparing the trip through the
// event loop on every chunk of a bulk transfer. After this many chunks in a
// row it goes through the event loop once, so one busy tunnel cannot starve
// the others.
inline constexpr int kImmediateChunks = 64;

inline ReadResult AsReadResult(const ReadResult& r) { return r; }
inline ReadResult AsReadResult(const std::tuple<error_code, std::size_t>& r) {
  return {std::get<0>(r), std::get<1>(r)};
}

template <typename Dst, typename Src>
struct Ends {
  Dst& dst;
  Src& src;
  bool close;
  bool ended = false;
  error_code first;

  // Runs on the connection's strand, so the closes cannot race the other
  // direction's pending operation: they make it fail promptly instead.
  void End(const error_code& ec) {
    if (ended) return;
    ended = true;
    first = ec;
    if (close) {
      CloseEnd(src);
      CloseEnd(dst);
    }
  }
};

// One direction, `from` to `to`. Counting happens before the write, so bytes
// read and then not delivered still count for their direction.
template <typename From, typename To, typename E>
boost::asio::awaitable<void> Copy(E& ends, From& from, To& to, std::span<char> buf, std::int64_t& flow) {
  error_code err;
  try {
    int immediate = 0;
    for (;;) {
      ReadResult got;
      bool tried = false;
      if (immediate > 0) {
        --immediate;
        got = TryReadSome(from, buf);
        tried = true;
      }
      if (!tried || WouldBlock(got.ec)) {
        got = AsReadResult(co_await ReadSome(from, buf));
        immediate = kImmediateChunks;
      }
      if (got.n < buf.size()) immediate = 0;
      if (got.n > 0) {
        flow += static_cast<std::int64_t>(got.n);
        err = co_await SendAll(to, std::string_view(buf.data(), got.n));
      } else {
        err = got.ec;
      }
      if (err) break;
    }
  } catch (...) {
    err = {};
  }
  ends.End(err);
}

}  // namespace relay_detail

// Both directions at once: src -> dst through `rbuf` counted in rFlow,
// dst -> src through `wbuf` counted in wFlow. Returns the error of the
// direction that ended first; with `close`, its end closes both ends.
template <typename Dst, typename Src>
boost::asio::awaitable<error_code> RunRelay(Dst& dst, Src& src, bool close, std::span<char> rbuf,
                                            std::span<char> wbuf, std::int64_t& rFlow, std::int64_t& wFlow) {
  using namespace boost::asio::experimental::awaitable_operators;
  relay_detail::Ends<Dst, Src> ends{dst, src, close, false, {}};
  co_await (relay_detail::Copy(ends, src, dst, rbuf, rFlow) && relay_detail::Copy(ends, dst, src, wbuf, wFlow));
  co_return ends.first;
}

}  // namespace tansel::net

#include "net/relay.hpp"

#include <array>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>

namespace tansel::net {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

struct RelayEnds {
  BufferedConn& dst;
  tcp::socket& src;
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
      CloseConn(&src);
      CloseConn(&dst);
    }
  }
};

// A direction whose last read filled the whole buffer most likely has more
// waiting: it reads and writes without waiting, sparing the trip through the
// event loop on every chunk of a bulk transfer. After this many chunks in a
// row it goes through the event loop once, so one busy tunnel cannot starve
// the others.
constexpr int kImmediateChunks = 64;

bool WouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

asio::awaitable<error_code> SendAll(tcp::socket& to, std::string_view bytes) {
  error_code ec;
  const std::size_t sent = TrySend(to, bytes, ec);
  if (ec && !WouldBlock(ec)) co_return ec;
  if (sent == bytes.size()) co_return error_code{};
  auto [wec, written] = co_await asio::async_write(to, asio::buffer(bytes.substr(sent)), use_nothrow);
  (void)written;
  co_return wec;
}

// Counting happens before the write, so bytes read and then not delivered
// still count for their direction.
asio::awaitable<void> CopySrcToDst(RelayEnds& ends, std::span<char> buf, std::int64_t& flow) {
  error_code err;
  try {
    int immediate = 0;
    for (;;) {
      ReadResult got;
      bool tried = false;
      if (immediate > 0) {
        --immediate;
        got = TryRecv(ends.src, buf);
        tried = true;
      }
      if (!tried || WouldBlock(got.ec)) {
        auto [ec, n] = co_await ends.src.async_read_some(asio::buffer(buf.data(), buf.size()), use_nothrow);
        got = {ec, n};
        immediate = kImmediateChunks;
      }
      if (got.n < buf.size()) immediate = 0;
      if (got.n > 0) {
        flow += static_cast<std::int64_t>(got.n);
        err = co_await SendAll(ends.dst.Socket(), std::string_view(buf.data(), got.n));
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

asio::awaitable<void> CopyDstToSrc(RelayEnds& ends, std::span<char> buf, std::int64_t& flow) {
  error_code err;
  try {
    int immediate = 0;
    for (;;) {
      ReadResult got;
      bool tried = false;
      if (immediate > 0) {
        --immediate;
        got = ends.dst.TryRead(buf);
        tried = true;
      }
      if (!tried || WouldBlock(got.ec)) {
        got = co_await ends.dst.Read(buf);
        immediate = kImmediateChunks;
      }
      if (got.n < buf.size()) immediate = 0;
      if (got.n > 0) {
        flow += static_cast<std::int64_t>(got.n);
        err = co_await SendAll(ends.src, std::string_view(buf.data(), got.n));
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

asio::awaitable<error_code> Run(BufferedConn& dst, tcp::socket& src, bool close, std::span<char> rbuf,
                                std::span<char> wbuf, std::int64_t& rFlow, std::int64_t& wFlow) {
  RelayEnds ends{dst, src, close, false, {}};
  co_await (CopySrcToDst(ends, rbuf, rFlow) && CopyDstToSrc(ends, wbuf, wFlow));
  co_return ends.first;
}

template <typename Callback, typename... Buffers>
void Report(const Callback& fn, const error_code& ec, std::int64_t rFlow, std::int64_t wFlow,
            const Buffers&... buffers) {
  if (!fn) return;
  try {
    fn(RelayError{ec, nullptr}, rFlow, wFlow, buffers...);
  } catch (...) {
    try {
      fn(RelayError{{}, std::current_exception()}, rFlow, wFlow, buffers...);
    } catch (...) {
    }
  }
}

}  // namespace

asio::awaitable<void> ioBindV2(BufferedConn& dst, tcp::socket& src, RelayCallbackV2 fn, bool close) {
  // Not reported to anyone, so not zero-filled.
  std::array<char, kRelayBufferSize> rbuf;
  std::array<char, kRelayBufferSize> wbuf;
  std::int64_t rFlow = 0;
  std::int64_t wFlow = 0;
  const error_code ec = co_await Run(dst, src, close, rbuf, wbuf, rFlow, wFlow);
  Report(fn, ec, rFlow, wFlow);
}

asio::awaitable<void> ioBindV3(BufferedConn& dst, tcp::socket& src, RelayCallbackV3 fn, bool close) {
  // The copy buffers are what the callback receives, so a direction that
  // moved nothing reports zeros.
  std::array<char, kRelayBufferSize> rByte{};
  std::array<char, kRelayBufferSize> wByte{};
  std::int64_t rFlow = 0;
  std::int64_t wFlow = 0;
  const error_code ec = co_await Run(dst, src, close, rByte, wByte, rFlow, wFlow);
  Report(fn, ec, rFlow, wFlow, RelayBuffer(rByte), RelayBuffer(wByte));
}

asio::awaitable<void> IoBindV2(BufferedConn& dst, tcp::socket& src, RelayCallbackV2 fn) {
  co_await ioBindV2(dst, src, std::move(fn), true);
}

asio::awaitable<void> IoBindV3(BufferedConn& dst, tcp::socket& src, RelayCallbackV3 fn) {
  co_await ioBindV3(dst, src, std::move(fn), true);
}

}  // namespace tansel::net

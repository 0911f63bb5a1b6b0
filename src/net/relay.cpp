#include "net/relay.hpp"

#include <array>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "net/http_response.hpp"
#include "net/relay_loop.hpp"

namespace tansel::net {

namespace asio = boost::asio;

namespace {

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

asio::awaitable<error_code> SendAll(tcp::socket& s, std::string_view bytes) {
  error_code ec;
  const std::size_t sent = TrySend(s, bytes, ec);
  if (ec && !relay_detail::WouldBlock(ec)) co_return ec;
  if (sent == bytes.size()) co_return error_code{};
  auto [wec, written] = co_await asio::async_write(s, asio::buffer(bytes.substr(sent)), use_nothrow);
  (void)written;
  co_return wec;
}

namespace {

bool HoldsBytes(const tcp::socket&) { return false; }
bool HoldsBytes(const BufferedConn& c) { return c.Buffered() > 0; }
tcp::socket& SocketOf(tcp::socket& s) { return s; }
tcp::socket& SocketOf(BufferedConn& c) { return c.Socket(); }

// Sends all of `bytes` (which are only valid until the first wait): what the
// socket does not take at once is copied before waiting for room.
asio::awaitable<error_code> SendCopyingRest(tcp::socket& s, std::string_view bytes) {
  error_code ec;
  const std::size_t sent = TrySend(s, bytes, ec);
  if (ec && !relay_detail::WouldBlock(ec)) co_return ec;
  if (sent == bytes.size()) co_return error_code{};
  const std::string rest(bytes.substr(sent));
  auto [wec, written] = co_await asio::async_write(s, asio::buffer(rest), use_nothrow);
  (void)written;
  co_return wec;
}

// One direction of a tunnel, `from` to `to`, holding no buffer of its own:
// it waits until `from` is readable, then reads (at most kRelayBufferSize
// bytes) into the thread's copy buffer and writes that out before it waits
// again. An idle tunnel, which is what most tunnels are most of the time,
// thus costs no buffer memory. As in relay_detail::Copy, a read that filled
// the buffer is followed by more reads without waiting, bytes are counted
// before they are written, and the direction that ends first ends both.
template <typename From, typename To, typename E>
asio::awaitable<void> CopyWhenReadable(E& ends, From& from, To& to, std::int64_t& flow) {
  error_code err;
  try {
    // Waiting first costs what a first read that finds nothing would cost
    // (the wait's registration instead of that read), and most tunnels
    // start with nothing to read.
    int immediate = 0;
    for (;;) {
      if (immediate == 0 && !HoldsBytes(from)) {
        auto [wec] = co_await SocketOf(from).async_wait(tcp::socket::wait_read, use_nothrow);
        if (wec) {
          err = wec;
          break;
        }
        immediate = relay_detail::kImmediateChunks;
      }
      // Used only between two waits, so one per thread serves every tunnel.
      thread_local std::array<char, kRelayBufferSize> copy_buffer;
      const ReadResult got = TryReadSome(from, std::span<char>(copy_buffer));
      if (relay_detail::WouldBlock(got.ec)) {
        immediate = 0;
        continue;
      }
      immediate = got.n < copy_buffer.size() ? 0 : immediate - 1;
      if (got.n > 0) {
        flow += static_cast<std::int64_t>(got.n);
        err = co_await SendCopyingRest(SocketOf(to), std::string_view(copy_buffer.data(), got.n));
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

}  // namespace

asio::awaitable<void> IoBindV2(BufferedConn& dst, tcp::socket& src, RelayCallbackV2 fn, bool close) {
  using namespace asio::experimental::awaitable_operators;
  relay_detail::Ends<BufferedConn, tcp::socket> ends{dst, src, close, false, {}};
  std::int64_t rFlow = 0;
  std::int64_t wFlow = 0;
  co_await (CopyWhenReadable(ends, src, dst, rFlow) && CopyWhenReadable(ends, dst, src, wFlow));
  Report(fn, ends.first, rFlow, wFlow);
}

asio::awaitable<void> IoBindV3(BufferedConn& dst, tcp::socket& src, RelayCallbackV3 fn, bool close) {
  // The copy buffers are what the callback receives, so a direction that
  // moved nothing reports zeros.
  std::array<char, kRelayBufferSize> rByte{};
  std::array<char, kRelayBufferSize> wByte{};
  std::int64_t rFlow = 0;
  std::int64_t wFlow = 0;
  const error_code ec = co_await RunRelay(dst, src, close, rByte, wByte, rFlow, wFlow);
  Report(fn, ec, rFlow, wFlow, RelayBuffer(rByte), RelayBuffer(wByte));
}

namespace {

// The tunnel's two ends (the client the destination, the origin the source),
// plus the wait for the client's close after a complete answer, which ends
// with them.
struct HttpEnds : relay_detail::Ends<BufferedConn, tcp::socket> {
  boost::asio::steady_timer linger;

  BufferedConn& client() { return dst; }
  tcp::socket& origin() { return src; }

  void End(const error_code& ec) {
    if (ended) return;
    Ends::End(ec);
    linger.cancel();
  }
};

// Origin to client, through the tracker.
asio::awaitable<void> AnswerToClient(HttpEnds& ends, ResponseTracker& answer, std::int64_t& flow) {
  std::array<char, 16 * 1024> buf;
  std::string out;
  error_code err;
  for (;;) {
    auto [ec, n] = co_await ends.origin().async_read_some(asio::buffer(buf), use_nothrow);
    out.clear();
    if (n > 0) {
      flow += static_cast<std::int64_t>(n);
      answer.Feed(std::string_view(buf.data(), n), out);
    } else {
      answer.Finish(out);
    }
    if (!out.empty() && !ends.ended) {
      if (auto wec = co_await SendAll(ends.client().Socket(), out)) {
        err = wec;
        break;
      }
    }
    if (n == 0) {
      err = ec;
      break;
    }
    if (answer.Complete()) {
      // The whole answer is out: the origin has nothing more to say, and the
      // client, told "Connection: close", nothing more to ask.
      CloseConn(&ends.origin());
      error_code ignored;
      ends.client().Socket().shutdown(tcp::socket::shutdown_send, ignored);
      ends.linger.expires_after(kAnswerLinger);
      co_await ends.linger.async_wait(use_nothrow);
      break;
    }
  }
  ends.End(err);
}

// Client to origin, until the answer is complete; later bytes are dropped.
asio::awaitable<void> RequestToOrigin(HttpEnds& ends, const ResponseTracker& answer, std::int64_t& flow) {
  std::array<char, kRelayBufferSize> buf;
  error_code err;
  for (;;) {
    auto [ec, n] = co_await ends.client().Read(buf);
    if (n == 0) {
      err = ec;
      break;
    }
    if (answer.Complete() || ends.ended) continue;
    flow += static_cast<std::int64_t>(n);
    if ((err = co_await SendAll(ends.origin(), std::string_view(buf.data(), n)))) break;
  }
  ends.End(err);
}

}  // namespace

asio::awaitable<void> IoBindHttp(BufferedConn& client, tcp::socket& origin, ResponseTracker& answer,
                                 RelayCallbackV2 fn) {
  using namespace asio::experimental::awaitable_operators;
  HttpEnds ends{{client, origin, true}, asio::steady_timer(client.Socket().get_executor())};
  std::int64_t rFlow = 0;
  std::int64_t wFlow = 0;
  co_await (AnswerToClient(ends, answer, rFlow) && RequestToOrigin(ends, answer, wFlow));
  Report(fn, ends.first, rFlow, wFlow);
}

}  // namespace tansel::net

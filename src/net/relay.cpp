#include "net/relay.hpp"

#include <array>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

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

asio::awaitable<void> IoBindV2(BufferedConn& dst, tcp::socket& src, RelayCallbackV2 fn, bool close) {
  // Not reported to anyone, so not zero-filled.
  std::array<char, kRelayBufferSize> rbuf;
  std::array<char, kRelayBufferSize> wbuf;
  std::int64_t rFlow = 0;
  std::int64_t wFlow = 0;
  const error_code ec = co_await RunRelay(dst, src, close, rbuf, wbuf, rFlow, wFlow);
  Report(fn, ec, rFlow, wFlow);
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

}  // namespace tansel::net

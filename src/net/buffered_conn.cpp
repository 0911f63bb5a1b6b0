/*
 * Wraps a TCP socket in a read buffer of kBufferSize bytes that holds unread bytes between r_ and
 * w_. Fill compacts the buffer and reads more into it. ReadByte, UnreadByte, Peek, Next and
 * Discard let the parsers look ahead, while Read and TryRead hand out held bytes first and only
 * then read the socket directly. The buffer is freed whenever Read or TryRead find it drained, and
 * it is allocated again on demand. last_byte_ records the byte UnreadByte may put back and is
 * cleared by every call that makes putting it back invalid.
 */
#include "net/buffered_conn.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>

#include "platform/sockets.hpp"

namespace tansel::net {

namespace asio = boost::asio;

BufferedConn::BufferedConn(tcp::socket socket)
    : socket_(std::move(socket)), buf_(new char[kBufferSize]) {}

asio::awaitable<error_code> BufferedConn::Fill() {
  // Read or TryRead may have released the buffer while it was drained.
  if (!buf_) buf_.reset(new char[kBufferSize]);
  // Moves unread bytes to the front to free room at the end: with r_ 10 and w_ 30, 20 bytes move,
  // leaving r_ 0 and w_ 20.
  if (r_ > 0) {
    std::memmove(buf_.get(), buf_.get() + r_, w_ - r_);
    w_ -= r_;
    r_ = 0;
  }
  if (w_ >= kBufferSize) co_return asio::error::make_error_code(asio::error::no_buffer_space);
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf_.get() + w_, kBufferSize - w_), use_nothrow);
  w_ += n;
  // Bytes received count as success even when an error came with them. The error shows up on a
  // later call that gets no bytes.
  co_return n > 0 ? error_code{} : ec;
}

asio::awaitable<ReadResult> BufferedConn::Read(std::span<char> out) {
  if (out.empty()) co_return ReadResult{{}, 0};
  if (r_ == w_) {
    // Nothing held: read straight into the caller's span, saving a copy on
    // every relayed chunk. The drained buffer is given back meanwhile: a
    // tunnel that idles for hours should not hold it.
    r_ = w_ = 0;
    buf_.reset();
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(out.data(), out.size()), use_nothrow);
    if (n == 0) {
      last_byte_ = -1;
      co_return ReadResult{ec, 0};
    }
    last_byte_ = static_cast<std::uint8_t>(out[n - 1]);
    co_return ReadResult{{}, n};
  }
  // Held bytes, such as those Peek or ReadByte fetched, are served before the socket is read
  // again, so the byte order is kept.
  const std::size_t n = std::min(out.size(), w_ - r_);
  std::memcpy(out.data(), buf_.get() + r_, n);
  r_ += n;
  last_byte_ = static_cast<std::uint8_t>(out[n - 1]);
  co_return ReadResult{{}, n};
}

ReadResult BufferedConn::TryRead(std::span<char> out) {
  if (out.empty()) return {};
  if (r_ == w_) {
    r_ = w_ = 0;
    buf_.reset();
    ReadResult got = TryRecv(socket_, out);
    last_byte_ = got.n > 0 ? static_cast<std::uint8_t>(out[got.n - 1]) : -1;
    return got;
  }
  const std::size_t n = std::min(out.size(), w_ - r_);
  std::memcpy(out.data(), buf_.get() + r_, n);
  r_ += n;
  last_byte_ = static_cast<std::uint8_t>(out[n - 1]);
  return {{}, n};
}

asio::awaitable<ByteResult> BufferedConn::ReadByte() {
  last_byte_ = -1;
  while (r_ == w_) {
    if (auto ec = co_await Fill()) co_return ByteResult{ec, 0};
  }
  const auto b = static_cast<std::uint8_t>(buf_[r_++]);
  last_byte_ = b;
  co_return ByteResult{{}, b};
}

error_code BufferedConn::UnreadByte() {
  // Putting a byte back needs a byte-producing read just before it, and a free slot in front of
  // r_. When the buffer was drained and reset, the byte goes to index 0 and w_ becomes 1.
  if (last_byte_ < 0 || (r_ == 0 && w_ > 0)) return asio::error::make_error_code(asio::error::invalid_argument);
  if (!buf_) buf_.reset(new char[kBufferSize]);
  if (r_ > 0) {
    --r_;
  } else {
    w_ = 1;
  }
  buf_[r_] = static_cast<char>(last_byte_);
  last_byte_ = -1;
  return {};
}

asio::awaitable<ViewResult> BufferedConn::Peek(std::size_t n) {
  last_byte_ = -1;
  if (n > kBufferSize) {
    co_return ViewResult{asio::error::make_error_code(asio::error::message_size),
                         std::string_view(buf_ ? buf_.get() + r_ : nullptr, w_ - r_)};
  }
  error_code ec;
  // Keeps filling until n bytes are held or Fill fails. Example: Peek(5) with 3 held and the peer
  // closed returns a 3-byte view together with the error.
  while (w_ - r_ < n) {
    if ((ec = co_await Fill())) break;
  }
  // With n of 0 and the buffer released, no view is built over a null pointer.
  if (!buf_) co_return ViewResult{ec, {}};
  co_return ViewResult{w_ - r_ < n ? ec : error_code{}, std::string_view(buf_.get() + r_, std::min(n, w_ - r_))};
}

asio::awaitable<ViewResult> BufferedConn::Next(std::size_t max) {
  last_byte_ = -1;
  if (r_ == w_) {
    if (auto ec = co_await Fill()) co_return ViewResult{ec, {}};
  }
  const std::size_t n = std::min(max, w_ - r_);
  // The view points into buf_. The next Fill may move those bytes, and the next draining Read may
  // free them.
  std::string_view view(buf_.get() + r_, n);
  r_ += n;
  co_return ViewResult{{}, view};
}

asio::awaitable<error_code> BufferedConn::ReadFull(std::span<char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // Goes through Read, so held bytes come first. On an error the bytes already copied stay in
    // out, but their count is not returned.
    auto [ec, n] = co_await Read(out.subspan(got));
    got += n;
    if (ec) co_return ec;
  }
  co_return error_code{};
}

std::size_t BufferedConn::Discard(std::size_t n) {
  last_byte_ = -1;
  // Skips only bytes already held, never bytes still in the socket, and returns how many it
  // skipped.
  n = std::min(n, w_ - r_);
  r_ += n;
  return n;
}

asio::awaitable<error_code> BufferedConn::Write(std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), use_nothrow);
  (void)n;
  co_return ec;
}

void BufferedConn::Close() {
  error_code ignored;
  socket_.close(ignored);
}

std::string BufferedConn::LocalAddr() const {
  error_code ec;
  auto ep = socket_.local_endpoint(ec);
  return ec ? std::string() : AddrText(ep);
}

std::string BufferedConn::RemoteAddr() const {
  error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  return ec ? std::string() : AddrText(ep);
}

void CloseConn(BufferedConn* conn) {
  if (!conn) return;
  try {
    conn->Close();
  } catch (...) {
  }
}

void CloseConn(tcp::socket* socket) {
  if (!socket) return;
  try {
    error_code ignored;
    socket->close(ignored);
  } catch (...) {
  }
}

void TuneSocket(tcp::socket& socket, bool keep_alive) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (!keep_alive) return;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  platform::SetKeepAlivePeriod(socket, 30);
}

void TuneListener(tcp::acceptor& acceptor) {
  // Where accepted sockets inherit the listener's options, the listener is tuned once and
  // TuneAccepted does nothing. Otherwise each accepted socket gets TuneSocket with keep-alive.
  if (!platform::AcceptedSocketsInheritTuning()) return;
  error_code ignored;
  acceptor.set_option(tcp::no_delay(true), ignored);
  acceptor.set_option(asio::socket_base::keep_alive(true), ignored);
  platform::SetKeepAlivePeriod(acceptor, 30);
}

void TuneAccepted(tcp::socket& socket) {
  if (!platform::AcceptedSocketsInheritTuning()) TuneSocket(socket, true);
}

ReadResult TryRecv(tcp::socket& socket, std::span<char> out) {
  error_code ec;
  const std::size_t n = platform::ReceiveNow(socket, out, ec);
  return {ec, n};
}

std::size_t TrySend(tcp::socket& socket, std::string_view bytes, error_code& ec) {
  return platform::SendNow(socket, bytes, ec);
}

std::string AddrText(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  // An IPv4 peer reaching a dual-stack listener arrives as an IPv4-mapped IPv6 address. It is
  // printed as plain dotted IPv4 with ":port", while real IPv6 is bracketed before the port.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string text;
  if (address.is_v6()) {
    text = "[" + address.to_string() + "]";
  } else {
    text = address.to_string();
  }
  text += ':';
  text += std::to_string(endpoint.port());
  return text;
}

}  // namespace tansel::net

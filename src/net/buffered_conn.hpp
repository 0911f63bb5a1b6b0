#pragma once
// A client connection with a 4096-byte read-ahead buffer. The engine peeks a
// client's first bytes to tell SOCKS5 from HTTP and must not lose them: every
// later read (the handshake, the request reader, the relay) sees them first.
//
// All operations of one connection run on that connection's strand, so a close
// from one relay direction never races a read or write of the other.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace tansel::net {

using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

// Completion token of every network wait: errors come back as values, never
// as exceptions, because a peer leaving is the normal end of a connection.
inline constexpr auto use_nothrow = boost::asio::as_tuple(boost::asio::use_awaitable);

struct ReadResult {
  error_code ec;
  std::size_t n = 0;
};

struct ByteResult {
  error_code ec;
  std::uint8_t byte = 0;
};

// A view into the read-ahead buffer; valid until the next read.
struct ViewResult {
  error_code ec;
  std::string_view bytes;
};

class BufferedConn {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit BufferedConn(tcp::socket socket);
  BufferedConn(const BufferedConn&) = delete;
  BufferedConn& operator=(const BufferedConn&) = delete;

  // Copies held bytes when there are any and returns at once; otherwise one
  // read from the connection straight into `out`, and the drained read-ahead
  // buffer is released until a later read needs it again (views into it end).
  boost::asio::awaitable<ReadResult> Read(std::span<char> out);
  // Read without waiting: held bytes, else what the connection has right now
  // (would_block when it has nothing; the drained buffer is released as in
  // Read).
  ReadResult TryRead(std::span<char> out);
  // The next byte; one connection read first when nothing is held.
  boost::asio::awaitable<ByteResult> ReadByte();
  // Puts back the last byte returned by ReadByte or Read. Fails when the last
  // operation was not a read.
  error_code UnreadByte();
  // Bytes held and not yet consumed; never touches the connection.
  std::size_t Buffered() const { return w_ - r_; }
  // The next `n` bytes without consuming them, reading until they are held or
  // a read fails. More than kBufferSize fails with message_size.
  boost::asio::awaitable<ViewResult> Peek(std::size_t n);
  // Consumes and returns up to `max` held bytes; one connection read into the
  // buffer first when nothing is held.
  boost::asio::awaitable<ViewResult> Next(std::size_t max);
  // Reads exactly out.size() bytes (held bytes first).
  boost::asio::awaitable<error_code> ReadFull(std::span<char> out);
  // Drops up to `n` held bytes; returns how many were dropped.
  std::size_t Discard(std::size_t n);

  // Writes all of `bytes` (one write as far as the connection allows).
  boost::asio::awaitable<error_code> Write(std::string_view bytes);
  // Closes the connection; bytes still held are lost. Harmless when closed.
  void Close();
  bool IsOpen() const { return socket_.is_open(); }

  // "ip:port", IPv6 hosts in brackets, IPv4-mapped addresses as IPv4.
  std::string LocalAddr() const;
  std::string RemoteAddr() const;

  tcp::socket& Socket() { return socket_; }

 private:
  boost::asio::awaitable<error_code> Fill();

  tcp::socket socket_;
  std::unique_ptr<char[]> buf_;  // kBufferSize bytes, or null while drained
  std::size_t r_ = 0;  // next byte to hand out
  std::size_t w_ = 0;  // end of held bytes
  int last_byte_ = -1;  // for UnreadByte; -1 when the last operation was not a read
};

// The forced close of every early exit: never fails, may be repeated, and
// does nothing for a null pointer or a connection that is already closed.
void CloseConn(BufferedConn* conn);
void CloseConn(tcp::socket* socket);

// Settings of every accepted and dialled socket: heads written in one write
// leave at once (TCP_NODELAY); idle peers are probed every 30 s.
void TuneSocket(tcp::socket& socket, bool keep_alive);
// The same settings (with keep-alive) on a listening socket, and on a socket
// it accepted only where the system does not copy them from the listener.
void TuneListener(tcp::acceptor& acceptor);
void TuneAccepted(tcp::socket& socket);

// One receive / one send without waiting (would_block when the socket has no
// data / no room). Used where an immediate answer is likely, to spare the
// round trip through the event loop.
ReadResult TryRecv(tcp::socket& socket, std::span<char> out);
std::size_t TrySend(tcp::socket& socket, std::string_view bytes, error_code& ec);

// "ip:port" as the rest of the system names addresses.
std::string AddrText(const tcp::endpoint& endpoint);

}  // namespace tansel::net

// Linux implementation of the socket calls.
#include "platform/sockets.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/error.hpp>

namespace tansel::platform {

// Problems come back in `ec` rather than as exceptions, so the caller decides whether a failed
// option stops the listener.
void AllowRebind(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

// The idle time and the probe interval both get `seconds`: with 30, the first probe goes after 30
// s of silence and then one every 30 s. setsockopt results are not checked, so a refused value
// changes nothing and reports nothing.
void SetKeepAlivePeriod(boost::asio::ip::tcp::socket& socket, int seconds) {
  const int fd = socket.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// Linux copies these options to each accepted socket, so the acceptor overload of
// SetKeepAlivePeriod below is enough for every connection.
bool AcceptedSocketsInheritTuning() { return true; }

void SetKeepAlivePeriod(boost::asio::ip::tcp::acceptor& acceptor, int seconds) {
  const int fd = acceptor.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

std::size_t ReceiveNow(boost::asio::ip::tcp::socket& socket, std::span<char> out, boost::system::error_code& ec) {
  ec.clear();
  for (;;) {
    // MSG_DONTWAIT makes only this call non-blocking, whatever mode the socket is in. With no
    // data, errno is EAGAIN and goes into `ec` below as would_block.
    const ssize_t n = ::recv(socket.native_handle(), out.data(), out.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    // A zero-byte read is the peer's orderly shutdown, reported as eof.
    if (n == 0) {
      ec = boost::asio::error::make_error_code(boost::asio::error::eof);
      return 0;
    }
    // A signal that interrupts the call is not an error, so the read is retried.
    if (errno == EINTR) continue;
    ec = boost::system::error_code(errno, boost::system::system_category());
    return 0;
  }
}

std::size_t SendNow(boost::asio::ip::tcp::socket& socket, std::string_view bytes, boost::system::error_code& ec) {
  ec.clear();
  for (;;) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE in `ec` instead of SIGPIPE. A return of 0 with
    // `ec` clear means the socket took nothing this time.
    const ssize_t n = ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    ec = boost::system::error_code(errno, boost::system::system_category());
    return 0;
  }
}

}  // namespace tansel::platform

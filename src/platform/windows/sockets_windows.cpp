// Windows implementation of the socket calls. Winsock has no per-call
// "don't wait" flag: the socket is put in non-blocking mode once, which Asio's
// overlapped (IOCP) operations on the same socket do not depend on.
#include "platform/sockets.hpp"

#include <winsock2.h>
#include <mstcpip.h>

#include <boost/asio/buffer.hpp>

namespace tansel::platform {

namespace {

// SO_EXCLUSIVEADDRUSE as an Asio socket option.
class ExclusiveAddressUse {
 public:
  template <class Protocol>
  int level(const Protocol&) const {
    return SOL_SOCKET;
  }
  template <class Protocol>
  int name(const Protocol&) const {
    return SO_EXCLUSIVEADDRUSE;
  }
  template <class Protocol>
  const void* data(const Protocol&) const {
    return &value_;
  }
  template <class Protocol>
  std::size_t size(const Protocol&) const {
    return sizeof value_;
  }

 private:
  int value_ = 1;
};

}  // namespace

void AllowRebind(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  // A protection, not a need: where the system lacks it the bind goes on.
  acceptor.set_option(ExclusiveAddressUse(), ec);
  ec.clear();
}

void SetKeepAlivePeriod(boost::asio::ip::tcp::socket& socket, int seconds) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(seconds) * 1000;
  values.keepaliveinterval = static_cast<ULONG>(seconds) * 1000;
  DWORD returned = 0;
  ::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
}

// Whether Winsock hands the keep-alive period (SIO_KEEPALIVE_VALS) on to
// accepted sockets is not documented: each connection sets its own.
bool AcceptedSocketsInheritTuning() { return false; }

void SetKeepAlivePeriod(boost::asio::ip::tcp::acceptor& /*acceptor*/, int /*seconds*/) {}

std::size_t ReceiveNow(boost::asio::ip::tcp::socket& socket, std::span<char> out, boost::system::error_code& ec) {
  ec.clear();
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  if (ec) return 0;
  return socket.read_some(boost::asio::buffer(out.data(), out.size()), ec);
}

std::size_t SendNow(boost::asio::ip::tcp::socket& socket, std::string_view bytes, boost::system::error_code& ec) {
  ec.clear();
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  if (ec) return 0;
  const std::size_t n = socket.write_some(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec == boost::asio::error::would_block) {
    ec.clear();
    return 0;
  }
  return n;
}

}  // namespace tansel::platform

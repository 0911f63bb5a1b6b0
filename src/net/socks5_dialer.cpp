#include "net/socks5_dialer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "net/socks5.hpp"
#include "net/socks5_negotiate.hpp"

namespace tansel::net {

namespace asio = boost::asio;

bool MakeSocks5Dialer(std::string server, std::string username, std::string password, Socks5Dialer& out,
                      std::string& error) {
  std::string host;
  std::string port;
  if (!socks5::SplitHostPort(server, host, port, error)) return false;
  out.server = std::move(server);
  out.server_host = std::move(host);
  out.server_port = std::move(port);
  out.username = std::move(username);
  out.password = std::move(password);
  return true;
}

namespace {

std::string Prefix(const Socks5Dialer& d, std::string_view address) {
  std::string text = "socks connect tcp ";
  text.append(d.server).append("->").append(address).append(": ");
  return text;
}

asio::awaitable<error_code> ConnectTcp(tcp::socket& socket, const Socks5Dialer& d) {
  error_code ec;
  const auto literal = asio::ip::make_address(d.server_host, ec);
  unsigned long port = 0;
  try {
    port = std::stoul(d.server_port);
  } catch (...) {
    port = 65536;
  }
  if (!ec && port <= 65535) {
    auto [cec] = co_await socket.async_connect(tcp::endpoint(literal, static_cast<unsigned short>(port)),
                                               use_nothrow);
    co_return cec;
  }
  tcp::resolver resolver(socket.get_executor());
  auto [rec, endpoints] = co_await resolver.async_resolve(d.server_host, d.server_port, use_nothrow);
  if (rec) co_return rec;
  auto [cec, ep] = co_await asio::async_connect(socket, endpoints, use_nothrow);
  (void)ep;
  co_return cec;
}

}  // namespace

asio::awaitable<DialResult> DialSocks5(const Socks5Dialer& d, std::string_view address) {
  DialResult out(co_await asio::this_coro::executor);
  tcp::socket& s = out.socket;
  const auto fail = [&](std::string reason) {
    out.error = Prefix(d, address) + reason;
    error_code ignored;
    s.close(ignored);
  };

  std::string build_error;
  const std::string request = socks5::BuildConnectRequest(address, build_error);
  if (request.empty()) {
    fail(build_error);
    co_return out;
  }

  if (auto ec = co_await ConnectTcp(s, d)) {
    out.refused = ec == asio::error::connection_refused;
    fail("dial tcp " + d.server + ": " + ec.message());
    co_return out;
  }
  TuneSocket(s, false);

  const NegotiateResult negotiated = co_await NegotiateSocks5(s, d.username, d.password, request);
  if (!negotiated.error.empty()) {
    out.rep = negotiated.rep;
    fail(negotiated.error);
  }
  co_return out;
}

asio::awaitable<error_code> Send(tcp::socket& s, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes), use_nothrow);
  (void)n;
  co_return ec;
}

asio::awaitable<ReadResult> Receive(tcp::socket& s, std::span<char> out) {
  auto [ec, n] = co_await asio::async_read(s, asio::buffer(out.data(), out.size()), use_nothrow);
  co_return ReadResult{ec, n};
}

}  // namespace tansel::net

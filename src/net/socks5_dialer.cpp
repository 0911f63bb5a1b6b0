#include "net/socks5_dialer.hpp"

#include <array>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "net/socks5.hpp"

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

std::string ReadErrorText(const error_code& ec) {
  return ec == asio::error::eof ? std::string("unexpected EOF") : ec.message();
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

  std::array<char, 262> buf{};  // the longest reply: 4 + 1 + 255 + 2
  auto [wec, wn] = co_await asio::async_write(s, asio::buffer(socks5::kClientGreeting), use_nothrow);
  (void)wn;
  if (wec) {
    fail(wec.message());
    co_return out;
  }
  auto [mec, mn] = co_await asio::async_read(s, asio::buffer(buf.data(), 2), use_nothrow);
  (void)mn;
  if (mec) {
    fail(ReadErrorText(mec));
    co_return out;
  }
  if (static_cast<std::uint8_t>(buf[0]) != socks5::kVersion) {
    fail("unexpected protocol version " + std::to_string(static_cast<std::uint8_t>(buf[0])));
    co_return out;
  }
  switch (static_cast<std::uint8_t>(buf[1])) {
    case 0x00:
      break;
    case 0x02: {
      std::string auth_error;
      const std::string auth = socks5::BuildAuthRequest(d.username, d.password, auth_error);
      if (auth.empty()) {
        fail(auth_error);
        co_return out;
      }
      auto [aec, an] = co_await asio::async_write(s, asio::buffer(auth), use_nothrow);
      (void)an;
      if (aec) {
        fail(aec.message());
        co_return out;
      }
      auto [arec, arn] = co_await asio::async_read(s, asio::buffer(buf.data(), 2), use_nothrow);
      (void)arn;
      if (arec) {
        fail(ReadErrorText(arec));
        co_return out;
      }
      if (buf[1] != 0) {
        fail("username/password authentication failed");
        co_return out;
      }
      break;
    }
    case 0xff:
      fail("no acceptable authentication methods");
      co_return out;
    default:
      fail("unsupported authentication method " + std::to_string(static_cast<std::uint8_t>(buf[1])));
      co_return out;
  }

  auto [cwec, cwn] = co_await asio::async_write(s, asio::buffer(request), use_nothrow);
  (void)cwn;
  if (cwec) {
    fail(cwec.message());
    co_return out;
  }
  // Five bytes first (no complete reply is shorter: they tell the bound
  // address's length), then exactly the rest: never a byte of the target's
  // data. A server that closes right after a short failure reply still has
  // its code read.
  std::size_t have = 0;
  std::size_t want = 5;
  for (;;) {
    auto [rec, rn] = co_await asio::async_read(s, asio::buffer(buf.data() + have, want - have), use_nothrow);
    have += rn;
    const auto parsed = socks5::ParseConnectReply(std::string_view(buf.data(), have));
    if (parsed.status == socks5::ParseStatus::bad) {
      fail(parsed.error);
      co_return out;
    }
    if (parsed.status == socks5::ParseStatus::done && parsed.rep != socks5::kRepSucceeded) {
      out.rep = parsed.rep;
      fail(socks5::ReplyText(parsed.rep));
      co_return out;
    }
    if (rec) {
      fail(ReadErrorText(rec));
      co_return out;
    }
    if (parsed.status == socks5::ParseStatus::done) co_return out;
    want = parsed.need;
  }
}

}  // namespace tansel::net

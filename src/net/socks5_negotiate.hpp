#pragma once
// The client side of the SOCKS5 exchange on a connected stream: greeting,
// user name and password when the server asks for them, the CONNECT request
// and its reply. The dialer runs it over its tcp::socket; tests run it over
// in-memory streams that fail on cue. A stream type S supplies, found by
// argument-dependent lookup or declared below:
//   awaitable<error_code> Send(S&, std::string_view)       all of the bytes
//   awaitable<ReadResult> Receive(S&, std::span<char>)     exactly out.size() bytes, or
//                                                           the error and how many came
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>

#include "net/buffered_conn.hpp"
#include "net/socks5.hpp"

namespace tansel::net {

// The dialer's stream (socks5_dialer.cpp).
boost::asio::awaitable<error_code> Send(tcp::socket& s, std::string_view bytes);
boost::asio::awaitable<ReadResult> Receive(tcp::socket& s, std::span<char> out);

struct NegotiateResult {
  std::string error;  // empty when the tunnel stands
  int rep = -1;       // the server's failure reply code, when it sent one
};

namespace negotiate_detail {

inline std::string ReadErrorText(const error_code& ec) {
  return ec == boost::asio::error::eof ? std::string("unexpected EOF") : ec.message();
}

// The method the server chose, and the sub-negotiation when it asked for one.
// Empty when the server accepts the client.
template <typename Stream>
boost::asio::awaitable<std::string> Authenticate(Stream& s, std::string_view username, std::string_view password) {
  if (auto ec = co_await Send(s, socks5::kClientGreeting)) co_return ec.message();
  std::array<char, 2> answer{};
  if (auto got = co_await Receive(s, answer); got.ec) co_return ReadErrorText(got.ec);
  if (static_cast<std::uint8_t>(answer[0]) != socks5::kVersion) {
    co_return "unexpected protocol version " + std::to_string(static_cast<std::uint8_t>(answer[0]));
  }
  switch (static_cast<std::uint8_t>(answer[1])) {
    case 0x00:
      co_return std::string();
    case 0x02: {
      std::string auth_error;
      const std::string auth = socks5::BuildAuthRequest(username, password, auth_error);
      if (auth.empty()) co_return auth_error;
      if (auto ec = co_await Send(s, auth)) co_return ec.message();
      if (auto got = co_await Receive(s, answer); got.ec) co_return ReadErrorText(got.ec);
      if (answer[1] != 0) co_return std::string("username/password authentication failed");
      co_return std::string();
    }
    case 0xff:
      co_return std::string("no acceptable authentication methods");
    default:
      co_return "unsupported authentication method " + std::to_string(static_cast<std::uint8_t>(answer[1]));
  }
}

}  // namespace negotiate_detail

// Runs the exchange for the CONNECT `request` (socks5::BuildConnectRequest).
// Reads exactly the server's replies: never a byte of the target's data.
template <typename Stream>
boost::asio::awaitable<NegotiateResult> NegotiateSocks5(Stream& s, std::string_view username,
                                                         std::string_view password, std::string_view request) {
  NegotiateResult out;
  out.error = co_await negotiate_detail::Authenticate(s, username, password);
  if (!out.error.empty()) co_return out;
  if (auto ec = co_await Send(s, request)) {
    out.error = ec.message();
    co_return out;
  }
  // Five bytes first (no complete reply is shorter: they tell the bound
  // address's length), then exactly the rest. A server that closes right
  // after a short failure reply still has its code read.
  std::array<char, 262> buf{};  // the longest reply: 4 + 1 + 255 + 2
  std::size_t have = 0;
  std::size_t want = 5;
  for (;;) {
    const ReadResult got = co_await Receive(s, std::span<char>(buf.data() + have, want - have));
    have += got.n;
    const auto parsed = socks5::ParseConnectReply(std::string_view(buf.data(), have));
    if (parsed.status == socks5::ParseStatus::bad) {
      out.error = parsed.error;
      co_return out;
    }
    if (parsed.status == socks5::ParseStatus::done && parsed.rep != socks5::kRepSucceeded) {
      out.rep = parsed.rep;
      out.error = socks5::ReplyText(parsed.rep);
      co_return out;
    }
    if (got.ec) {
      out.error = negotiate_detail::ReadErrorText(got.ec);
      co_return out;
    }
    if (parsed.status == socks5::ParseStatus::done) co_return out;
    want = parsed.need;
  }
}

}  // namespace tansel::net

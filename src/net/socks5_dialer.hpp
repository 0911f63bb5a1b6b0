#pragma once
// The upstream SOCKS5 client dialer (RFC 1928 with RFC 1929 user name and
// password). Every proxied connection reaches its target through it.
#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/buffered_conn.hpp"

namespace tansel::net {

struct Socks5Dialer {
  std::string server;  // host:port of the upstream SOCKS5 server
  std::string server_host;
  std::string server_port;
  std::string username;
  std::string password;
};

// A dialer for `server`; false with `error` set when `server` is not host:port.
bool MakeSocks5Dialer(std::string server, std::string username, std::string password, Socks5Dialer& out,
                      std::string& error);

struct DialResult {
  explicit DialResult(const boost::asio::any_io_executor& ex) : socket(ex) {}
  tcp::socket socket;  // open and past the handshake when `error` is empty
  std::string error;   // the dialer's description of the failure
  int rep = -1;        // the upstream's failure reply code, when it sent one
  bool refused = false;  // the TCP connection to the upstream was refused
  bool ok() const { return error.empty(); }
};

inline constexpr std::chrono::seconds kDefaultUpstreamTimeout{10};

struct DialLimits {
  // The time the TCP connect may take, and again the SOCKS5 negotiation.
  std::chrono::steady_clock::duration step = kDefaultUpstreamTimeout;
  // The client the dial is for: when it closes, the dial ends at once, so an
  // upstream that never answers holds no socket after the client left.
  tcp::socket* client = nullptr;
};

// Connects to the upstream, authenticates and asks it for `address`
// (host:port), each step within `limits.step`.
boost::asio::awaitable<DialResult> DialSocks5(const Socks5Dialer& dialer, std::string_view address,
                                              DialLimits limits = {});

}  // namespace tansel::net

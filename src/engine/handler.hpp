#pragma once
// The life of one client connection on a proxy port, from its first byte to
// the close: intake, access checks, the SOCKS5 or HTTP-proxy handshake, the
// upstream dial, the relay, the port's counters and the usage-log record.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tansel::engine {

// The time a client has from its accept to send its whole request head
// (SOCKS5: the greeting, the credentials when it asked to send them, and the
// request; HTTP: the request head). One deadline: bytes trickled in do not
// extend it.
inline constexpr std::chrono::seconds kDefaultHeadTimeLimit{30};

// Serves one accepted client of `port`, SOCKS5 and HTTP proxy alike (the
// protocol is told from the first bytes). Runs on the connection's strand (the
// socket's executor); returns when the connection is over.
boost::asio::awaitable<void> handleHTTPProxy(boost::asio::ip::tcp::socket client, std::int64_t port);

// The answer a refused HTTP-proxy client receives, in one write: `status`
// (400 a head that is not HTTP, 403 the port refuses, 431 a head too large,
// 502 the upstream cannot be reached, is missing or refuses) and the body
// "errorMsg: " + reason, a complete HTTP/1.1 answer that ends the connection.
std::string RefusalText(int status, std::string_view reason);

// TANSEL_UPSTREAM_TIMEOUT (seconds; 10 when unset or not a positive number):
// the limit of the upstream connect and again of the SOCKS5 negotiation.
std::chrono::steady_clock::duration UpstreamTimeout();

// TANSEL_HEAD_TIMEOUT (seconds; kDefaultHeadTimeLimit when unset or not a
// positive number).
std::chrono::steady_clock::duration HeadTimeLimit();

}  // namespace tansel::engine

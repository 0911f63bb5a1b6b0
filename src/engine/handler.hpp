#pragma once
// The life of one client connection on a proxy port, from its first byte to
// the close: intake, access checks, the SOCKS5 or HTTP-proxy handshake, the
// upstream dial, the relay, the port's counters and the usage-log record.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tansel::engine {

// The client's first read is cut to this many bytes for sniffing and capture.
inline constexpr std::size_t kHeadSize = 2048;

// Serves one accepted client of `port`, SOCKS5 and HTTP proxy alike (the
// protocol is told from the first bytes). Runs on the connection's strand (the
// socket's executor); returns when the connection is over.
boost::asio::awaitable<void> handleHTTPProxy(boost::asio::ip::tcp::socket client, std::int64_t port);

// The text every refused HTTP-proxy client receives, in one write.
std::string RefusalText(std::string_view reason);

}  // namespace tansel::engine

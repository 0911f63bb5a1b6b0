#pragma once
// The 61 local proxy ports and their accept loops.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>

namespace tansel::engine {

inline constexpr int kFirstProxyPort = 10000;
inline constexpr int kLastProxyPort = 10060;

// Starts one `HttpToSocks5` listener task per port 10000..10060 on `io`.
void InitSocks(boost::asio::io_context& io);

// Listens on all interfaces at `port` and serves every client with
// handleHTTPProxy. Prints the listen error and ends when it cannot listen.
boost::asio::awaitable<void> HttpToSocks5(std::string listen_address, int port);

}  // namespace tansel::engine

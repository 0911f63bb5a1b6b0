#pragma once
// The 61 local proxy ports and their accept loops.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <string>

namespace tansel::engine {

inline constexpr int kFirstProxyPort = 10000;
inline constexpr int kLastProxyPort = 10060;

// How long a listener waits before it tries again when it is out of
// descriptors or at the client capacity (ClientGauge).
inline constexpr std::chrono::milliseconds kAcceptPause{100};

// Starts one `HttpToSocks5` listener task per port 10000..10060 on `io`,
// which `threads` threads run.
void InitSocks(boost::asio::io_context& io, unsigned threads);

// The port listener (whatever the name says, it accepts every client of the
// port, HTTP proxy and SOCKS5 alike): listens on all interfaces at `port` and
// serves every client with handleHTTPProxy, on a strand of its own when
// `strand_per_client`. Prints the listen error and ends when it cannot listen.
// Accepts only while Clients() has room; pauses kAcceptPause when accepting
// fails for lack of descriptors or memory, and says so once per episode.
boost::asio::awaitable<void> HttpToSocks5(std::string listen_address, int port, bool strand_per_client);

}  // namespace tansel::engine

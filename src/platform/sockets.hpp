#pragma once
// Socket settings and calls the portable socket interface does not offer.
#include <cstddef>
#include <span>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tansel::platform {

// Lets a listening socket bind its port again while earlier connections on
// it wait out TIME_WAIT, without ever sharing a port that another program
// listens on: SO_REUSEADDR on Linux; SO_EXCLUSIVEADDRUSE on Windows, where
// SO_REUSEADDR would share the port (and TIME_WAIT does not stop a bind).
// Call it between open and bind.
void AllowRebind(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// Sets how long a connection stays idle before the first keep-alive probe and
// the time between probes (keep-alive itself is switched on by the caller).
void SetKeepAlivePeriod(boost::asio::ip::tcp::socket& socket, int seconds);

// Whether a connection that accept returns carries the listening socket's
// TCP_NODELAY and keep-alive settings (Linux copies them to every accepted
// socket), so that setting them once on the listener serves all its
// connections and spares each connection its own calls.
bool AcceptedSocketsInheritTuning();
// SetKeepAlivePeriod on a listening socket, for its connections to inherit
// where AcceptedSocketsInheritTuning; nothing where they do not.
void SetKeepAlivePeriod(boost::asio::ip::tcp::acceptor& acceptor, int seconds);

// Reads what the socket holds now without waiting: the count, or 0 with `ec`
// set (eof when the peer has closed, would_block when nothing is there yet).
std::size_t ReceiveNow(boost::asio::ip::tcp::socket& socket, std::span<char> out, boost::system::error_code& ec);

// Writes what the socket takes now without waiting: the count (possibly 0),
// or 0 with `ec` set. A peer that has gone never raises a signal.
std::size_t SendNow(boost::asio::ip::tcp::socket& socket, std::string_view bytes, boost::system::error_code& ec);

}  // namespace tansel::platform

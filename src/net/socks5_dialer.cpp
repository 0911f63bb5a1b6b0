/*
 * Dials the target through an upstream SOCKS5 server. MakeSocks5Dialer splits the server address
 * once, and each DialSocks5 reuses that split. DialSocks5 builds the CONNECT request, connects
 * over TCP (directly for an IP literal, else through the resolver), then runs NegotiateSocks5 over
 * the socket using the Send and Receive defined here. A DialGuard covers both steps: its timer or
 * the client's close calls Stop, which closes the upstream so the pending await fails, and the
 * dial then asks Stopped() how to word the error.
 */
#include "net/socks5_dialer.hpp"

#include <memory>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "net/socks5.hpp"
#include "net/socks5_negotiate.hpp"

namespace tansel::net {

namespace asio = boost::asio;

// `out` is written only after the split succeeds, so a malformed server leaves it untouched.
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

// For server "proxy:1080" and address "example.org:443" this gives "socks connect tcp
// proxy:1080->example.org:443: ".
std::string Prefix(const Socks5Dialer& d, std::string_view address) {
  std::string text = "socks connect tcp ";
  text.append(d.server).append("->").append(address).append(": ");
  return text;
}

// What ends a dial early: its time limit, or its client leaving. Either
// closes the upstream socket (and cancels a name look-up), so the pending
// step fails at once. The handlers run on the socket's executor, as the dial
// does, and do nothing once the guard is gone.
class DialGuard {
 public:
  enum class Why { none, timeout, client_left };

  DialGuard(tcp::socket& upstream, tcp::resolver& resolver, tcp::socket* client)
      : state_(std::make_shared<State>(State{&upstream, &resolver, client})), timer_(upstream.get_executor()) {
    if (client) {
      // A single wait that is not armed again: once the client sends data, it is no longer
      // watched. A one-byte peek leaves that data unread for the relay. A result of 0 without
      // would_block means end of stream or an error, so the client is gone.
      client->async_wait(tcp::socket::wait_read, [state = state_](const error_code& ec) {
        if (state->done || ec) return;
        // Readable: either the client sent more (it is still there) or it closed.
        char byte = 0;
        error_code peek_ec;
        const std::size_t n = state->client->receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peek_ec);
        if (n == 0 && peek_ec != asio::error::would_block) state->Stop(Why::client_left);
      });
    }
  }
  DialGuard(const DialGuard&) = delete;
  DialGuard& operator=(const DialGuard&) = delete;
  // `done` is set first, so a handler that still runs after these cancels does nothing. The
  // handlers hold `state_` by shared_ptr, so they never touch freed state.
  ~DialGuard() {
    state_->done = true;
    timer_.cancel();
    if (state_->client) {
      error_code ignored;
      state_->client->cancel(ignored);
    }
  }

  // Re-arming replaces the earlier expiry, so the connect and the negotiation each get a full
  // `limit`. The replaced wait ends with operation_aborted, which its handler ignores.
  void Arm(std::chrono::steady_clock::duration limit) {
    timer_.expires_after(limit);
    timer_.async_wait([state = state_](const error_code& ec) {
      if (!state->done && !ec) state->Stop(Why::timeout);
    });
  }
  Why Stopped() const { return state_->why; }

 private:
  struct State {
    tcp::socket* upstream;
    tcp::resolver* resolver;
    tcp::socket* client;
    bool done = false;
    Why why = Why::none;

    // The first reason wins: a timeout right after the client left still reports the client.
    void Stop(Why reason) {
      if (why != Why::none) return;
      why = reason;
      error_code ignored;
      upstream->close(ignored);
      resolver->cancel();
    }
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

// A limit of 10 s (10000 ms) gives "connect timed out after 10 s"; 1500 ms gives "... after 1500
// ms".
std::string StoppedText(DialGuard::Why why, std::chrono::steady_clock::duration limit, const char* step) {
  if (why == DialGuard::Why::client_left) return "the client closed the connection during the dial";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  const std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return std::string(step) + " timed out after " + amount;
}

// A port that does not parse or exceeds 65535 becomes 65536, which skips the direct connect and
// leaves the resolver to report it.
asio::awaitable<error_code> ConnectTcp(tcp::socket& socket, tcp::resolver& resolver, const Socks5Dialer& d) {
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
  auto [rec, endpoints] = co_await resolver.async_resolve(d.server_host, d.server_port, use_nothrow);
  if (rec) co_return rec;
  auto [cec, ep] = co_await asio::async_connect(socket, endpoints, use_nothrow);
  (void)ep;
  co_return cec;
}

}  // namespace

asio::awaitable<DialResult> DialSocks5(const Socks5Dialer& d, std::string_view address, DialLimits limits) {
  DialResult out(co_await asio::this_coro::executor);
  tcp::socket& s = out.socket;
  tcp::resolver resolver(s.get_executor());
  const auto fail = [&](std::string reason) {
    out.error = Prefix(d, address) + reason;
    error_code ignored;
    s.close(ignored);
  };

  // The request is built before any connection, so an address that cannot be expressed costs no
  // socket.
  std::string build_error;
  const std::string request = socks5::BuildConnectRequest(address, build_error);
  if (request.empty()) {
    fail(build_error);
    co_return out;
  }

  DialGuard guard(s, resolver, limits.client);
  guard.Arm(limits.step);
  if (auto ec = co_await ConnectTcp(s, resolver, d)) {
    out.refused = ec == asio::error::connection_refused;
    // After a stop, `ec` only reflects the closed socket, so the guard's reason names the real
    // cause.
    const auto why = guard.Stopped();
    fail("dial tcp " + d.server + ": " +
         (why == DialGuard::Why::none ? ec.message() : StoppedText(why, limits.step, "connect")));
    co_return out;
  }
  TuneSocket(s, false);

  guard.Arm(limits.step);
  const NegotiateResult negotiated = co_await NegotiateSocks5(s, d.username, d.password, request);
  // The stop is checked before `negotiated.error`, because a stop surfaces there as a read or
  // write failure on the closed socket.
  if (const auto why = guard.Stopped(); why != DialGuard::Why::none) {
    fail(StoppedText(why, limits.step, "SOCKS5 negotiation"));
  } else if (!negotiated.error.empty()) {
    out.rep = negotiated.rep;
    fail(negotiated.error);
  }
  co_return out;
}

asio::awaitable<error_code> Send(tcp::socket& s, std::string_view bytes) {
  // async_write sends every byte or fails, as NegotiateSocks5 expects of Send.
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes), use_nothrow);
  (void)n;
  co_return ec;
}

asio::awaitable<ReadResult> Receive(tcp::socket& s, std::span<char> out) {
  // async_read fills the span exactly or returns the error along with the count that arrived,
  // which lets a short failure reply still be parsed.
  auto [ec, n] = co_await asio::async_read(s, asio::buffer(out.data(), out.size()), use_nothrow);
  co_return ReadResult{ec, n};
}

}  // namespace tansel::net

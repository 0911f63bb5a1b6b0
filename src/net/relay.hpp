#pragma once
// Two-way relays between a client and its upstream with byte counting. Both
// directions run at once; when either ends, both ends are closed so the other
// direction's pending read fails at once, and the callback runs after both
// directions are over with final counts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "net/buffered_conn.hpp"

namespace tansel::net {

inline constexpr std::size_t kRelayBufferSize = 1500;

// What ended a relay: the stream error of the direction that ended first, or
// an exception the relay caught from the callback; both empty when a copy
// loop stopped on an exception of its own.
struct RelayError {
  error_code code;
  std::exception_ptr exception;
};

using RelayBuffer = std::span<const char, kRelayBufferSize>;

// rFlow: bytes from src to dst; wFlow: bytes from dst to src.
using RelayCallbackV2 = std::function<void(const RelayError& err, std::int64_t rFlow, std::int64_t wFlow)>;
// rByte/wByte: each direction's copy buffer as it was when that direction
// ended (the last chunk at its front, older bytes or zeros behind it).
using RelayCallbackV3 = std::function<void(const RelayError& err, std::int64_t rFlow, std::int64_t wFlow,
                                           RelayBuffer rByte, RelayBuffer wByte)>;

// Relays with both ends closed when the relay ends (without `close` nothing
// is closed and the relay ends when both directions have ended on their
// own). `fn` may be empty.
boost::asio::awaitable<void> IoBindV2(BufferedConn& dst, tcp::socket& src, RelayCallbackV2 fn, bool close = true);
boost::asio::awaitable<void> IoBindV3(BufferedConn& dst, tcp::socket& src, RelayCallbackV3 fn, bool close = true);

class ResponseTracker;

// The relay of a plain HTTP exchange: the origin's answer passes through
// `answer` (its head reaches the client with "Connection: close"), and once
// the first answer has passed whole the origin is closed and nothing more of
// the client's is sent to it; the client is then told the end (its sending
// side shut) and closed when it closes, or after kAnswerLinger. Otherwise as
// IoBindV2; rFlow counts the origin's bytes, wFlow the client's bytes sent
// to the origin.
inline constexpr std::chrono::seconds kAnswerLinger{10};
boost::asio::awaitable<void> IoBindHttp(BufferedConn& client, tcp::socket& origin, ResponseTracker& answer,
                                        RelayCallbackV2 fn);

}  // namespace tansel::net

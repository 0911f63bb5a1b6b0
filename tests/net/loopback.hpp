#pragma once
// Test helpers: connected TCP socket pairs on 127.0.0.1 and a way to run
// coroutines on one io_context with a time bound.
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tansel::testing {

using tcp = boost::asio::ip::tcp;

struct SocketPair {
  tcp::socket near;  // the side the code under test uses
  tcp::socket far;   // the peer the test plays
};

inline SocketPair MakePair(boost::asio::io_context& io) {
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket far(io);
  far.connect(acceptor.local_endpoint());
  tcp::socket near = acceptor.accept();
  return {std::move(near), std::move(far)};
}

// Runs `task` to completion (at most `limit`), rethrowing what it throws.
template <typename Awaitable>
void RunTask(boost::asio::io_context& io, Awaitable task, std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  io.restart();
  io.run_for(limit);
  if (!done) throw std::runtime_error("task did not finish in time");
  if (error) std::rethrow_exception(error);
}

// Reads from `s` until the peer closes (or an error); returns what arrived.
inline boost::asio::awaitable<std::string> ReadAll(tcp::socket& s) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(boost::asio::buffer(buf),
                                              boost::asio::as_tuple(boost::asio::use_awaitable));
    out.append(buf, n);
    if (ec) co_return out;
  }
}

inline boost::asio::awaitable<void> WriteAll(tcp::socket& s, std::string data) {
  co_await boost::asio::async_write(s, boost::asio::buffer(data), boost::asio::use_awaitable);
}

inline boost::asio::awaitable<std::string> ReadExactly(tcp::socket& s, std::size_t n) {
  std::string out(n, '\0');
  co_await boost::asio::async_read(s, boost::asio::buffer(out), boost::asio::use_awaitable);
  co_return out;
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

}  // namespace tansel::testing

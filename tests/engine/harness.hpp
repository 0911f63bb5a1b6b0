#pragma once
// In-process harness for the connection handler: a front acceptor standing
// for a proxy port, a scripted upstream SOCKS5 server that then plays the
// target, a temporary home folder for the usage log, and the registries filled
// directly.
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "config/registry.hpp"
#include "config/paths.hpp"
#include "engine/handler.hpp"
#include "net/loopback.hpp"
#include "net/socks5.hpp"
#include "support/temp_home.hpp"

namespace tansel::testing {

namespace asio = boost::asio;

// What the scripted upstream does once it has read a client's CONNECT request.
struct UpstreamScript {
  bool answer_methods = true;
  std::string method_reply = std::string("\x05\x02", 2);
  std::string auth_reply = std::string("\x01\x00", 2);
  std::string connect_reply = std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  // Plays the target after a successful reply.
  std::function<asio::awaitable<void>(tcp::socket&)> target;
};

class EngineTest : public TempHomeTest {
 protected:
  static constexpr std::int64_t kPort = 10000;

  void SetUp() override {
    TempHomeTest::SetUp();
    config::ProxyLists record;
    record.port = kPort;
    record.username = "user";
    record.password = "pass";
    record.server = UpstreamServer();
    config::Registries().StorePort(record);
    config::Registries().SetUpstream(kPort, config::UpstreamOf(record));
  }
  std::string UpstreamServer() const {
    return "127.0.0.1:" + std::to_string(upstream_acceptor.local_endpoint().port());
  }

  // The port record as a test wants it (lists, rules).
  void ChangePort(const std::function<void(config::ProxyLists&)>& change) {
    config::Registries().UpdatePort(kPort, change);
  }

  // Moves the front to another loopback address (the general whitelist looks
  // at the address a client came in through).
  void FrontOn(const char* ip) {
    front = tcp::acceptor(io, tcp::endpoint(asio::ip::make_address(ip), 0));
  }

  // Accepts one client on the front and serves it like a proxy port does.
  asio::awaitable<void> ServeOne() {
    tcp::socket s = co_await front.async_accept(asio::make_strand(io), asio::use_awaitable);
    auto ex = s.get_executor();
    co_await asio::co_spawn(ex, engine::handleHTTPProxy(std::move(s), kPort), asio::use_awaitable);
  }

  // Accepts one upstream connection and follows `script`; records the
  // requested target.
  asio::awaitable<void> Upstream(UpstreamScript script) {
    tcp::socket s = co_await upstream_acceptor.async_accept(asio::use_awaitable);
    co_await ReadExactly(s, 4);
    co_await WriteAll(s, script.method_reply);
    if (script.method_reply[1] == 2) {
      std::string head = co_await ReadExactly(s, 2);
      std::string user = co_await ReadExactly(s, static_cast<unsigned char>(head[1]));
      std::string plen = co_await ReadExactly(s, 1);
      std::string pass = co_await ReadExactly(s, static_cast<unsigned char>(plen[0]));
      upstream_credentials = user + ":" + pass;
      co_await WriteAll(s, script.auth_reply);
      if (script.auth_reply[1] != 0) co_return;
    } else if (script.method_reply[1] != 0) {
      co_return;
    }
    std::string request;
    for (;;) {
      auto parsed = net::socks5::ParseRequest(request);
      if (parsed.status == net::socks5::ParseStatus::done) {
        upstream_target = parsed.request.dstAddr;
        upstream_atyp = parsed.request.addressType;
        break;
      }
      if (parsed.status == net::socks5::ParseStatus::bad) co_return;
      request += co_await ReadExactly(s, parsed.need - request.size());
    }
    co_await WriteAll(s, script.connect_reply);
    if (script.connect_reply[1] == 0 && script.target) co_await script.target(s);
  }

  // Runs the given tasks to completion together.
  template <typename... Tasks>
  void Run(Tasks... tasks) {
    using namespace asio::experimental::awaitable_operators;
    RunTask(io, [](Tasks... ts) -> asio::awaitable<void> { co_await (std::move(ts) && ...); }(std::move(tasks)...));
  }

  // The usage log's entries, waiting briefly for `count` of them.
  std::vector<boost::json::object> UseLog(std::size_t count) {
    std::vector<boost::json::object> out;
    for (int i = 0; i < 100; ++i) {
      out.clear();
      std::ifstream in(config::UseLogPath());
      std::string line;
      while (std::getline(in, line)) out.push_back(boost::json::parse(line).as_object());
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
  }

  config::ProxyLists PortRecord() { return *config::Registries().GetPort(kPort); }

  asio::io_context io;
  tcp::acceptor front{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  tcp::acceptor upstream_acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::string upstream_target;
  int upstream_atyp = 0;
  std::string upstream_credentials;
};

inline asio::awaitable<tcp::socket> ConnectTo(asio::io_context& io, const tcp::acceptor& a,
                                              const char* from = "127.0.0.1") {
  tcp::socket s(io);
  s.open(tcp::v4());
  s.bind(tcp::endpoint(asio::ip::make_address(from), 0));
  co_await s.async_connect(a.local_endpoint(), asio::use_awaitable);
  co_return s;
}

}  // namespace tansel::testing

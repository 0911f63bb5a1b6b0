#pragma once
// The working values of one proxied connection, shared by the connection
// handler and its two handshakes (SOCKS5 and HTTP proxy).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "config/models.hpp"
#include "net/buffered_conn.hpp"

namespace tansel::engine {

struct ProxySession {
  explicit ProxySession(net::tcp::socket client, std::int64_t port) : conn(std::move(client)), port(port) {}

  net::BufferedConn conn;
  std::int64_t port;
  // The port's record as it was when the connection started; dropped once
  // the checks have run, since an idle tunnel should not hold it.
  std::unique_ptr<config::ProxyLists> snapshot = std::make_unique<config::ProxyLists>();
  // The client's first read (at most kHeadSize bytes): a view into conn's
  // read-ahead buffer, valid until the relay reads from the client.
  std::string_view head;
  // Bytes a CONNECT client sent after its request head in its first read:
  // forwarded once the tunnel stands. Same lifetime as `head`.
  std::string_view early_data;

  boost::json::object requestInfo;
  std::string requestUrl;
  std::string httpStatus;
  std::string protoType;
  std::string address;
  bool blackWhiteContinue = false;
  bool isSocks5 = false;
  bool isHTTPS = false;
  std::int64_t totalFlow = 0;
  std::int64_t duration = 0;
};

// A process-log checkpoint line of the connection's progress.
void Checkpoint(const char* text);

// Both return false when they have ended the connection themselves.
boost::asio::awaitable<bool> Socks5Handshake(ProxySession& s);
boost::asio::awaitable<bool> HttpHeadHandling(ProxySession& s);

}  // namespace tansel::engine

#pragma once
// The management server (Boost.Beast, HTTP/1.1 with keep-alive): every
// request passes the middleware (cross-origin headers, OPTIONS, origin and
// host checks) and then its route. Handlers run on the server's own threads;
// they may wait briefly on registry locks and file reads, never on the engine.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "api/router.hpp"

namespace tansel::api {

// Registers the API routes of the route table, in table order.
void RegisterApiRoutes(Router& router);

// Limits of one request.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;
inline constexpr std::size_t kBodyLimit = 8 * 1024 * 1024;

// What one client may cost the server: a slow or idle client cannot hold a
// connection past `request_time`, and past `connections` open ones the
// server answers 503 at once instead of taking more descriptors.
struct ServerLimits {
  std::size_t header_bytes = kHeaderLimit;
  std::size_t body_bytes = kBodyLimit;     // TANSEL_API_BODY_MAX_MB
  std::size_t connections = 64;            // TANSEL_API_MAX_CONNECTIONS
  // A request's head and body from its first byte (and an idle keep-alive
  // connection's wait for the next request) together: TANSEL_API_REQUEST_TIMEOUT.
  std::chrono::milliseconds request_time{30'000};
};

// The defaults above, each replaced by its setting when that is a positive number.
ServerLimits ServerLimitsFromSettings();
// Threads that run requests: the caller's and three more, so that one slow
// handler (a port test, a browser start) does not hold up the interface.
inline constexpr unsigned kRequestThreads = 4;

class ManagementServer {
 public:
  // `router` must outlive the server.
  explicit ManagementServer(const Router& router, ServerLimits limits = ServerLimitsFromSettings());
  ~ManagementServer();
  ManagementServer(const ManagementServer&) = delete;
  ManagementServer& operator=(const ManagementServer&) = delete;

  // Opens the listening socket on `address`:`port` (port 0 picks a free one).
  // False, with the reason in `error`, when it cannot listen.
  bool Listen(const std::string& address, int port, std::string& error);
  // The port it listens on.
  int port() const;
  // Serves in the calling thread (plus kRequestThreads - 1 helpers) until Stop.
  void Run();
  // Ends Run; callable from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Serves `router` on `listen_address`:`port` in the calling thread. Returns
// when the server cannot listen or stops.
void RunManagementServer(const std::string& listen_address, int port, const Router& router);

}  // namespace tansel::api

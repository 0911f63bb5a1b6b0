#pragma once
// A vendor API server on a loopback port for the tests: it records every
// request and answers each path with a programmed answer, one request per
// connection. Plus helpers for ports that refuse or never answer.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tansel::app::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string head;                            // the request head as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ProgrammedAnswer {
  int status = 200;
  std::string body;
  // Announces more bytes than it sends, then closes: an answer cut short.
  bool cut_short = false;
};

class FakeVendor {
 public:
  FakeVendor();
  ~FakeVendor();
  FakeVendor(const FakeVendor&) = delete;
  FakeVendor& operator=(const FakeVendor&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Unprogrammed paths get 404 with an empty body.
  void Answer(const std::string& path, ProgrammedAnswer answer);
  std::vector<RecordedRequest> requests() const;

 private:
  void Serve();
  void HandleOne(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, ProgrammedAnswer> answers_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A loopback port that accepts connections (the kernel completes them) but
// never reads or answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port on which nothing listens.
int ClosedLoopbackPort();

}  // namespace tansel::app::testing

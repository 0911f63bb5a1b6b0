/*
 * Implements the loopback test servers. One background thread accepts connections on the fake
 * vendor's socket, reads one HTTP request per connection, and records it under the mutex. It then
 * writes back the answer programmed for that exact target, or a 404 when none was programmed.
 * Answer and requests lock the same mutex, so a test may program answers and read recordings while
 * the thread serves. The destructor sets the stop flag and joins the thread. SilentListener and
 * ClosedLoopbackPort reuse the binding helper to make ports that stall or refuse.
 */
#include "fake_vendor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace tansel::app::testing {
namespace {

int BindLoopback(int* port, bool do_listen) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  if (do_listen && ::listen(fd, 16) != 0) throw std::runtime_error("listen");
  return fd;
}

void WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process.
    // A failed send simply drops the rest of the data.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

FakeVendor::FakeVendor() {
  listen_fd_ = BindLoopback(&port_, true);
  thread_ = std::thread([this] { Serve(); });
}

FakeVendor::~FakeVendor() {
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

void FakeVendor::Answer(const std::string& path, ProgrammedAnswer answer) {
  std::lock_guard lock(mu_);
  answers_[path] = std::move(answer);
}

std::vector<RecordedRequest> FakeVendor::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeVendor::Serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Polling with a 50 ms timeout, instead of blocking in accept, lets the loop notice stop_ soon
    // after the destructor sets it, so the join waits at most about that long.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    HandleOne(fd);
    ::close(fd);
  }
}

void FakeVendor::HandleOne(int fd) {
  // A 5 s receive timeout keeps a client that never finishes its request from holding the only
  // serving thread forever.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string in;
  char buf[4096];
  size_t head_end = std::string::npos;
  // Reads until the blank line that ends the head. If the peer closes or times out first, the
  // connection is dropped without being recorded.
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
  }
  RecordedRequest req;
  // The head keeps the CRLF of its last header line, so the header loop below sees every line
  // terminated.
  const std::string head = in.substr(0, head_end + 2);
  req.head = head;
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = request_line.find(' ', sp1 + 1);
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      // Header names are lowered so lookups ignore the sender's casing. Leading spaces are
      // stripped from values, and a repeated name keeps its last value.
      req.headers[Lower(line.substr(0, colon))] = line.substr(v);
    }
    pos = end + 2;
  }
  size_t length = 0;
  // Bytes already read past the head begin the body. Reading stops at Content-Length or when the
  // peer closes, and a request with no length gets no further reads.
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::strtoul(it->second.c_str(), nullptr, 10);
  req.body = in.substr(head_end + 4);
  while (req.body.size() < length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, static_cast<size_t>(n));
  }

  ProgrammedAnswer answer{404, "", false};
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    // The lookup uses the whole request target, so a path with a query string needs its own
    // programmed answer.
    if (auto it = answers_.find(req.target); it != answers_.end()) answer = it->second;
  }
  // A cut-short answer announces 100 bytes more than it writes, and then the connection closes.
  // For example, a 10-byte body goes out with Content-Length 110.
  const size_t announced = answer.body.size() + (answer.cut_short ? 100 : 0);
  WriteAll(fd, "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\nContent-Type: application/json\r\n" +
                   "Content-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n" + answer.body);
}

SilentListener::SilentListener() { fd_ = BindLoopback(&port_, true); }
SilentListener::~SilentListener() { ::close(fd_); }

// The port was free when it was bound and is released on close, so connections to it are refused
// unless something else takes it.
int ClosedLoopbackPort() {
  int port = 0;
  const int fd = BindLoopback(&port, false);
  ::close(fd);
  return port;
}

}  // namespace tansel::app::testing

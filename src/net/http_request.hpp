#pragma once
// The HTTP proxy request reader: one read of the client's head, the request
// line's method and target, and the target as host:port for the upstream dial.
// The parsing is a pure function over the head bytes; NewHTTPRequest only adds
// the single read and the closes of the failure paths.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "net/buffered_conn.hpp"

namespace tansel::net {

inline constexpr std::string_view kTunnelAnswer = "HTTP/1.1 200 Connection established\r\n\r\n";

// A reader failure; its text is what the refused client is told.
struct ReaderError {
  bool failed = false;
  std::string text;
  explicit operator bool() const { return failed; }
};

struct HTTPRequest {
  // The bytes of the single read. A view into the client's read-ahead buffer:
  // valid until the next read from the client.
  std::string_view HeadBuf;
  BufferedConn* conn = nullptr;
  std::string Host;       // target as host:port, default port added
  std::string Method;     // upper case
  std::string URL;        // absolute URL of a plain request; empty for CONNECT
  std::string hostOrURL;  // request-line target as received

  bool IsHTTPS() const { return Method == "CONNECT"; }
  // Writes the tunnel answer in one write.
  boost::asio::awaitable<error_code> HTTPSReply();

  ReaderError HTTP();
  ReaderError HTTPS();
  std::string getHTTPURL() const;
  // The value of the first header line whose name matches ignoring case;
  // lines are split at CRLF only.
  std::string getHeader(std::string_view name) const;
  void addPortIfNot();
};

// Outcome of parsing a head: the request, the error, and whether the reader
// closes the client (every failure but a URL that does not parse, and a
// request line without method or target, which is no error).
struct HeadParse {
  HTTPRequest request;
  ReaderError error;
  bool close_client = false;
};

// Pure: parses `head` (the bytes of the single read).
HeadParse ParseRequestHead(std::string_view head);

// Reads the head with exactly one read of at most `bufSize` bytes (the held
// bytes when there are any) and parses it; closes the client on the failures
// that ParseRequestHead marks.
boost::asio::awaitable<std::pair<HTTPRequest, ReaderError>> NewHTTPRequest(BufferedConn& inConn,
                                                                         std::size_t bufSize);

// The host:port of an absolute URL as written (brackets kept, user
// information dropped); empty when it has none. Sets `error` when the URL
// cannot be parsed.
std::string UrlHostPort(std::string_view url, ReaderError& error);

// Length of the message head in `bytes`: up to and including the first empty
// line (CRLF or a bare LF); npos when the head does not end within `bytes`.
std::size_t HeadLength(std::string_view bytes);

// Bytes [start, end) of `text`, the end capped at its length.
std::string_view SubStr(std::string_view text, std::size_t start, std::size_t end);

}  // namespace tansel::net

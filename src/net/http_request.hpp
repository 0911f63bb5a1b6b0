#pragma once
// The HTTP proxy request reader: the client's whole request head however it
// is split, the request line's method and target, and the target as host:port
// for the upstream dial. The parsing is a pure function over the head bytes;
// ReadRequestHead only adds the reads.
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

// The longest request head a client may send: enough for any browser's long
// URL and cookies, small enough that a client cannot make a connection hold
// much memory.
inline constexpr std::size_t kMaxHeadSize = 64 * 1024;

struct HTTPRequest {
  // The head bytes read (and any bytes after the head that came with them).
  // A view: valid as long as the bytes it was parsed from.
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

// Pure: parses `head` (the bytes read).
HeadParse ParseRequestHead(std::string_view head);

enum class HeadStatus {
  complete,   // the head's empty line has arrived
  too_large,  // no empty line within kMaxHeadSize bytes
  not_http,   // the bytes do not begin with an HTTP method name
  ended,      // the client stopped sending (or the read failed) before the head ended
};

struct HeadScan {
  HeadStatus status = HeadStatus::ended;  // ended stands for "need more" in ScanRequestHead
  std::size_t length = 0;                 // with complete: the head's length, empty line included
};

// Pure: where the request head in `bytes` stands. `ended` here means that
// more bytes are needed.
HeadScan ScanRequestHead(std::string_view bytes);

// Reads from the client until its request head is complete, however the
// client split it, appending every byte read to `bytes` (bytes after the head
// that came in the same read stay in `bytes`). Stops as soon as the bytes
// cannot be HTTP or pass kMaxHeadSize. Waits as long as the client lets it:
// the caller bounds the time.
boost::asio::awaitable<HeadScan> ReadRequestHead(BufferedConn& conn, std::string& bytes);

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

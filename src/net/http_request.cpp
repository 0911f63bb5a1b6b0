/*
 * Reads and parses the request head of an HTTP proxy client. ReadRequestHead scans what it has so
 * far with ScanRequestHead, which sniffs the protocol and looks for the empty line within
 * kMaxHeadSize bytes; when more is needed, it reads once from the BufferedConn and appends.
 * ParseRequestHead then splits the first line into method and target. CONNECT goes through HTTPS,
 * which takes the target as the host, and every other method goes through HTTP, which builds an
 * absolute URL and pulls host:port out of it with UrlHostPort; addPortIfNot then adds the default
 * port. HeadBuf only views the caller's bytes, so the request must not outlive them.
 */
#include "net/http_request.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/asio/error.hpp>

#include "net/sniff.hpp"
#include "util/text.hpp"

namespace tansel::net {

namespace asio = boost::asio;

namespace {

// '\r' counts as a space so that "GET /\r" yields the target "/" and not "/\r".
bool IsScanSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The next whitespace-separated word of `line` from `pos`; leading spaces skipped.
std::string_view NextWord(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && IsScanSpace(line[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && !IsScanSpace(line[pos])) ++pos;
  // At the end of the line this returns an empty view, which ParseRequestHead takes as a missing
  // method or target.
  return line.substr(start, pos - start);
}

std::string UrlError(std::string_view url, std::string_view reason) {
  std::string text = "parse \"";
  text.append(url).append("\": ").append(reason);
  return text;
}

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Unlike substr, a start past the end gives an empty view instead of throwing: SubStr("abc", 5,
// 50) is "".
std::string_view SubStr(std::string_view text, std::size_t start, std::size_t end) {
  end = std::min(end, text.size());
  if (start >= end) return {};
  return text.substr(start, end - start);
}

std::size_t HeadLength(std::string_view bytes) {
  std::size_t pos = bytes.find('\n');
  while (pos != std::string_view::npos) {
    ++pos;
    const std::string_view rest = bytes.substr(pos);
    // "GET / HTTP/1.1\r\n\r\n": the first LF is at 15, the next bytes are CRLF, so the length is
    // 18.
    if (rest.starts_with("\r\n")) return pos + 2;
    if (rest.starts_with('\n')) return pos + 1;
    pos = bytes.find('\n', pos);
  }
  return std::string_view::npos;
}

std::string UrlHostPort(std::string_view url, ReaderError& error) {
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters and DEL anywhere in the URL are an error.
    if (u < 0x20 || u == 0x7f) {
      error = {true, UrlError(url, "invalid control character in URL")};
      return {};
    }
  }
  if (url.starts_with(':')) {
    error = {true, UrlError(url, "missing protocol scheme")};
    return {};
  }
  // A scheme is letters first, then scheme characters, up to the first colon;
  // anything else makes the text a relative reference, which names no host.
  std::size_t colon = 0;
  // A relative reference or origin-form text gives an empty host, with no error set.
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  while (colon < url.size() && IsSchemeChar(url[colon])) ++colon;
  if (colon >= url.size() || url[colon] != ':') return {};
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  // The last '@' ends the user information, so an '@' inside it does not split the host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      error = {true, UrlError(url, "missing ']' in host")};
      return {};
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      error = {true, UrlError(url, "invalid port \"" + std::string(after) + "\" after host")};
      return {};
    }
    port = after;
  } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    port = authority.substr(c);
  }
  // The colon is skipped and an empty port passes, so "h:" is accepted; "h:80x" is an error.
  if (!port.empty() && !AllDigits(port.substr(1))) {
    error = {true, UrlError(url, "invalid port \"" + std::string(port) + "\" after host")};
    return {};
  }
  return std::string(authority);
}

asio::awaitable<error_code> HTTPRequest::HTTPSReply() {
  // Without a connection there is nothing to write to, so bad_descriptor is returned.
  if (!conn) co_return asio::error::make_error_code(asio::error::bad_descriptor);
  co_return co_await conn->Write(kTunnelAnswer);
}

ReaderError HTTPRequest::HTTPS() {
  Host = hostOrURL;
  addPortIfNot();
  return {};
}

ReaderError HTTPRequest::HTTP() {
  // An origin-form target with no Host header leaves URL empty, and then the host is empty too.
  URL = getHTTPURL();
  ReaderError error;
  std::string host = UrlHostPort(URL, error);
  if (error) return error;
  Host = std::move(host);
  addPortIfNot();
  return {};
}

std::string HTTPRequest::getHTTPURL() const {
  if (!hostOrURL.starts_with('/')) return hostOrURL;
  const std::string host = getHeader("host");
  if (host.empty()) return {};
  return "http://" + host + hostOrURL;
}

std::string HTTPRequest::getHeader(std::string_view name) const {
  std::string_view rest = HeadBuf;
  for (;;) {
    const auto end = rest.find("\r\n");
    // A last line without CRLF is still checked before the loop returns.
    std::string_view line = util::Trim(rest.substr(0, end), "\r\n ");
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      if (util::EqualsIgnoreCase(util::Trim(line.substr(0, colon), " "), name)) {
        return std::string(util::Trim(line.substr(colon + 1), " "));
      }
    }
    if (end == std::string_view::npos) return {};
    rest.remove_prefix(end + 2);
  }
}

void HTTPRequest::addPortIfNot() {
  const char* port = Method == "CONNECT" ? "443" : "80";
  const bool bracketed = Host.starts_with('[');
  // "[::1]" becomes "[::1]:80"; "example.com" under CONNECT becomes "example.com:443"; "h:8080"
  // stays as it is.
  if ((!bracketed && Host.find(':') == std::string::npos) || (bracketed && Host.ends_with(']'))) {
    Host += ':';
    Host += port;
  }
}

HeadParse ParseRequestHead(std::string_view head) {
  HeadParse out;
  out.request.HeadBuf = head;
  const auto lf = head.find('\n');
  if (lf == std::string_view::npos) {
    // There is no line end at all, so the client hears the first 50 bytes of the head back and is
    // closed.
    out.error = {true, "http decoder data line err:" + std::string(SubStr(head, 0, 50))};
    out.close_client = true;
    return out;
  }
  const std::string_view line = head.substr(0, lf);
  std::size_t pos = 0;
  out.request.Method = std::string(NextWord(line, pos));
  out.request.hostOrURL = std::string(NextWord(line, pos));
  if (out.request.Method.empty() || out.request.hostOrURL.empty()) {
    // The request is refused silently: close_client is set and error stays empty.
    out.close_client = true;
    return out;
  }
  out.request.Method = util::AsciiUpper(out.request.Method);
  // A URL parse failure sets error but leaves close_client false.
  out.error = out.request.Method == "CONNECT" ? out.request.HTTPS() : out.request.HTTP();
  return out;
}

HeadScan ScanRequestHead(std::string_view bytes) {
  switch (SniffProtocol(bytes)) {
    case Sniffed::http:
      break;
    // The default HeadScan's ended means more bytes are needed here.
    case Sniffed::need_more:
      return {};
    default:
      return {HeadStatus::not_http, 0};
  }
  // Only the first kMaxHeadSize bytes are searched, so an empty line beyond the limit does not
  // count.
  const std::size_t length = HeadLength(bytes.substr(0, std::min(bytes.size(), kMaxHeadSize)));
  if (length != std::string_view::npos) return {HeadStatus::complete, length};
  if (bytes.size() >= kMaxHeadSize) return {HeadStatus::too_large, 0};
  return {};
}

asio::awaitable<HeadScan> ReadRequestHead(BufferedConn& conn, std::string& bytes) {
  std::array<char, 4096> chunk;
  for (;;) {
    const HeadScan scan = ScanRequestHead(bytes);
    if (scan.status != HeadStatus::ended) co_return scan;
    auto [ec, n] = co_await conn.Read(chunk);
    // A read that returns no bytes, whether from a close or a failure, ends the wait. Bytes that
    // arrive together with an error are kept and scanned.
    if (n == 0) co_return HeadScan{};
    bytes.append(chunk.data(), n);
  }
}

}  // namespace tansel::net

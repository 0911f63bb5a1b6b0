// An HTTP proxy client's first bytes: the protocol sniff, the request head
// scan and parse, and the rewrites of the head on its way to the origin and of
// an answer head on its way back.
#include <string>

#include "fuzz_check.hpp"
#include "net/http_request.hpp"
#include "net/http_rewrite.hpp"
#include "net/sniff.hpp"

namespace net = tansel::net;
using tansel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = tansel::fuzz::AsText(data, size);

  (void)net::SniffProtocol(bytes);
  (void)net::IsHTTP(bytes);
  const std::size_t headLength = net::HeadLength(bytes);
  Check(headLength == std::string_view::npos || headLength <= bytes.size(), "a head ends within the bytes");

  const net::HeadScan scan = net::ScanRequestHead(bytes);
  std::string_view head = bytes;
  if (scan.status == net::HeadStatus::complete) {
    Check(scan.length <= bytes.size(), "a complete head ends within the bytes");
    head = bytes.substr(0, scan.length);
  }

  net::HeadParse parsed = net::ParseRequestHead(head);
  (void)parsed.request.getHeader("Host");
  (void)parsed.request.getHTTPURL();
  net::ReaderError error;
  (void)net::UrlHostPort(parsed.request.URL, error);
  (void)net::UrlHostPort(bytes, error);

  (void)net::ToOriginForm(head);
  const std::string forwarded = net::ForwardHead(head);
  (void)net::ForwardHead(forwarded);
  (void)net::ClientAnswerHead(head);
  return 0;
}

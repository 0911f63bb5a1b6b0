#pragma once
// The head of a plain HTTP request as it is forwarded to the origin: an
// absolute URL in the request line cut to its path, and the connection made
// single-use. Pure functions over the head bytes.
#include <optional>
#include <string>
#include <string_view>

namespace tansel::net {

struct RewriteResult {
  bool ret = false;  // whether a rewrite was made
  std::string Buf;   // the rewritten head; empty when ret is false
};

// Cut "http://authority" from an absolute-form GET, POST or OPTIONS request
// line (method letters in any case); everything after the request target is
// kept unchanged.
RewriteResult SetHttpGet(std::string_view HeadBuf);
RewriteResult SetHttpPOST(std::string_view HeadBuf);
RewriteResult SetHttpOPTIONS(std::string_view HeadBuf);

// The head to write upstream: the first of the three rewrites that applies,
// "Connection: close" as the second line, and the Connection,
// Proxy-Connection, Keep-Alive and Proxy-Authorization lines dropped. The
// origin then closes after its answer, so a client that reuses its proxy
// connection for another host gets a fresh connection to that host instead of
// a request sent to the first host. Header lines that did not arrive in the
// head are relayed unchanged later.
std::string ForwardHead(std::string_view head);

}  // namespace tansel::net

#pragma once
// The head of a plain HTTP request as it is forwarded to the origin: an
// absolute URL in the request line cut to its path, and the connection made
// single-use. Pure functions over the head bytes.
#include <string>
#include <string_view>

namespace tansel::net {

struct RewriteResult {
  bool ret = false;  // whether a rewrite was made
  std::string Buf;   // the rewritten head; empty when ret is false
};

// Cuts "scheme://authority" from an absolute-form request target, for every
// method but CONNECT (any letter case): "GET http://h/p?q" becomes
// "GET /p?q", and a target without a path becomes "/" ("http://h?q" gives
// "/?q"), since origins answer an absolute-form target with 404 more often
// than not. An origin-form target ("/r?u=http://a/b") is left alone, as is
// everything after the request target.
RewriteResult ToOriginForm(std::string_view HeadBuf);

// The head to write upstream: ToOriginForm, "Connection: close" as the second
// line, and the Connection, Proxy-Connection, Keep-Alive and
// Proxy-Authorization lines dropped. The origin then closes after its answer,
// so a client that reuses its proxy connection for another host gets a fresh
// connection to that host instead of a request sent to the first host.
std::string ForwardHead(std::string_view head);

// The answer head as the client receives it: "Connection: close" as the
// second line, and the origin's Connection, Keep-Alive and Proxy-Connection
// lines dropped, so the client knows not to send another request on this
// connection. `head` is a whole head, its empty line included.
std::string ClientAnswerHead(std::string_view head);

}  // namespace tansel::net

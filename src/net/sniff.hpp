#pragma once
// Telling the two protocols of a proxy port apart by the client's first bytes.
// Pure functions over the bytes read so far.
#include <string_view>

namespace tansel::net {

enum class Sniffed {
  need_more,  // the bytes so far are the start of an HTTP method name: wait for more
  socks5,     // the first byte is SOCKS version 5
  http,       // an HTTP method name begins the bytes
  neither,
};

// One byte tells SOCKS5 (version 5) from anything else; an HTTP client is
// recognised by a method name (GET HEAD POST PUT DELETE CONNECT OPTIONS TRACE
// PATCH) in upper or lower case at the start, so "hello" is refused once "hel"
// has arrived instead of after a whole head.
Sniffed SniffProtocol(std::string_view head);

// True when `head` begins with one of those method names. A plain prefix
// test: nothing after the name is examined and mixed case does not match.
bool IsHTTP(std::string_view head);

}  // namespace tansel::net

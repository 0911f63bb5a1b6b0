#pragma once
// Telling the two protocols of a proxy port apart by the client's first bytes.
// Pure functions over the peeked head.
#include <string_view>

namespace tansel::net {

// True when `head` begins with an HTTP method name in upper or lower case
// (GET HEAD POST PUT DELETE CONNECT OPTIONS TRACE PATCH). A plain prefix test:
// nothing after the name is examined and mixed case does not match.
bool IsHTTP(std::string_view head);

// True only when `head` is exactly one SOCKS5 greeting: version 5, 1 to 254
// methods, and nothing after the method list.
bool IsSocks5(std::string_view head);

}  // namespace tansel::net

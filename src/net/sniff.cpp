/*
 * Classifies a connection's first bytes as SOCKS5, HTTP or undecided by comparing them with a
 * fixed list of method names, each in all-upper and all-lower case.
 */
#include "net/sniff.hpp"

#include <algorithm>
#include <array>

namespace tansel::net {

namespace {

constexpr std::array<std::string_view, 18> kMethods = {
    "GET",    "get",    "HEAD",    "head",    "POST",    "post",  "PUT",   "put",   "DELETE",
    "delete", "CONNECT", "connect", "OPTIONS", "options", "TRACE", "trace", "PATCH", "patch"};

}  // namespace

bool IsHTTP(std::string_view head) {
  return std::any_of(kMethods.begin(), kMethods.end(), [&](std::string_view m) { return head.starts_with(m); });
}

Sniffed SniffProtocol(std::string_view head) {
  if (head.empty()) return Sniffed::need_more;
  if (static_cast<unsigned char>(head[0]) == 5) return Sniffed::socks5;
  if (IsHTTP(head)) return Sniffed::http;
  // Bytes that are a prefix of some method name, such as "GE" or "conn", may still become one, so
  // more are awaited.
  const bool prefix =
      std::any_of(kMethods.begin(), kMethods.end(), [&](std::string_view m) { return m.starts_with(head); });
  return prefix ? Sniffed::need_more : Sniffed::neither;
}

}  // namespace tansel::net

#include "net/sniff.hpp"

#include <array>

namespace tansel::net {

bool IsHTTP(std::string_view head) {
  static constexpr std::array<std::string_view, 18> kMethods = {
      "GET",    "get",    "HEAD",    "head",    "POST",    "post",  "PUT",   "put",   "DELETE",
      "delete", "CONNECT", "connect", "OPTIONS", "options", "TRACE", "trace", "PATCH", "patch"};
  for (auto m : kMethods) {
    if (head.starts_with(m)) return true;
  }
  return false;
}

bool IsSocks5(std::string_view head) {
  if (head.size() < 3) return false;
  if (static_cast<unsigned char>(head[0]) != 5) return false;
  const auto methods = static_cast<unsigned char>(head[1]);
  if (methods < 1 || methods > 254) return false;
  return head.size() == static_cast<std::size_t>(methods) + 2;
}

}  // namespace tansel::net

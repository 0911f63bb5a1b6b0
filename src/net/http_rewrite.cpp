#include "net/http_rewrite.hpp"

#include <algorithm>
#include <array>

#include "util/text.hpp"

namespace tansel::net {

namespace {

// Where the kept part of the head resumes after "http://authority": the third
// "/" of the request target. Empty when the request line is not an
// absolute-form `method` request with a path.
std::optional<std::size_t> PathStart(std::string_view head, std::string_view method) {
  const std::size_t L = method.size();
  if (head.size() < 10) return std::nullopt;
  for (std::size_t i = 0; i < L; ++i) {
    if (util::AsciiLower(head[i]) != util::AsciiLower(method[i])) return std::nullopt;
  }
  if (head[L] != ' ') return std::nullopt;
  const auto h = head.find_first_of("hH", L);
  if (h == std::string_view::npos) return std::nullopt;
  static constexpr std::string_view kRest = "ttp://";
  if (head.size() - h - 1 < kRest.size()) return std::nullopt;
  for (std::size_t i = 0; i < kRest.size(); ++i) {
    if (util::AsciiLower(head[h + 1 + i]) != kRest[i]) return std::nullopt;
  }
  int slashes = 0;
  for (std::size_t i = L + 1; i < head.size(); ++i) {
    const char c = head[i];
    if (c == ' ' || c == '\r' || c == '\n') break;
    if (c == '/' && ++slashes == 3) return i;
  }
  return std::nullopt;
}

RewriteResult Rewrite(std::string_view head, std::string_view method) {
  const auto j = PathStart(head, method);
  if (!j) return {};
  RewriteResult out{true, {}};
  out.Buf.reserve(method.size() + 1 + head.size() - *j);
  out.Buf.append(head.substr(0, method.size() + 1)).append(head.substr(*j));
  return out;
}

bool IsDroppedHeader(std::string_view line) {
  static constexpr std::array<std::string_view, 4> kDropped = {"Connection", "Proxy-Connection", "Keep-Alive",
                                                                "Proxy-Authorization"};
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return std::any_of(kDropped.begin(), kDropped.end(), [&](std::string_view d) { return util::EqualsIgnoreCase(name, d); });
}

}  // namespace

RewriteResult SetHttpGet(std::string_view HeadBuf) { return Rewrite(HeadBuf, "GET"); }
RewriteResult SetHttpPOST(std::string_view HeadBuf) { return Rewrite(HeadBuf, "POST"); }
RewriteResult SetHttpOPTIONS(std::string_view HeadBuf) { return Rewrite(HeadBuf, "OPTIONS"); }

std::string ForwardHead(std::string_view head) {
  std::size_t prefix = 0;  // bytes of the request line kept before the cut
  std::size_t resume = 0;  // where the head resumes after the cut
  for (std::string_view method : {std::string_view("GET"), std::string_view("POST"), std::string_view("OPTIONS")}) {
    if (auto j = PathStart(head, method)) {
      prefix = method.size() + 1;
      resume = *j;
      break;
    }
  }
  const auto lf = head.find('\n');
  std::string out;
  out.reserve(head.size() + 24);
  if (lf == std::string_view::npos) {
    out.append(head.substr(0, prefix)).append(head.substr(resume));
    return out;
  }
  out.append(head.substr(0, prefix)).append(head.substr(resume, lf + 1 - resume));
  const bool crlf = lf > 0 && head[lf - 1] == '\r';
  out.append(crlf ? "Connection: close\r\n" : "Connection: close\n");
  std::size_t pos = lf + 1;
  while (pos < head.size()) {
    const auto end = head.find('\n', pos);
    if (end == std::string_view::npos) break;  // a line cut off by the head's end: relayed as it is
    const std::string_view line = head.substr(pos, end + 1 - pos);
    if (line == "\r\n" || line == "\n") break;  // end of the head: the rest is body
    if (!IsDroppedHeader(line)) out.append(line);
    pos = end + 1;
  }
  out.append(head.substr(pos));
  return out;
}

}  // namespace tansel::net

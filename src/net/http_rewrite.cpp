#include "net/http_rewrite.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

#include "util/text.hpp"

namespace tansel::net {

namespace {

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool IsLineSpace(char c) { return c == ' ' || c == '\t'; }

// The request line's target: [begin, end) in `head`; empty when the line has
// no method and target.
struct TargetSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

TargetSpan FindTarget(std::string_view head, std::string_view& method) {
  const std::size_t line_end = std::min(head.find_first_of("\r\n"), head.size());
  std::size_t i = 0;
  while (i < line_end && !IsLineSpace(head[i])) ++i;
  method = head.substr(0, i);
  while (i < line_end && IsLineSpace(head[i])) ++i;
  const std::size_t begin = i;
  while (i < line_end && !IsLineSpace(head[i])) ++i;
  return {begin, i};
}

// Where the path of an absolute-form target starts (the first "/", "?" or
// "#" after the authority, or its end); npos when the target does not start
// with "scheme://".
std::size_t PathOf(std::string_view target) {
  if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0]))) return std::string_view::npos;
  std::size_t i = 0;
  while (i < target.size() && IsSchemeChar(target[i])) ++i;
  if (target.substr(i, 3) != "://") return std::string_view::npos;
  return std::min(target.find_first_of("/?#", i + 3), target.size());
}

// Drops the lines whose names are in `names` from the header lines of
// `head` after its first line, puts "Connection: close" second, and keeps
// everything from the empty line on unchanged. `first` is the first line as
// it is to be written, its line end included.
std::string ForceClose(std::string_view first, std::string_view head, std::span<const std::string_view> names) {
  const auto lf = head.find('\n');
  std::string out;
  out.reserve(head.size() + 24);
  out.append(first);
  if (lf == std::string_view::npos) return out;
  const bool crlf = lf > 0 && head[lf - 1] == '\r';
  out.append(crlf ? "Connection: close\r\n" : "Connection: close\n");
  std::size_t pos = lf + 1;
  while (pos < head.size()) {
    const auto end = head.find('\n', pos);
    if (end == std::string_view::npos) break;  // a line cut off by the head's end: passed as it is
    const std::string_view line = head.substr(pos, end + 1 - pos);
    if (line == "\r\n" || line == "\n") break;  // end of the head: the rest is body
    const auto colon = line.find(':');
    const std::string_view name = util::Trim(line.substr(0, colon), util::kBlanks);
    const bool dropped = colon != std::string_view::npos &&
                         std::any_of(names.begin(), names.end(),
                                     [&](std::string_view d) { return util::EqualsIgnoreCase(name, d); });
    if (!dropped) out.append(line);
    pos = end + 1;
  }
  out.append(head.substr(pos));
  return out;
}

}  // namespace

RewriteResult ToOriginForm(std::string_view HeadBuf) {
  std::string_view method;
  const TargetSpan t = FindTarget(HeadBuf, method);
  if (method.empty() || t.begin == t.end || util::EqualsIgnoreCase(method, "CONNECT")) return {};
  const std::string_view target = HeadBuf.substr(t.begin, t.end - t.begin);
  const std::size_t path = PathOf(target);
  if (path == std::string_view::npos) return {};
  RewriteResult out{true, {}};
  out.Buf.reserve(HeadBuf.size());
  out.Buf.append(HeadBuf.substr(0, t.begin));
  if (path == target.size() || target[path] != '/') out.Buf += '/';
  out.Buf.append(target.substr(path)).append(HeadBuf.substr(t.end));
  return out;
}

std::string ForwardHead(std::string_view head) {
  static constexpr std::array<std::string_view, 4> kDropped = {"Connection", "Proxy-Connection", "Keep-Alive",
                                                                "Proxy-Authorization"};
  const RewriteResult rewritten = ToOriginForm(head);
  const std::string_view request = rewritten.ret ? std::string_view(rewritten.Buf) : head;
  const auto lf = request.find('\n');
  const std::string_view first = lf == std::string_view::npos ? request : request.substr(0, lf + 1);
  return ForceClose(first, request, kDropped);
}

std::string ClientAnswerHead(std::string_view head) {
  static constexpr std::array<std::string_view, 3> kDropped = {"Connection", "Keep-Alive", "Proxy-Connection"};
  const auto lf = head.find('\n');
  const std::string_view first = lf == std::string_view::npos ? head : head.substr(0, lf + 1);
  return ForceClose(first, head, kDropped);
}

}  // namespace tansel::net

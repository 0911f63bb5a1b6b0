/*
 * UTF-8 aware trimming and splitting for form text. DecodeFirst reads one character and
 * IsSpaceCodePoint tests it against the ASCII and Unicode white-space code points. TrimSpace
 * strips such characters from the front, then from the back by stepping back with
 * PreviousCharStart.
 */
#include "api/text.hpp"

#include "util/text.hpp"

namespace tansel::api {
namespace {

// Decodes the UTF-8 character that ends at s[end) going backwards; its start.
size_t PreviousCharStart(std::string_view s, size_t end) {
  // Needs end > 0 and steps back over at most three continuation bytes (10xxxxxx). Example: for
  // "a\xC2\xA0" with end 3, i goes from 2 to 1 and stops at the lead byte 0xC2.
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool IsSpaceCodePoint(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // Besides the listed ones, the range 0x2000-0x200A counts as white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point of the valid UTF-8 sequence that `s` starts with and its
// length; length 0 when it is not valid UTF-8.
std::pair<char32_t, size_t> DecodeFirst(std::string_view s) {
  if (s.empty()) return {0, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = 0;
  char32_t cp = 0;
  // The lead byte fixes the length. Example: 0xE3 0x80 0x80 gives len 3 and cp 0x3, then 0x3 << 6
  // = 0xC0, then 0xC0 << 6 = 0x3000.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return {0, 0};
  }
  // A truncated sequence or a byte that is not a continuation byte counts as invalid, so it is
  // never taken for a space.
  if (s.size() < len) return {0, 0};
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

}  // namespace

size_t LeadingSpaceLength(std::string_view s) {
  const auto [cp, len] = DecodeFirst(s);
  return (len > 0 && IsSpaceCodePoint(cp)) ? len : 0;
}

bool StartsWithSpace(std::string_view s) { return LeadingSpaceLength(s) > 0; }

std::string TrimSpace(std::string_view s) {
  while (size_t n = LeadingSpaceLength(s)) s.remove_prefix(n);
  while (!s.empty()) {
    const size_t start = PreviousCharStart(s, s.size());
    const std::string_view last = s.substr(start);
    // Trimming stops at the first trailing character that is not entirely one space character, an
    // invalid sequence included.
    if (LeadingSpaceLength(last) != last.size()) break;
    s.remove_suffix(last.size());
  }
  return std::string(s);
}

// Example: "a,,b" with ',' gives {"a", "", "b"}, and "," gives {"", ""}.
std::vector<std::string> SplitAll(std::string_view s, char sep) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(s.substr(start));
      return pieces;
    }
    pieces.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string_view TrimChar(std::string_view s, char c) { return util::Trim(s, std::string_view(&c, 1)); }

}  // namespace tansel::api

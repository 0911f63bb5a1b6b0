// Windows implementation of case mapping: the system's invariant-locale
// tables, through UTF-16 (a surrogate pair above U+FFFF).
#include "platform/text_case.hpp"

#include "platform/windows/wide.hpp"

namespace tansel::platform {
namespace {

// Code points above U+10FFFF and lone surrogates come back unchanged; the rest go to the system as
// one UTF-16 unit or a pair.
std::uint32_t MapRune(std::uint32_t c, DWORD how) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t in[2];
  int n = 1;
  if (c < 0x10000) {
    in[0] = static_cast<wchar_t>(c);
  } else {
    // For U+1F600, 0x1F600 - 0x10000 = 0xF600; its top ten bits 0x3D give 0xD83D and its low ten
    // bits 0x200 give 0xDE00.
    in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  }
  wchar_t out[2];
  const int m = ::LCMapStringEx(LOCALE_NAME_INVARIANT, how, in, n, out, 2, nullptr, nullptr, 0);
  // One unit out is the answer and a pair is decoded back; any other result, including 0 on
  // failure, keeps c.
  if (m == 1) return out[0];
  if (m == 2 && out[0] >= 0xD800 && out[0] < 0xDC00) return 0x10000 + ((out[0] - 0xD800) << 10) + (out[1] - 0xDC00);
  return c;
}

}  // namespace

std::uint32_t UpperRune(std::uint32_t c) { return MapRune(c, LCMAP_UPPERCASE); }
std::uint32_t LowerRune(std::uint32_t c) { return MapRune(c, LCMAP_LOWERCASE); }

}  // namespace tansel::platform

// Linux implementation of case mapping: the C library's UTF-8 locale tables.
#include "platform/text_case.hpp"

#include <locale.h>
#include <wctype.h>

namespace tansel::platform {
namespace {

locale_t Utf8() {
  // The locale is made once, on the first call, and kept for the life of the process. It is null
  // when the system has no C.UTF-8, and both mappers test for that.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8;
}

}  // namespace

std::uint32_t UpperRune(std::uint32_t c) {
  // The fallback shifts only ASCII letters: 'q' (0x71) becomes 0x71 - 0x61 + 0x41 = 0x51, 'Q'.
  // Every other value comes back unchanged.
  if (Utf8() == static_cast<locale_t>(nullptr)) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  return static_cast<std::uint32_t>(::towupper_l(static_cast<wint_t>(c), Utf8()));
}

std::uint32_t LowerRune(std::uint32_t c) {
  if (Utf8() == static_cast<locale_t>(nullptr)) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  return static_cast<std::uint32_t>(::towlower_l(static_cast<wint_t>(c), Utf8()));
}

}  // namespace tansel::platform

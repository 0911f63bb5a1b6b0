#pragma once
// Letter case and white space in protocol text (HTTP heads, form fields,
// header tokens). ASCII only on purpose: protocol keywords are ASCII, and a
// locale must never change how a header name compares.
#include <string>
#include <string_view>

namespace tansel::util {

// The white-space sets the readers trim: HTTP header values allow only
// blanks (space, tab); lines also lose their CR/LF; C's isspace set adds
// vertical tab and form feed.
inline constexpr std::string_view kBlanks = " \t";
inline constexpr std::string_view kLineSpace = " \t\r\n";
inline constexpr std::string_view kAsciiSpace = " \t\r\n\v\f";

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// `s` without the leading and trailing characters that are in `chars`.
constexpr std::string_view Trim(std::string_view s, std::string_view chars = kAsciiSpace) {
  const auto first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

}  // namespace tansel::util

/*
 * Makes copies of a text in which each ASCII letter is mapped by the single-character AsciiLower
 * or AsciiUpper; all other bytes, UTF-8 included, are copied unchanged.
 */
#include "util/text.hpp"

namespace tansel::util {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

}  // namespace tansel::util

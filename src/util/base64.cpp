/*
 * Converts bytes to Base64 text and back. Base64Encode packs each three bytes into four alphabet
 * characters and pads the tail with "=". Base64DecodePrefix reads four-character groups through
 * Sextet and stops at the first group it cannot complete, returning the bytes decoded so far.
 */
#include "util/base64.hpp"

#include <array>

namespace tansel::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full three-byte chunk becomes a 24-bit value split into four six-bit indexes, e.g. "Man"
  // gives 0x4D616E and so "TWFu".
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two leftover bytes give three characters and
  // "=".
  const size_t rest = data.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64DecodePrefix(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    std::array<int, 4> group{};
    size_t have = 0;
    bool padded = false;
    while (have < 4 && i < text.size()) {
      const char c = text[i++];
      if (c == '\r' || c == '\n') continue;
      if (c == '=') {
        padded = true;
        break;
      }
      const int s = Sextet(c);
      // A character outside the alphabet ends decoding; only the groups completed before it are
      // kept.
      if (s < 0) return out;
      group[have++] = s;
    }
    if (!padded && have == 0) return out;  // only line breaks were left
    if (!padded && have < 4) return out;   // a group cut short without its padding
    if (padded) {
      // "xx==" or "xxx=": the padding must complete the group.
      if (have < 2) return out;
      // With only two sextets, the first "=" must be followed, past any line breaks, by a second
      // "=", or the group is dropped.
      if (have == 2) {
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
        if (i >= text.size() || text[i] != '=') return out;
        ++i;
      }
    }
    const unsigned v = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
    out += static_cast<char>((v >> 16) & 0xFF);
    // Two sextets yield one byte, three yield two, four yield three.
    if (have >= 3) out += static_cast<char>((v >> 8) & 0xFF);
    if (have == 4) out += static_cast<char>(v & 0xFF);
    if (padded) return out;  // anything after the padding is not part of the text
  }
  return out;
}

}  // namespace tansel::util

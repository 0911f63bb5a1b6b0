#include "util/json_write.hpp"

#include <array>

#include <boost/json/serialize.hpp>

namespace tansel::util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The ASCII bytes a JSON string takes as they are: printable, and neither a
// quote, a backslash nor one of the HTML-significant < > &.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  // Bytes from 0x80 up and control bytes below 0x20 stay false, so they always leave the fast run
  // and take the escaping or UTF-8 path below.
  for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b0 < 0x80) return 1;
  // Lead bytes C0 and C1 are left out because they can only start overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    // F0 followed by less than 0x90 would be an overlong four-byte form, and F4 followed by more
    // than 0x8F would go past U+10FFFF.
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 > 0x8F) return 0;
    return 4;
  }
  // Stray continuation bytes (80 to BF) and lead bytes F5 to FF end up here as invalid.
  return 0;
}

void AppendNumber(std::string& out, const boost::json::value& v) { out += boost::json::serialize(v); }

// An indent of 0 gives the compact form, with no newlines and ":" after keys with no space. The
// depth counts open containers, so newline(d) writes d times indent spaces.
void Write(std::string& out, const boost::json::value& v, int indent, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(d * indent), ' ');
  };
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      out += std::to_string(v.get_int64());
      break;
    case boost::json::kind::uint64:
      out += std::to_string(v.get_uint64());
      break;
    case boost::json::kind::double_:
      AppendNumber(out, v);
      break;
    case boost::json::kind::string:
      AppendJsonString(out, v.get_string());
      break;
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      if (a.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : a) {
        if (!first) out += ',';
        first = false;
        // Each element starts its own line one level deeper, and the closing bracket comes back to
        // the container's depth. With indent 2 at depth 0, [1] becomes "[\n  1\n]".
        if (indent) newline(depth + 1);
        Write(out, e, indent, depth + 1);
      }
      if (indent) newline(depth);
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      if (o.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      // Members are written in the object's iteration order, which for boost::json::object is
      // insertion order.
      for (const auto& kv : o) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1);
        AppendJsonString(out, kv.key());
        out += indent ? ": " : ":";
        Write(out, kv.value(), indent, depth + 1);
      }
      if (indent) newline(depth);
      out += '}';
      break;
    }
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  // Only the unescaped size and the two quotes are reserved; every escape grows the string beyond
  // this.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Most text (a URL, a header) needs no escape at all: a run of such bytes
    // is appended in one piece rather than byte by byte.
    size_t run = i;
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      // Stopping here keeps s[i] from being read past the end once the whole rest was plain.
      if (i == s.size()) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': AppendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) AppendUnicodeEscape(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are valid JSON but end lines in JavaScript sources.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // The third byte is either A8 or A9, and its low bit picks between 0x2028 and 0x2029.
      AppendUnicodeEscape(out, 0x2028u | (static_cast<unsigned char>(s[i + 2]) & 1u));
    } else {
      out.append(s.data() + i, len);
    }
    i += len;
  }
  out += '"';
}

std::string JsonCompact(const boost::json::value& v) {
  std::string out;
  Write(out, v, 0, 0);
  return out;
}

// Appends to what `out` already holds and does not clear it first.
void AppendJsonCompact(std::string& out, const boost::json::value& v) { Write(out, v, 0, 0); }

std::string JsonIndent(const boost::json::value& v) {
  std::string out;
  Write(out, v, 2, 0);
  return out;
}

}  // namespace tansel::util

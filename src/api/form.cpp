/*
 * Decodes form submissions for the management API: percent-encoding,
 * application/x-www-form-urlencoded pairs, media types with parameters, and multipart/form-data
 * bodies. ParseFormBody dispatches on the parsed Content-Type. ParseMultipart uses ReadLine to
 * find the first delimiter and ReadPartHeaders for each part's headers. It then runs
 * ParseMediaType on the Content-Disposition to get the field name. Malformed urlencoded pairs are
 * skipped one by one, while a multipart body that breaks anywhere yields no fields at all.
 */
#include "api/form.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace tansel::api {
namespace {

// -1 marks a non-hex character, and PercentDecode treats it as failure of the whole string.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) { return util::Trim(s, util::kLineSpace); }

// Characters allowed in a media-type token (RFC 2045).
bool IsTokenChar(char c) {
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// One line of `text` from `pos`: the line without its ending, and where the
// next line starts. `ended_crlf` tells which ending it had.
struct Line {
  std::string_view text;
  size_t next = std::string_view::npos;  // npos: no line ending was found
  bool ended_crlf = false;
};

// With no LF, the rest of the text is the line and next stays npos. A CR is stripped only right
// before the LF, so "a\r\n" gives "a" with ended_crlf set, while a CR at the very end of the text
// is kept.
Line ReadLine(std::string_view text, size_t pos) {
  Line line;
  const size_t lf = text.find('\n', pos);
  if (lf == std::string_view::npos) {
    line.text = text.substr(pos);
    return line;
  }
  size_t end = lf;
  if (end > pos && text[end - 1] == '\r') {
    --end;
    line.ended_crlf = true;
  }
  line.text = text.substr(pos, end - pos);
  line.next = lf + 1;
  return line;
}

// Part headers up to the blank line; folded lines are joined. Names lower case.
bool ReadPartHeaders(std::string_view body, size_t& pos, std::vector<std::pair<std::string, std::string>>& headers) {
  // Fails if the text ends before the blank line, if a continuation line comes before any header,
  // or if a line has no colon or starts with one. On success pos is just past the blank line.
  while (true) {
    const Line line = ReadLine(body, pos);
    if (line.next == std::string_view::npos) return false;
    pos = line.next;
    if (line.text.empty()) return true;
    if (IsBlank(line.text.front())) {
      if (headers.empty()) return false;
      // A folded line is joined with a single space: "a" followed by " b" gives "a b".
      headers.back().second += ' ';
      headers.back().second += TrimBlanks(line.text);
      continue;
    }
    const size_t colon = line.text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    headers.emplace_back(util::AsciiLower(TrimBlanks(line.text.substr(0, colon))),
                         std::string(TrimBlanks(line.text.substr(colon + 1))));
  }
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // A '%' needs two characters after it, so "%4" or a trailing "%" fails the whole string
      // instead of passing through.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexValue(s[i + 1]);
      const int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // %41 gives 4*16+1 = 65; %00 puts a NUL byte in the output.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

FormFields ParseUrlEncoded(std::string_view text) {
  FormFields fields;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // ";" was once a second separator; a pair holding it is ambiguous, so it
    // counts as no field rather than as a guess.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // A pair without '=' is a key with an empty value. A pair whose key or value fails to decode
    // is dropped while the other pairs are kept.
    const size_t eq = pair.find('=');
    auto key = PercentDecode(pair.substr(0, eq), true);
    auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    fields.emplace_back(std::move(*key), std::move(*value));
  }
  return fields;
}

std::string MediaType::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    // The first parameter of that name wins. Stored names are lower case, so `name` must be given
    // in lower case to match.
    if (k == name) return v;
  }
  return {};
}

MediaType ParseMediaType(std::string_view header_value) {
  MediaType mt;
  const size_t semi = header_value.find(';');
  // The type is everything before the first ';', trimmed and lower-cased but not checked for token
  // characters.
  mt.type = util::AsciiLower(TrimBlanks(header_value.substr(0, semi)));
  if (semi == std::string_view::npos) return mt;
  std::string_view rest = header_value.substr(semi + 1);
  while (true) {
    while (!rest.empty() && (IsBlank(rest.front()) || rest.front() == ';')) rest.remove_prefix(1);
    if (rest.empty()) break;
    size_t i = 0;
    while (i < rest.size() && IsTokenChar(rest[i])) ++i;
    // A run of zero token characters (for example "=x") leaves name empty, which the next test
    // treats as not a parameter.
    std::string name = util::AsciiLower(rest.substr(0, i));
    rest.remove_prefix(i);
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    if (name.empty() || rest.empty() || rest.front() != '=') {
      // Not a parameter: skip to the next ";".
      const size_t next = rest.find(';');
      if (next == std::string_view::npos) break;
      rest.remove_prefix(next);
      continue;
    }
    rest.remove_prefix(1);
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t j = 1;
      bool closed = false;
      for (; j < rest.size(); ++j) {
        // A backslash escapes the next character; a backslash that is the last character is kept
        // literally.
        if (rest[j] == '\\' && j + 1 < rest.size()) {
          value += rest[++j];
        } else if (rest[j] == '"') {
          closed = true;
          ++j;
          break;
        } else {
          value += rest[j];
        }
      }
      // An unclosed quoted string stops parsing, and the parameters read before it are kept.
      if (!closed) break;
      rest.remove_prefix(j);
    } else {
      // An unquoted value stops at the first non-token character, so "a b" keeps "a"; the leftover
      // is skipped on the next round.
      size_t j = 0;
      while (j < rest.size() && IsTokenChar(rest[j])) ++j;
      value = std::string(rest.substr(0, j));
      rest.remove_prefix(j);
    }
    mt.params.emplace_back(std::move(name), std::move(value));
  }
  return mt;
}

FormFields ParseMultipart(std::string_view body, std::string_view boundary, bool with_uploads) {
  if (boundary.empty()) return {};
  // boundary=abc gives the delimiter line "--abc".
  const std::string dash_boundary = "--" + std::string(boundary);

  // The preamble before the first delimiter line is ignored.
  size_t pos = 0;
  bool crlf = true;
  while (true) {
    const Line line = ReadLine(body, pos);
    std::string_view text = line.text;
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    // A delimiter on the last line with no line ending does not count. A close delimiter, or the
    // end of the body, before any opening delimiter yields no fields.
    if (text == dash_boundary && line.next != std::string_view::npos) {
      crlf = line.ended_crlf;
      pos = line.next;
      break;
    }
    if (text == dash_boundary + "--") return {};
    if (line.next == std::string_view::npos) return {};
    pos = line.next;
  }
  // A body whose first delimiter line ends in a bare LF uses LF throughout.
  const std::string delimiter = (crlf ? "\r\n" : "\n") + dash_boundary;

  FormFields fields;
  while (true) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!ReadPartHeaders(body, pos, headers)) return {};

    // The content runs up to the next delimiter that is followed by "--" or
    // by the end of its line; the same text followed by anything else is content.
    size_t search = pos;
    size_t content_end = std::string_view::npos;
    size_t after = 0;
    bool last = false;
    while (true) {
      const size_t d = body.find(delimiter, search);
      if (d == std::string_view::npos) return {};
      size_t k = d + delimiter.size();
      // A close delimiter is accepted right after its "--", whatever follows it.
      if (body.substr(k, 2) == "--") {
        content_end = d;
        last = true;
        break;
      }
      while (k < body.size() && IsBlank(body[k])) ++k;
      if (body.substr(k, 2) == "\r\n") {
        content_end = d;
        after = k + 2;
        break;
      }
      // A bare LF also ends a delimiter line in a CRLF body.
      if (k < body.size() && body[k] == '\n') {
        content_end = d;
        after = k + 1;
        break;
      }
      // The same text followed by anything else is content: with boundary abc, "\r\n--abcd" does
      // not match, and the search resumes one byte later.
      search = d + 1;
    }

    std::string disposition;
    for (const auto& [name, value] : headers) {
      if (name == "content-disposition") {
        disposition = value;
        break;
      }
    }
    const MediaType cd = ParseMediaType(disposition);
    const std::string name = cd.Param("name");
    // Only the first Content-Disposition is read, and only form-data parts with a name become
    // fields. Parts with a filename are kept only when with_uploads is set, and their content is
    // the raw bytes, not decoded.
    if (cd.type == "form-data" && !name.empty() && (with_uploads || cd.Param("filename").empty())) {
      fields.emplace_back(name, std::string(body.substr(pos, content_end - pos)));
    }
    if (last) return fields;
    pos = after;
  }
}

FormFields ParseFormBody(std::string_view content_type, std::string_view body) {
  const MediaType mt = ParseMediaType(content_type);
  if (mt.type == "application/x-www-form-urlencoded") return ParseUrlEncoded(body);
  // Any other media type, including an empty Content-Type, gives no fields.
  if (mt.type == "multipart/form-data") return ParseMultipart(body, mt.Param("boundary"));
  return {};
}

}  // namespace tansel::api

/*
 * Turns the raw head of an HTTP request or response into a JSON object, then regroups that object
 * into a record for display. parseHTTPRequest stores the request line or status line under fixed
 * names ("Request Method", "Status Code", ...), each header under its own name, a lowercase "host"
 * copy, and the rest of the data as "Body". dealRequestMap matches each key, lowercased, against
 * three fixed tables and builds one titled item per match, so the names the parser writes are the
 * ones the tables must list.
 */
#include "usage/capture.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <boost/json/array.hpp>

#include "util/json_write.hpp"
#include "util/text.hpp"

namespace tansel::usage {
namespace {

// Keys are lowercased before lookup, so table entries must be lowercase; a name in two tables,
// such as "connection" or "content-length", lands in both groups.
constexpr std::array<std::string_view, 6> kGeneralArr = {"request url",    "request method",  "status code",
                                                         "remote address", "referrer policy", "username"};
constexpr std::array<std::string_view, 12> kRequestHeadersArr = {
    "accept", "accept-charset", "accept-encoding", "accept-language", "authorization", "connection",
    "content-length", "cookie", "from", "host", "referer", "user-agent"};
constexpr std::array<std::string_view, 16> kResponsetHeadersArr = {
    "access-control-allow-origin", "connection", "content-type", "age", "allow", "content-encoding",
    "content-length", "date", "expires", "last-modified", "location", "refresh", "status", "status-text",
    "server", "strict-transport-security"};

bool IsSpace(char c) { return util::kAsciiSpace.find(c) != std::string_view::npos; }

// Splits at runs of white space; the words are views into `line`.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i == line.size()) break;
    const size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

// One line including its line feed; the last piece may lack it.
std::string_view NextLine(std::string_view data, size_t& pos) {
  // Moves pos past the line feed; at the end of data it returns an empty view. For "GET /
  // HTTP/1.1\r\nHost: a" from 0 it returns the first 16 bytes and sets pos to 16.
  const size_t nl = data.find('\n', pos);
  const size_t end = nl == std::string_view::npos ? data.size() : nl + 1;
  std::string_view line = data.substr(pos, end - pos);
  pos = end;
  return line;
}

template <size_t N>
bool In(const std::array<std::string_view, N>& table, std::string_view name) {
  for (auto t : table) {
    if (t == name) return true;
  }
  return false;
}

// Item titles show texts as they are; the port test can store lists of texts
// (one header sent several times), shown joined as a browser would.
std::string ValueText(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return std::string(v.get_string());
    case boost::json::kind::null:
      return {};
    case boost::json::kind::array: {
      std::string out;
      for (const auto& e : v.get_array()) {
        if (!out.empty()) out += ", ";
        out += e.is_string() ? std::string(e.get_string()) : util::JsonCompact(e);
      }
      return out;
    }
    default:
      return util::JsonCompact(v);
  }
}

}  // namespace

boost::json::object parseHTTPRequest(std::string_view data) {
  boost::json::object info;
  // Data without any line feed gives an empty object, with no "Body" either.
  if (data.find('\n') == std::string_view::npos) return info;

  size_t pos = 0;
  const std::string_view first = util::Trim(NextLine(data, pos));
  const auto words = Words(first);
  if (words.empty()) return info;
  // One entry per line and a few more (the request line's three, "host",
  // "Body", and what the engine adds): sized once instead of grown entry by
  // entry.
  info.reserve(std::min<std::size_t>(static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n')), 64) + 5);

  // A first word holding a slash, such as "HTTP/1.1", marks a response's status line; otherwise
  // the line is read as method, address and version.
  if (words[0].find('/') == std::string_view::npos) {
    info["Request Method"] = words[0];
    info["Request Url"] = words.size() > 1 ? words[1] : std::string_view{};
    info["httpVersion"] = words.size() > 2 ? words[2] : std::string_view{};
  } else {
    info["httpVersion"] = words[0];
    info["Status-Text"] = "";
    info["Status Code"] = "";
    info["Status"] = "";
    if (words.size() > 1) {
      info["Status"] = words[1];
      info["Status Code"] = words[1];
      // Offset just past the status code within the trimmed line. For "HTTP/1.1 404 Not Found"
      // this gives Status "404", Status-Text "Not Found" and Status Code "404 Not Found".
      const size_t after = static_cast<size_t>(words[1].data() + words[1].size() - first.data());
      const std::string_view reason = util::Trim(first.substr(after));
      if (!reason.empty()) {
        info["Status-Text"] = reason;
        std::string code(words[1]);
        code += ' ';
        code += reason;
        info["Status Code"] = code;
      }
    }
  }

  for (;;) {
    if (pos >= data.size()) break;
    const std::string_view raw = NextLine(data, pos);
    // An empty line ends the head; whatever follows is the body.
    if (raw == "\r\n" || raw == "\n") break;
    const std::string_view line = util::Trim(raw);
    const size_t colon = line.find(':');
    // Lines without a colon are skipped, and a header sent twice keeps only its last value. A
    // "Host" header in any case is also stored as "host", so both keys reach the tables.
    if (colon != std::string_view::npos) {
      const std::string_view name = line.substr(0, colon);
      const std::string_view value = util::Trim(line.substr(colon + 1));
      info[name] = value;
      if (util::EqualsIgnoreCase(name, "host")) info["host"] = value;
    }
    // A last line without its line feed was the end of the head.
    if (raw.empty() || raw.back() != '\n') break;
  }

  // Everything after the head, with NUL bytes dropped; empty when the head ran to the end of data.
  std::string body;
  body.reserve(data.size() - pos);
  for (size_t i = pos; i < data.size(); ++i) {
    if (data[i] != '\0') body += data[i];
  }
  info["Body"] = std::move(body);
  return info;
}

boost::json::value dealRequestMap(const boost::json::object& requestInfo, std::int64_t timeDue) {
  static constexpr std::array<std::string_view, 3> kTitles = {"General", "Request Headers", "Response Headers"};
  std::array<boost::json::array, 3> children;

  // Groups are numbered from 1; each item's key is the group and its 1-based position, so the
  // third item of group 2 gets "2-3".
  auto add = [&](int group, std::string_view key, const boost::json::value& value) {
    auto& list = children[static_cast<size_t>(group - 1)];
    const std::string lower = util::AsciiLower(key);
    std::string title(key);
    title += ": ";
    // Credentials would otherwise be kept in the log file and shown to the page.
    title += (lower == "authorization" || lower == "cookie") ? std::string("[redacted]") : ValueText(value);
    boost::json::object item;
    item.reserve(2);  // sized once: a record holds dozens of these small objects
    item["title"] = std::move(title);
    item["key"] = std::to_string(group) + "-" + std::to_string(list.size() + 1);
    list.emplace_back(std::move(item));
  };

  // Items follow the order of keys in requestInfo.
  for (const auto& kv : requestInfo) {
    const std::string lower = util::AsciiLower(kv.key());
    if (In(kGeneralArr, lower)) add(1, kv.key(), kv.value());
    if (In(kRequestHeadersArr, lower)) add(2, kv.key(), kv.value());
    if (In(kResponsetHeadersArr, lower)) add(3, kv.key(), kv.value());
  }

  boost::json::array headers;
  headers.reserve(3);
  for (int g = 1; g <= 3; ++g) {
    boost::json::object group;
    group.reserve(4);
    group["id"] = g;
    group["title"] = kTitles[static_cast<size_t>(g - 1)];
    group["key"] = std::to_string(g);
    group["children"] = std::move(children[static_cast<size_t>(g - 1)]);
    headers.emplace_back(std::move(group));
  }

  boost::json::object record;
  record.reserve(3);
  const auto* body = requestInfo.if_contains("Body");
  // A record built from an object without "Body", such as the empty one parsed from data without a
  // line feed, holds null here.
  record["body"] = body ? *body : boost::json::value(nullptr);
  record["headers"] = std::move(headers);
  record["time"] = timeDue;
  return record;
}

}  // namespace tansel::usage

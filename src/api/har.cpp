/*
 * Turns one usage-log entry, as the log API lists it in JSON, into a HAR 1.2 entry, and wraps a
 * list of such entries in a HAR document. The lenient readers Text and Integer let a missing or
 * mistyped field read as empty or 0 instead of failing. GroupItems splits the "Name: value" items
 * of the result's header groups: 0 is General, 1 is the request headers, 2 is the response
 * headers. HarEntry builds the request, response and timings from those groups and from the
 * entry's own fields. HarDocument then puts the entries under "log".
 */
#include "api/har.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>

#include "util/text.hpp"

namespace tansel::api {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// An empty view when the key is missing or not a string, so callers only test empty(); the view
// points into `o`, which must outlive it.
std::string_view Text(const object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

// Signed and unsigned JSON integers are both read; any other type, doubles and numeric strings
// included, reads as 0.
std::int64_t Integer(const object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  return 0;
}

// The leading decimal number of "200 OK" or "35 ms"; nullopt when there is none.
std::optional<std::int64_t> LeadingNumber(std::string_view text) {
  std::int64_t n = 0;
  // from_chars takes an optional minus but no leading blank or plus sign: "35 ms" gives 35, while
  // " 35" and "OK" give nullopt.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return n;
}

// The items of one group of a detail record as (name, value) pairs: each
// item's title is "Name: value".
std::vector<std::pair<std::string, std::string>> GroupItems(const object& result, std::size_t group) {
  std::vector<std::pair<std::string, std::string>> items;
  const auto* headers = result.if_contains("headers");
  // `group` indexes result.headers; an entry whose array is shorter than group + 1, or missing,
  // yields no items rather than an error.
  if (!headers || !headers->is_array() || headers->get_array().size() <= group) return items;
  const auto& g = headers->get_array()[group];
  const auto* children = g.is_object() ? g.get_object().if_contains("children") : nullptr;
  if (!children || !children->is_array()) return items;
  for (const auto& child : children->get_array()) {
    if (!child.is_object()) continue;
    const std::string_view title = Text(child.get_object(), "title");
    const auto sep = title.find(": ");
    if (sep == std::string_view::npos) continue;
    items.emplace_back(std::string(title.substr(0, sep)), std::string(title.substr(sep + 2)));
  }
  return items;
}

std::string Find(const std::vector<std::pair<std::string, std::string>>& items, std::string_view name) {
  for (const auto& [k, v] : items) {
    // The first match wins, compared ignoring case; an absent name gives "", which the callers
    // treat as unknown.
    if (util::EqualsIgnoreCase(k, name)) return v;
  }
  return {};
}

array NameValues(const std::vector<std::pair<std::string, std::string>>& items) {
  array out;
  for (const auto& [k, v] : items) out.push_back(object{{"name", k}, {"value", v}});
  return out;
}

array QueryString(const std::string& url) {
  array out;
  // A text that is not an absolute URI, such as a bare host:port, gives an empty query list
  // instead of failing the entry.
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return out;
  for (const auto& p : parsed->params()) out.push_back(object{{"name", p.key}, {"value", p.value}});
  return out;
}

bool IsTunnel(std::string_view protocol) { return protocol == "https" || protocol == "socks5"; }

// The URL an entry stands for: the captured absolute URL, or the tunnel's
// target written as a URL of its protocol.
std::string EntryUrl(const object& entry, const std::string& captured, std::string_view protocol) {
  if (captured.starts_with("http://") || captured.starts_with("https://")) return captured;
  const std::string host(Text(entry, "host"));
  if (!host.empty() && protocol == "https") return "https://" + host + "/";
  if (!host.empty() && protocol == "socks5") return "socks5://" + host;
  const std::string url(Text(entry, "url"));
  return url.empty() ? captured : url;
}

}  // namespace

std::string IsoTime(std::int64_t seconds) {
  // Calendar arithmetic rather than gmtime_r: the same on every platform.
  using namespace std::chrono;
  // floor<days> rounds toward negative infinity, so a time before 1970 gives the previous date and
  // a time of day within 00:00:00..23:59:59.
  const sys_seconds at{std::chrono::seconds{seconds}};
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss clock{at - day};
  // The 40 bytes leave room for years wider than four digits; snprintf truncates rather than
  // writing past the buffer.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.000Z", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buf;
}

object HarEntry(const object& entry) {
  // The static empty object lets `result` be a reference in every case; a missing result, or a
  // string one (a refusal message), reads as no groups, no time and no body.
  static const object kEmptyResult;
  const auto* result_value = entry.if_contains("result");
  const object& result = result_value && result_value->is_object() ? result_value->get_object() : kEmptyResult;
  const auto general = GroupItems(result, 0);
  const auto request_headers = GroupItems(result, 1);
  auto response_headers = GroupItems(result, 2);
  // "Status" and "Status-Text" are the capture's own keys, not headers sent.
  std::erase_if(response_headers, [](const auto& kv) {
    return util::EqualsIgnoreCase(kv.first, "status") || util::EqualsIgnoreCase(kv.first, "status-text");
  });

  const std::string_view protocol = Text(entry, "use_protocol");
  const std::string url = EntryUrl(entry, Find(general, "Request Url"), protocol);
  std::string method = Find(general, "Request Method");
  // A tunnel's capture records no method, so CONNECT is supplied; that also sets the request's
  // bodySize to 0 below.
  if (method.empty() && IsTunnel(protocol)) method = "CONNECT";

  // "200 OK" under General, else the entry's own status text.
  std::string status_text = Find(general, "Status Code");
  if (status_text.empty()) status_text = std::string(Text(entry, "status"));
  // "200 OK" gives status 200 and reason "OK"; a text without a leading number gives status 0, and
  // one without a blank gives an empty reason.
  const std::int64_t status = LeadingNumber(status_text).value_or(0);
  const auto space = status_text.find(' ');
  const std::string reason = space == std::string::npos ? std::string() : status_text.substr(space + 1);

  // The upstream connect time is all the log measured.
  std::int64_t connect_ms = 0;
  // Only an integer result.time is taken; otherwise the entry's time text such as "35 ms" gives
  // 35, and a negative value is clamped to 0.
  if (const auto* t = result.if_contains("time"); t && t->is_int64()) {
    connect_ms = t->get_int64();
  } else {
    connect_ms = LeadingNumber(Text(entry, "time")).value_or(0);
  }
  if (connect_ms < 0) connect_ms = 0;

  object content{{"size", 0}, {"mimeType", Find(response_headers, "Content-Type")}};
  // -1 is the format's unknown size and stays for ordinary entries; content.size stays 0 when no
  // body string was kept.
  std::int64_t body_size = -1;
  if (const auto* body = result.if_contains("body"); body && body->is_string()) {
    // The capture keeps the last buffer of the answer, not necessarily all of it.
    content["size"] = static_cast<std::int64_t>(body->get_string().size());
    content["text"] = body->get_string();
  } else if (IsTunnel(protocol)) {
    body_size = 0;  // nothing but the tunnel's bytes, counted in _flows
  }

  object request{{"method", method},
                 {"url", url},
                 {"httpVersion", ""},
                 {"cookies", array()},
                 {"headers", NameValues(request_headers)},
                 {"queryString", QueryString(url)},
                 {"headersSize", -1},
                 {"bodySize", method == "CONNECT" ? 0 : -1}};
  object response{{"status", status},
                  {"statusText", reason},
                  {"httpVersion", ""},
                  {"cookies", array()},
                  {"headers", NameValues(response_headers)},
                  {"content", std::move(content)},
                  {"redirectURL", Find(response_headers, "Location")},
                  {"headersSize", -1},
                  {"bodySize", body_size}};
  // The connect time is the whole measured time, so it also becomes the entry's total "time"; the
  // phases not measured are -1 or 0.
  object timings{{"blocked", -1}, {"dns", -1}, {"connect", connect_ms}, {"ssl", -1},
                 {"send", 0},     {"wait", 0}, {"receive", 0}};

  // An absent create_at reads as 0, giving "1970-01-01T00:00:00.000Z".
  object har{{"startedDateTime", IsoTime(Integer(entry, "create_at"))},
             {"time", connect_ms},
             {"request", std::move(request)},
             {"response", std::move(response)},
             {"cache", object()},
             {"timings", std::move(timings)},
             {"_port", Integer(entry, "port")},
             {"_protocol", protocol},
             {"_code", Integer(entry, "code")},
             {"_flows", Integer(entry, "flows")}};
  // Why an entry failed: the reason it was given, else a refusal's message.
  std::string_view why = Text(entry, "troubleshooting");
  // A troubleshooting text of "-" counts as none; then a string result, which the object lookup
  // above passed over, becomes the comment, and with neither no comment key is written.
  if (why == "-" || why.empty()) why = result_value && result_value->is_string() ? Text(entry, "result") : "";
  if (!why.empty()) har["comment"] = why;
  return har;
}

object HarDocument(array entries, const std::string& creator_version) {
  object creator{{"name", kHarCreator}, {"version", creator_version}};
  // The format version is fixed at "1.2"; only the creator's version comes from the caller.
  object log{{"version", "1.2"}, {"creator", std::move(creator)}, {"entries", std::move(entries)}};
  return object{{"log", std::move(log)}};
}

}  // namespace tansel::api

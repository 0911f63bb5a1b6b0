#include "util/helpers.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace tansel::util {

std::int64_t StoI(std::string_view s) {
  if (s.empty()) return 0;
  bool negative = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return 0;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return 0;
  }
  // Parse with the sign so that INT64_MIN is accepted and overflow detected.
  std::string digits = negative ? "-" : "";
  digits.append(s.substr(i));
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
  return v;
}

std::string ItoS(std::int64_t v) { return std::to_string(v); }

bool InArrayString(std::string_view elem, const std::vector<std::string>& list) {
  for (const auto& e : list) {
    if (e == elem) return true;
  }
  return false;
}

bool InArrar(std::string_view s, const std::vector<std::string>& li) { return InArrayString(s, li); }

bool InArrayInt(std::int64_t elem, const std::vector<std::int64_t>& list) {
  for (auto e : list) {
    if (e == elem) return true;
  }
  return false;
}

std::string Mif(bool condition, const std::string& true_val, const std::string& false_val) {
  return condition ? true_val : false_val;
}

namespace {
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    const size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s.swap(out);
}

std::string Two(int v) {
  // The fields of a std::tm are 0-99 here; printf's machinery for two digits
  // cost more than the rest of a time text.
  if (v >= 0 && v < 100) return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}
}  // namespace

std::string HtmlEs(std::string s) {
  ReplaceAll(s, "&lt;", "<");
  ReplaceAll(s, "&gt;", ">");
  ReplaceAll(s, "&quot;", "\"");
  ReplaceAll(s, "&#x27;", "'");
  ReplaceAll(s, "&#x60;", "`");
  ReplaceAll(s, "&amp;", "&");
  return s;
}

namespace {
// The standard library's conversion on every platform; its answer lives in a
// buffer shared by all callers, so one lock covers the call and the copy.
std::mutex local_time_mutex;
}  // namespace

std::tm LocalTime(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::lock_guard lock(local_time_mutex);
  // The log lines' clock and the process log's day name ask for the same
  // second over and over; each conversion looks at the zone file again (a
  // system call), so one conversion per second and zone serves them all (a
  // changed zone file is still seen within the second).
  static std::time_t last_time = -1;
  static std::tm last_tm{};
  static std::string last_zone;
  const char* zone = std::getenv("TZ");
  const std::string_view zone_now = zone ? std::string_view(zone) : std::string_view("\n");  // "\n": unset
  if (tt == last_time && tt != -1 && zone_now == last_zone) return last_tm;
  const std::tm* local = std::localtime(&tt);
  if (!local) return std::tm{};
  last_time = tt;
  last_tm = *local;
  last_zone.assign(zone_now);
  return last_tm;
}

namespace {
// The local time zone's name as the C library gives it ("UTC", "CET").
std::string ZoneName(const std::tm& tm) {
  char zone[64] = {};
  std::strftime(zone, sizeof zone, "%Z", &tm);
  return zone;
}
}  // namespace

std::int64_t GetNowInt() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t Time2Int(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string Time2Str(std::chrono::system_clock::time_point t, std::string_view formate) {
  return GetTimeStr(Time2Int(t), formate);
}

std::string TimesZt() { return GetTimeStr(0, "Y-m-d H:i:s MST"); }

std::string GetTimeStr(std::int64_t t, std::string_view f) {
  const std::tm tm = LocalTime(t > 0 ? t : GetNowInt());
  const std::string Y = std::to_string(tm.tm_year + 1900);
  const std::string m = Two(tm.tm_mon + 1), d = Two(tm.tm_mday);
  const std::string H = Two(tm.tm_hour), i = Two(tm.tm_min), s = Two(tm.tm_sec);
  if (f == "Y-m-d") return Y + "-" + m + "-" + d;
  if (f == "Ymd") return Y + m + d;
  if (f == "Y-m-d H:i") return Y + "-" + m + "-" + d + " " + H + ":" + i;
  if (f == "Y-m-d H:i:s") return Y + "-" + m + "-" + d + " " + H + ":" + i + ":" + s;
  if (f == "Y/m/d") return Y + "/" + m + "/" + d;
  if (f == "Y-m") return Y + "-" + m;
  if (f == "Ym") return Y + m;
  if (f == "m/d") return m + "/" + d;
  if (f == "m.d") return m + "." + d;
  if (f == "m-d H:i") return m + "-" + d + " " + H + ":" + i;
  if (f == "YmdH") return Y + m + d + H;
  if (f == "\xE5\xB9\xB4\xE6\x9C\x88\xE6\x97\xA5") {  // 年月日
    return Y + "\xE5\xB9\xB4" + m + "\xE6\x9C\x88" + d + "\xE6\x97\xA5";
  }
  if (f == "Y-m-d H:i:s MST") return Y + "-" + m + "-" + d + " " + H + ":" + i + ":" + s + " " + ZoneName(tm);
  return Y + m + d + H + i + s;
}

std::string_view LogClockPrefix() {
  thread_local std::int64_t cached_second = -1;
  thread_local char text[64];
  const std::int64_t now = GetNowInt();
  if (now != cached_second) {
    const std::tm tm = LocalTime(now);
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_second = now;
  }
  return text;
}

}  // namespace tansel::util

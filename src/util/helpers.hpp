#pragma once
// Small stateless helpers shared by several subsystems: number and text
// conversions, list membership, HTML un-escaping, time stamps and formats.
// All are safe to call from any thread.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tansel::util {

// Optional sign and decimal digits only; anything else, or overflow, gives 0.
std::int64_t StoI(std::string_view s);
std::string ItoS(std::int64_t v);

bool InArrayString(std::string_view elem, const std::vector<std::string>& list);
bool InArrar(std::string_view s, const std::vector<std::string>& li);
bool InArrayInt(std::int64_t elem, const std::vector<std::int64_t>& list);
std::string Mif(bool condition, const std::string& true_val, const std::string& false_val);

// Turns &lt; &gt; &quot; &#x27; &#x60; and then &amp; back into characters.
std::string HtmlEs(std::string s);

// Current local time "YYYY-MM-DD hh:mm:ss ZONE".
std::string TimesZt();
std::int64_t GetNowInt();
std::int64_t Time2Int(std::chrono::system_clock::time_point t);
std::string Time2Str(std::chrono::system_clock::time_point t, std::string_view formate);
// The local time of stamp `t` (now when t <= 0) in the form `formate` names.
std::string GetTimeStr(std::int64_t t, std::string_view formate);

// "YYYY/MM/DD hh:mm:ss " for the current second, as log lines start; cached
// per second and per thread because every proxied connection writes several.
std::string_view LogClockPrefix();

// Local broken-down time of a time stamp.
std::tm LocalTime(std::int64_t t);

}  // namespace tansel::util

#pragma once
// The process log: one levelled line per event in logs/proxy-YYYYMMDD.log,
// opened once at start and kept open. A line reads
//   [NOTICE]2024/09/13 10:15:02 [request host  203.0.113.7:443]
// Lines are handed to a writer thread in order and never interleave.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <boost/system/error_code.hpp>

namespace tansel::logger {

using Level = int;
inline constexpr const char* kLevelFlags[6] = {"DEBUG", "INFO", "NOTICE", "WARNING", "ERROR", "FATAL"};

// The level the callers of Info and Notice pass; 0 writes every line.
inline constexpr Level LoggerLevel = 0;

// Opens the day's file under `logs_dir` (created with its parents when
// missing). On failure prints "Permission :..." or "Fail to OpenFile :..." to
// standard error and exits with status 1.
void InitProcessLog(const std::string& logs_dir);
// The file name for the current local day: "proxy-YYYYMMDD.log".
std::string LogFileName();
// Waits until every line queued so far is in the file (or counted as dropped
// past the day's cap, TANSEL_PROCESSLOG_MAX_MB; the count is written then).
void FlushProcessLog();

// Whether a call at `level` writes a line named `name` (the level rules).
bool ShouldWrite(Level level, std::string_view name, bool level_zero_writes_all);

namespace detail {
inline void Append(std::string& out, std::string_view v) { out.append(v); }
inline void Append(std::string& out, const char* v) { out.append(v ? v : "<nil>"); }
inline void Append(std::string& out, const std::string& v) { out.append(v); }
inline void Append(std::string& out, const boost::system::error_code& ec) { out.append(ec.message()); }
inline void Append(std::string& out, const std::error_code& ec) { out.append(ec.message()); }
inline void Append(std::string& out, bool v) { out.append(v ? "true" : "false"); }
template <typename T>
  requires std::is_integral_v<T>
inline void Append(std::string& out, T v) {
  out.append(std::to_string(v));
}
// A connection writes many lines: each is built in the calling thread's own
// buffer (its memory kept from line to line) and copied once, into the
// writer's queue. StartLine empties the buffer and puts `prefix` and the clock
// in it; FinishLine adds the line feed and queues the line.
std::string& StartLine(std::string_view prefix);
void FinishLine(std::string& line);

template <typename... Values>
void Log(Level level, std::string_view name, std::string_view prefix, bool zero_all, const Values&... values) {
  if (!ShouldWrite(level, name, zero_all)) return;
  std::string& line = StartLine(prefix);
  line += '[';
  bool first = true;
  ((first ? void(first = false) : void(line += ' '), Append(line, values)), ...);
  line += ']';
  FinishLine(line);
}
}  // namespace detail

template <typename... Values>
void Info(Level level, const Values&... values) {
  detail::Log(level, "INFO", "[INFO]", true, values...);
}
template <typename... Values>
void Notice(Level level, const Values&... values) {
  detail::Log(level, "NOTICE", "[NOTICE]", true, values...);
}
template <typename... Values>
void Warn(Level level, const Values&... values) {
  detail::Log(level, "WARNING", "[WARNING]", false, values...);
}

}  // namespace tansel::logger

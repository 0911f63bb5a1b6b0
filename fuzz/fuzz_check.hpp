#pragma once
// What every fuzz target shares: the input as text, and a check that stops
// the run with a message (an abort is what libFuzzer records as a finding, so
// a broken promise is kept as a crash input like any memory fault).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace tansel::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first line feed, and the rest after it: targets that
// take two inputs (a pattern and a URL, a boundary and a body) read them so,
// which keeps their seed files readable.
inline std::pair<std::string_view, std::string_view> FirstLine(std::string_view text) {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return {text, {}};
  return {text.substr(0, lf), text.substr(lf + 1)};
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace tansel::fuzz

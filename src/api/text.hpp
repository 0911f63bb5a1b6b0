#pragma once
// Text helpers for form inputs: white space as Unicode defines it (forms may
// carry no-break or ideographic spaces), and splitting that keeps empty pieces.
#include <string>
#include <string_view>
#include <vector>

namespace tansel::api {

// Length of the white-space character at the start of `s`, 0 when there is none.
size_t LeadingSpaceLength(std::string_view s);
bool StartsWithSpace(std::string_view s);

// `s` without leading and trailing white space (ASCII and Unicode spaces).
std::string TrimSpace(std::string_view s);

// Every piece between the separators, empty ones included; "" gives {""}.
std::vector<std::string> SplitAll(std::string_view s, char sep);

// `s` without any leading and trailing `c`.
std::string_view TrimChar(std::string_view s, char c);

}  // namespace tansel::api

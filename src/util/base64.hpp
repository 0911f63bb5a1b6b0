#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding), as rule patterns are stored.
#include <string>
#include <string_view>

namespace tansel::util {

std::string Base64Encode(std::string_view data);

// Decodes as far as the text is valid: the complete groups before the first
// bad character (CR and LF are skipped), so a damaged stored pattern still
// shows what can be read of it.
std::string Base64DecodePrefix(std::string_view text);

}  // namespace tansel::util

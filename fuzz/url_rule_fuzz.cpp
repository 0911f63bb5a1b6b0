// A URL rule as the user types it (first line) against a URL (the rest): as
// an expression or, when it is none, as plain text; and as the configuration
// stores it, in Base64, through the shared cache.
#include <string>

#include "fuzz_check.hpp"
#include "net/url_rule.hpp"
#include "util/base64.hpp"

namespace net = tansel::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [pattern, url] = tansel::fuzz::FirstLine(tansel::fuzz::AsText(data, size));
  const bool typed = net::UrlPatternMatches(pattern, url, net::EmptyPattern::kMatchesNothing);
  const bool stored = net::StoredUrlRuleMatches(tansel::util::Base64Encode(pattern), url);
  if (!pattern.empty()) tansel::fuzz::Check(typed == stored, "a stored rule matches as the typed one");
  // Damaged Base64 is used as far as it decodes.
  (void)net::StoredUrlRuleMatches(pattern, url);
  return 0;
}

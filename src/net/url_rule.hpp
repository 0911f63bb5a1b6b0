#pragma once
// The URL rule's matcher, shared by the engine's access check and the port
// test: a pattern in RE2 syntax searched anywhere in the URL, or, when it does
// not compile, the pattern as plain text. Patterns are compiled afresh on
// every call, so a rule changed through the API applies to the next check.
#include <string_view>

namespace tansel::net {

// What an empty pattern means differs by caller. A stored rule with an empty
// pattern matches the empty text and so every URL: the engine refuses every
// connection of the port. A port test sent without a pattern has no rule to
// apply: it matches nothing.
enum class EmptyPattern { kMatchesEverything, kMatchesNothing };

// Whether `pattern` occurs in `url`, as an expression or, failing that, as text.
bool UrlPatternMatches(std::string_view pattern, std::string_view url, EmptyPattern empty);

// A rule as the configuration stores it: the pattern in standard Base64, used
// as far as it decodes. An empty pattern matches everything.
bool StoredUrlRuleMatches(std::string_view base64Pattern, std::string_view url);

// Whether a rule's action type names the URL rule ("url" in any letter case).
bool IsUrlActionType(std::string_view actionType);

}  // namespace tansel::net

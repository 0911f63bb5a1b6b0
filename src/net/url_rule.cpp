#include "net/url_rule.hpp"

#include <string>

#include <re2/re2.h>

#include <boost/beast/core/string.hpp>

#include "util/base64.hpp"

namespace tansel::net {

bool UrlPatternMatches(std::string_view pattern, std::string_view url, EmptyPattern empty) {
  if (pattern.empty()) return empty == EmptyPattern::kMatchesEverything;
  RE2::Options options;
  // A pattern that is not an expression is still a valid rule (plain text):
  // nothing to report.
  options.set_log_errors(false);
  const RE2 re(pattern, options);
  if (re.ok()) return RE2::PartialMatch(url, re);
  return url.find(pattern) != std::string_view::npos;
}

bool StoredUrlRuleMatches(std::string_view base64Pattern, std::string_view url) {
  return UrlPatternMatches(util::Base64DecodePrefix(base64Pattern), url, EmptyPattern::kMatchesEverything);
}

bool IsUrlActionType(std::string_view actionType) { return boost::beast::iequals(actionType, "url"); }

}  // namespace tansel::net

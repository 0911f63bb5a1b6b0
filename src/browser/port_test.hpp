#pragma once
// Testing a port against a web address: the request's own URL rule first (a
// match answers 502 without any traffic), else a GET sent from the machine's
// LAN address and the tested port number, reported like a usage-log detail.
#include <string>

#include "api/http_types.hpp"

namespace tansel::browser {

// The address as tested: "http://" put in front when it holds "http" nowhere.
std::string WithScheme(const std::string& url);
// An absolute http or https URL.
bool isValidURL(const std::string& url);
// Whether the rule (action type "url", any case) matches `url`: the pattern as
// a regular expression anywhere in it, or as plain text when it does not compile.
bool RuleMatches(const std::string& action_type, const std::string& value, const std::string& url);

// Handler of /api/test.
api::ApiResponse TestUse(const api::ApiRequest& req);

}  // namespace tansel::browser

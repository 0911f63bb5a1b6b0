#pragma once
// Testing a port against a web address: the request's own URL rule first (a
// match answers 502 without any traffic), else a GET sent through the tested
// port (see port_probe.hpp), reported like a usage-log detail record.
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "browser/port_probe.hpp"

namespace tansel::browser {

// The address as tested: "http://" put in front when it holds "http" nowhere.
std::string WithScheme(const std::string& url);
// An absolute http or https URL.
bool isValidURL(const std::string& url);
// Whether the rule (action type "url", any case) matches `url`: the pattern as
// a regular expression anywhere in it, or as plain text when it does not
// compile. A rule without a pattern matches nothing.
bool RuleMatches(const std::string& action_type, const std::string& value, const std::string& url);

// The capture map of a fetch of `url` (valid, see isValidURL): the fixed
// items, each header of the final request with its list of values, each
// response header (the last of several; a name equal to a fixed item
// replaces it) and the body.
boost::json::object FetchCapture(const std::string& url, const ProbeExchange& ex);

// The detail records the test answers with: for a rule match (status 502,
// body "Rules match", time 0) and for a fetch that was answered.
boost::json::value RuleMatchRecord(const std::string& url);
boost::json::value FetchRecord(const std::string& url, const ProbeExchange& ex);

}  // namespace tansel::browser

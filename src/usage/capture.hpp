#pragma once
// Request capture: the raw head of an HTTP message turned into the flat
// capture map, and the capture map arranged into the request-detail record
// that the usage log stores and the web interface shows like a browser's
// network inspector ("General", "Request Headers", "Response Headers").
#include <cstdint>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tansel::usage {

// Reads an HTTP request or response head (and whatever body bytes follow) into
// a capture map: "Request Method"/"Request Url" or "Status"/"Status Code"/
// "Status-Text", "httpVersion", each header as spelled, "host" again in lower
// case, and "Body" without NUL bytes. Data without a line feed, or whose first
// line holds no word, gives the empty map. Pure; never fails.
boost::json::object parseHTTPRequest(std::string_view data);

// Sorts the grouped keys of `requestInfo` into the three display groups and
// returns {"body": requestInfo["Body"] or null, "headers": [3 groups],
// "time": timeDue}. Values of Authorization and Cookie are shown as
// "[redacted]": the record is stored in the usage log and pushed to the page.
boost::json::value dealRequestMap(const boost::json::object& requestInfo, std::int64_t timeDue);

}  // namespace tansel::usage

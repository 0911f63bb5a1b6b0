#pragma once
// Request inputs as the handlers read them: URL-encoded pairs (the query
// string and form bodies) and multipart form bodies. Pure functions over text;
// a malformed pair or part is skipped and the rest is still read, the way
// browsers' and scripts' forms have always been accepted.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tansel::api {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX escapes, and "+" as a blank when `plus_is_space`; nullopt when
// an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space);

// "a=1&b=x+y": pairs split at "&"; a pair without "=" has the empty value;
// empty pairs, pairs holding ";" and pairs with a bad escape are skipped.
FormFields ParseUrlEncoded(std::string_view text);

// The fields of a multipart/form-data body with the given boundary, in order.
// Parts that carry a file name are uploads, not fields, and are left out
// unless `with_uploads` (the one handler that takes a file asks for them).
// A malformed or truncated body gives no fields at all: a half-read form
// would let a handler clear the fields it lost.
FormFields ParseMultipart(std::string_view body, std::string_view boundary, bool with_uploads = false);

// A header value's media type in lower case and its parameters
// ("multipart/form-data; boundary=xyz"); parameter names in lower case,
// quoted values unquoted.
struct MediaType {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;
  std::string Param(std::string_view name) const;
};
MediaType ParseMediaType(std::string_view header_value);

// The body's form fields by its Content-Type: URL-encoded or multipart; any
// other type carries no fields.
FormFields ParseFormBody(std::string_view content_type, std::string_view body);

}  // namespace tansel::api

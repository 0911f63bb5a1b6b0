// The management API's form readers. The first line is a Content-Type (or a
// bare multipart boundary), the rest the body.
#include "api/form.hpp"
#include "fuzz_check.hpp"

namespace api = tansel::api;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tansel::fuzz::AsText(data, size);
  const auto [contentType, body] = tansel::fuzz::FirstLine(text);

  (void)api::PercentDecode(text, true);
  (void)api::ParseUrlEncoded(text);
  const api::MediaType media = api::ParseMediaType(contentType);
  (void)media.Param("boundary");
  (void)api::ParseFormBody(contentType, body);
  (void)api::ParseMultipart(body, contentType);
  return 0;
}

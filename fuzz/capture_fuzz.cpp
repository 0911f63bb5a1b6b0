// The usage log's capture of a request or answer head (and the body bytes
// after it), and its arrangement into the detail record the page shows.
#include <boost/json/serialize.hpp>

#include "fuzz_check.hpp"
#include "usage/capture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto captured = tansel::usage::parseHTTPRequest(tansel::fuzz::AsText(data, size));
  const auto record = tansel::usage::dealRequestMap(captured, 0);
  (void)boost::json::serialize(record);
  return 0;
}

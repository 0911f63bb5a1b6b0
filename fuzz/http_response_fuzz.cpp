// An origin's answer, split into reads at places the input chooses, through
// the tracker that frames it for the client. Its first byte says whether the
// request was HEAD and how the rest is cut.
#include <string>

#include "fuzz_check.hpp"
#include "net/http_response.hpp"

using tansel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool bodiless = data[0] & 1;
  const std::size_t step = 1 + (data[0] >> 1);  // read sizes of 1 to 128 bytes
  std::string_view rest = tansel::fuzz::AsText(data + 1, size - 1);

  tansel::net::ResponseTracker tracker(bodiless);
  std::string out;
  while (!rest.empty()) {
    const std::string_view read = rest.substr(0, step);
    rest.remove_prefix(read.size());
    const bool wasComplete = tracker.Complete();
    const std::size_t before = out.size();
    tracker.Feed(read, out);
    if (wasComplete) Check(out.size() == before, "nothing passes after the end of the answer");
  }
  tracker.Finish(out);
  Check(tracker.CapturedHead().size() <= tansel::net::kCapturedHeadSize, "the captured head is bounded");
  Check(tracker.CapturedBody().size() <= tansel::net::kCapturedBodySize, "the captured body is bounded");
  return 0;
}

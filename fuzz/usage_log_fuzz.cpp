// use.log read back: every line, however damaged (a disk that filled, a hand
// edit), becomes an entry whose encoded forms are still JSON, since the
// monitor pushes them and the log API lists them to the page as they are.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "fuzz_check.hpp"
#include "usage/log_store.hpp"

namespace usage = tansel::usage;
using tansel::fuzz::Check;

namespace {

bool IsJson(const std::string& text) {
  boost::system::error_code ec;
  (void)boost::json::parse(text, ec, {}, usage::LineParseOptions());
  return !ec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = tansel::fuzz::AsText(data, size);
  std::vector<usage::LogEntry> entries;
  while (!rest.empty()) {
    const auto [line, after] = tansel::fuzz::FirstLine(rest);
    entries.push_back(usage::ParseLogLine(line, static_cast<std::int64_t>(entries.size()) + 1));
    rest = after;
  }

  for (const auto& e : entries) {
    std::string listed;
    usage::AppendResLogData(listed, e);
    Check(IsJson(listed), "a listed entry is JSON");
  }
  const std::string push = usage::BuildPushMessage(entries);
  Check(IsJson(push), "a push is JSON");
  return 0;
}

// The data file and the reference files as the lenient reader takes them in.
// A file read and written once is a fixed point: reading what was written and
// writing it again gives the same text, so a restart never changes the file.
#include <string>

#include <boost/json/value.hpp>

#include "config/models.hpp"
#include "fuzz_check.hpp"
#include "util/json_read.hpp"

namespace config = tansel::config;
using tansel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = tansel::util::ParseJson(tansel::fuzz::AsText(data, size));
  if (!value) return 0;

  const std::string written = config::EncodeProxyConfiguration(config::ProxyConfigurationFromJson(*value));
  const auto reread = tansel::util::ParseJson(written);
  Check(reread.has_value(), "the written data file parses");
  const std::string rewritten = config::EncodeProxyConfiguration(config::ProxyConfigurationFromJson(*reread));
  Check(written == rewritten, "a written data file reads back to itself");

  // The reference files are arrays of records.
  if (value->is_array()) {
    for (const auto& e : value->get_array()) {
      (void)config::ToJson(config::ColumnModelFromJson(e));
      (void)config::ToJson(config::BrowserSettingFromJson(e));
    }
  }
  return 0;
}

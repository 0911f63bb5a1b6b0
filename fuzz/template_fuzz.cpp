// The page template engine over arbitrary template text, with the functions
// every page may call.
#include <string>

#include "fuzz_check.hpp"
#include "web/template.hpp"

namespace web = tansel::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const web::FuncMap funcs = web::MapFuncs();
  std::string error;
  const auto parsed = web::Template::Parse(tansel::fuzz::AsText(data, size), funcs, error);
  if (!parsed) return 0;
  std::string out;
  (void)parsed->Execute(out, error);
  return 0;
}

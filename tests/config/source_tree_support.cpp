// The reference files are read from the working directory, which ctest sets
// to the source tree; running the program by hand from elsewhere works too.
#include <unistd.h>

namespace {
const bool kInSourceTree = [] { return ::chdir(TANSEL_SOURCE_DIR) == 0; }();
}  // namespace

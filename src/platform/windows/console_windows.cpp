// Windows implementation of the raw console streams.
#include "platform/console.hpp"

#include "platform/windows/wide.hpp"

namespace tansel::platform {
namespace {

void WriteAllTo(DWORD which, std::string_view bytes) {
  // The console shows the program's UTF-8 as such (once, before the first line).
  static const bool utf8 = ::SetConsoleOutputCP(CP_UTF8) != 0;
  (void)utf8;
  const HANDLE out = ::GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::size_t off = 0;
  while (off < bytes.size()) {
    DWORD written = 0;
    if (!::WriteFile(out, bytes.data() + off, static_cast<DWORD>(bytes.size() - off), &written, nullptr) ||
        written == 0) {
      break;
    }
    off += written;
  }
}

}  // namespace

void WriteStandardOutput(std::string_view bytes) { WriteAllTo(STD_OUTPUT_HANDLE, bytes); }

void WriteStandardError(std::string_view bytes) { WriteAllTo(STD_ERROR_HANDLE, bytes); }

}  // namespace tansel::platform

#pragma once
// Text at the Windows boundary: the program keeps UTF-8, the system takes and
// gives UTF-16. Only the files of this folder include it.
#include <windows.h>

#include <string>
#include <string_view>

namespace tansel::platform::windows {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The system's own text for an error number, without the trailing line break.
std::string SystemMessage(DWORD error);

}  // namespace tansel::platform::windows

#pragma once
// A program's arguments as one Windows command line: Windows hands a program
// a single text that its C runtime splits again, so every argument must be
// quoted such that the split gives it back unchanged (empty ones included).
// Pure; the Windows process start uses it.
#include <string>
#include <vector>

namespace tansel::platform {

// One argument, quoted only when it needs it (empty, or holding a space, a
// tab, a line break or a double quote).
std::string QuoteArgument(const std::string& argument);

// `argv` quoted one by one and joined by single spaces.
std::string JoinCommandLine(const std::vector<std::string>& argv);

}  // namespace tansel::platform

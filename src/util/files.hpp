#pragma once
#include <string>

namespace tansel::util {

// Makes sure the file at `dir` exists (despite the name, a file path): creates
// its folder with all missing parents and an empty file, never emptying one
// that exists. False when it cannot; prints "Error creating file:" then.
bool CreateDir(const std::string& dir);
// True when `dir` exists and is a folder.
bool IsDirExist(const std::string& dir);
// Creates `dir` and missing parents with `mode`; true when it exists afterwards.
bool MakeDirs(const std::string& dir, unsigned mode);

}  // namespace tansel::util

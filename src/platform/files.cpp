/*
 * Portable helpers over the platform file calls: CreateDir makes sure a file and its parent
 * folders exist, and ReadWholeFile pulls a file into a string chunk by chunk.
 */
#include "platform/files.hpp"

#include "platform/console.hpp"
#include "platform/platform.hpp"

namespace tansel::platform {

bool CreateDir(const std::string& path) {
  if (IsDirectory(path)) return true;
  const auto separator = path.find_last_of(PathSeparator());
  // A separator at index 0, as in "/data", leaves no parent to make, so only the file is created.
  if (separator != std::string::npos && separator > 0) {
    if (!MakeDirectories(path.substr(0, separator), FolderAccess::kOwnerWritable).ok()) return false;
  }
  if (const FileStatus made = CreateFileIfMissing(path); !made.ok()) {
    ConsoleLine("Error creating file: " + made.error);
    return false;
  }
  return true;
}

FileStatus ReadWholeFile(const std::string& path, std::string& out) {
  FileReader reader;
  if (FileStatus opened = reader.Open(path); !opened.ok()) return opened;
  out.clear();
  char chunk[16384];
  // Each read starts at out's current length, so after 16384 bytes the next read begins at offset
  // 16384.
  for (std::size_t n; (n = reader.ReadSomeAt(out.size(), chunk)) > 0;) out.append(chunk, n);
  return {};
}

}  // namespace tansel::platform

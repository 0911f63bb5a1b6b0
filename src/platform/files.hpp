#pragma once
// Files and folders: what the system must do for the data file, use.log and
// the process log (permissions, durable replacement, appends in one call).
// Failures come back with the system's own message; callers decide what to print.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tansel::platform {

struct FileStatus {
  enum class Code { kOk, kNotFound, kDenied, kFailed };
  Code code = Code::kOk;
  std::string error;  // the system's message for the failure; empty when ok
  bool ok() const { return code == Code::kOk; }
};

// Who may use a folder MakeDirectories creates (an existing one is left alone).
enum class FolderAccess {
  kDefault,        // what the process's file-creation mask allows
  kOwnerWritable,  // everyone reads, the owner writes
  kOwnerOnly,      // the owner alone (folders that hold upstream passwords)
};

// Ok when something exists at `path`; kDenied when the system refuses to look.
FileStatus ProbePath(const std::string& path);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// Creates `dir` with every missing parent; ok when it is a folder afterwards.
FileStatus MakeDirectories(const std::string& dir, FolderAccess access);
// Creates an empty file at `path` unless one exists; never empties one.
FileStatus CreateFileIfMissing(const std::string& path);
// Makes sure a FILE and its folder exist (despite the name): creates the
// folder with all missing parents and an empty file, never emptying one that
// exists. False when it cannot; prints "Error creating file: ..." when the
// file itself could not be made.
bool CreateDir(const std::string& path);
// The names of the entries in `dir` (no "." or ".."), in no particular order;
// empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string& dir);
// Removes the file at `path`.
FileStatus RemoveFile(const std::string& path);
// Gives the file at `from` the name `to`, replacing what was there.
FileStatus RenameFile(const std::string& from, const std::string& to);
// Limits the file at `path` to its owner (read and write).
void MakeOwnerOnly(const std::string& path);
// Replaces the file at `path` with `bytes` through a temporary file in the same
// folder made durable before it takes the file's place, so that a crash never
// leaves it cut short. The result is readable by its owner only. A file the
// user has marked read-only is refused and keeps its content; on any failure
// the old file stays as it was and no temporary file is left.
FileStatus ReplaceFileAtomically(const std::string& path, std::string_view bytes);

// The whole content of the file at `path` into `out`.
FileStatus ReadWholeFile(const std::string& path, std::string& out);

// What identifies a file's content across opens: the same file (not one
// replaced under the same name) and how long it is now.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  std::uint64_t size = 0;
};
// The identity of the file now at `path` (one look, nothing opened).
FileStatus IdentifyPath(const std::string& path, FileIdentity& out);

// A file open for reading at given offsets.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  FileStatus Open(const std::string& path);
  FileStatus Identify(FileIdentity& out) const;
  // Reads up to out.size() bytes at `offset` in one go; 0 at the end or on failure.
  std::size_t ReadSomeAt(std::uint64_t offset, std::span<char> out) const;
  void Close();

 private:
  std::intptr_t handle_ = -1;
};

// A file open for writing. Each Write is one system call, so that lines
// appended by several writers at once stay whole.
class FileWriter {
 public:
  enum class Mode {
    kAppend,          // an existing file, written at its end
    kAppendOrCreate,  // the same, created (readable by everyone) when missing
    kTruncate,        // an existing file, emptied
  };
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  FileStatus Open(const std::string& path, Mode mode);
  bool IsOpen() const { return handle_ != -1; }
  // One write of `bytes`; ok only when every byte went out.
  FileStatus Write(std::string_view bytes);
  // Writes all of `bytes`, going on after partial writes; stops at a failure.
  void WriteAll(std::string_view bytes);
  // Appends all of `bytes` or nothing: after a failure part way (a full disk)
  // the file is cut back to its length before the call, so that no piece of
  // a line stays behind for the next one to be glued to. Only for a file
  // that no one else writes meanwhile.
  FileStatus AppendWhole(std::string_view bytes);
  // The file's length now.
  FileStatus Size(std::uint64_t& out) const;
  void Close();

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace tansel::platform

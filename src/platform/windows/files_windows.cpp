// Windows implementation of files and folders: UTF-16 paths at the system
// boundary; every handle shares reading, writing and deleting so that use.log
// can be rotated while the log page reads it, as on Linux.
#include "platform/files.hpp"

#include <random>

#include "platform/windows/wide.hpp"

namespace tansel::platform {
namespace {

using windows::Wide;

// Handles opened with this mode never block another reader, writer, rename or delete of the same
// file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileStatus Failure(DWORD err) {
  FileStatus s;
  // A missing file and a missing folder on the way to it both count as kNotFound. Codes other than
  // those and access denied all become kFailed.
  s.code = (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? FileStatus::Code::kNotFound
           : err == ERROR_ACCESS_DENIED                                  ? FileStatus::Code::kDenied
                                                                         : FileStatus::Code::kFailed;
  s.error = windows::SystemMessage(err);
  return s;
}

// This must run straight after the failing call, before any other call can overwrite the thread's
// last error.
FileStatus LastFailure() { return Failure(::GetLastError()); }

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Stored(HANDLE handle) {
  // The invalid handle is stored as -1, the value Close tests for.
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool WriteWhole(HANDLE h, std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    DWORD written = 0;
    // WriteFile may take less than asked, so the loop goes on from the offset it reached.
    if (!::WriteFile(h, bytes.data() + off, static_cast<DWORD>(bytes.size() - off), &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    off += written;
  }
  return true;
}

// "<path>.XXXXXX": the form the store recognises as a save's leftover.
std::string TemporaryBeside(const std::string& path) {
  // There are 62 letters; `sizeof kLetters - 1` leaves out the terminating NUL, so each index
  // falls in 0..61.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Each thread has its own generator, seeded once, so concurrent saves never share generator
  // state.
  thread_local std::mt19937 random{std::random_device{}()};
  std::string name = path + '.';
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

FileStatus ProbePath(const std::string& path) {
  // Unlike PathExists, this keeps the reason, so a caller can tell a missing path from a denied
  // one.
  if (::GetFileAttributesW(Wide(path).c_str()) == INVALID_FILE_ATTRIBUTES) return LastFailure();
  return {};
}

bool PathExists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Folders under the user's profile are the user's alone by default, so every
// FolderAccess is what the profile gives.
FileStatus MakeDirectories(const std::string& dir, FolderAccess /*access*/) {
  // An empty path is reported as not found.
  if (dir.empty()) return Failure(ERROR_PATH_NOT_FOUND);
  if (IsDirectory(dir)) return {};
  // Parts that cannot be made (a drive such as "C:", the server part of a
  // network path) exist or not; only the folder being there at the end counts.
  DWORD last_error = ERROR_PATH_NOT_FOUND;
  // Each prefix that ends just before a separator is made in turn, and finally the whole path. For
  // "C:\a\b": pos 2 gives "C:", pos 4 gives "C:\a", pos 6 gives "C:\a\b". Starting at 1 skips an
  // empty prefix before a leading separator.
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && !IsSeparator(dir[pos])) continue;
    const std::string part = dir.substr(0, pos);
    if (IsDirectory(part)) continue;
    // A folder that already exists is fine. Any other error is remembered, the latest one winning,
    // but it is reported only if the target is still missing at the end.
    if (!::CreateDirectoryW(Wide(part).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      last_error = ::GetLastError();
    }
  }
  if (!IsDirectory(dir)) return Failure(last_error);
  return {};
}

FileStatus CreateFileIfMissing(const std::string& path) {
  // OPEN_ALWAYS creates the file when it is missing and opens an existing one without truncating
  // it.
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastFailure();
  ::CloseHandle(h);
  return {};
}

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  std::string pattern = dir;
  // "C:\logs" becomes "C:\logs\*". A path already ending in a separator gets only the "*".
  if (!pattern.empty() && !IsSeparator(pattern.back())) pattern += '\\';
  pattern += '*';
  const HANDLE find = ::FindFirstFileW(Wide(pattern).c_str(), &entry);
  // A folder that is missing or cannot be read gives an empty list, the same as an empty folder.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = windows::Narrow(entry.cFileName);
    // Names come back as UTF-8, in the order the system lists them, without the "." and ".."
    // entries.
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return names;
}

FileStatus RemoveFile(const std::string& path) {
  if (!::DeleteFileW(Wide(path).c_str())) return LastFailure();
  return {};
}

FileStatus RenameFile(const std::string& from, const std::string& to) {
  // MOVEFILE_REPLACE_EXISTING lets the rename overwrite an existing `to`.
  if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return LastFailure();
  return {};
}

// Nothing is done here, in line with the per-user default access described above MakeDirectories.
void MakeOwnerOnly(const std::string& /*path*/) {}

FileStatus ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
  const std::wstring target = Wide(path);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  // A read-only target is refused as access denied before any temporary file is made.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return Failure(ERROR_ACCESS_DENIED);
  }
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  // Up to 16 random names are tried. CREATE_NEW fails with ERROR_FILE_EXISTS on a clash, and only
  // that error leads to another try. Share mode 0 keeps the half-written file to this handle
  // alone.
  for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = Wide(TemporaryBeside(path));
    h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return LastFailure();
  }
  // After 16 clashes, the last error (file exists) is returned.
  if (h == INVALID_HANDLE_VALUE) return LastFailure();
  // The bytes are flushed to disk before the rename puts them under `path`, so the path names
  // either the old contents or the complete new ones.
  bool ok = WriteWhole(h, bytes) && ::FlushFileBuffers(h);
  // The error is taken before CloseHandle can change it.
  DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(h);
  // MOVEFILE_WRITE_THROUGH makes the move return only once it has reached the disk.
  if (ok && !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    err = ::GetLastError();
  }
  if (!ok) {
    ::DeleteFileW(temp.c_str());
    return Failure(err);
  }
  return {};
}

FileReader::~FileReader() { Close(); }

FileStatus FileReader::Open(const std::string& path) {
  // Any earlier file is closed first, so one reader can be reopened on another path.
  Close();
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastFailure();
  handle_ = Stored(h);
  return {};
}

// Volume serial plus the 64-bit file index identify a file independently of its name. Comparing
// them with an open reader's Identify tells whether the path still names the same file.
FileStatus IdentifyPath(const std::string& path, FileIdentity& out) {
  // Attributes only: a writer holding the file open keeps it, as stat does.
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastFailure();
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info);
  // The failure is captured before CloseHandle, which may reset the last error.
  const FileStatus failure = ok ? FileStatus{} : LastFailure();
  ::CloseHandle(h);
  if (!ok) return failure;
  out.device = info.dwVolumeSerialNumber;
  // The two 32-bit halves are joined: high 1 and low 2 give 0x100000002.
  out.node = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return {};
}

FileStatus FileReader::Identify(FileIdentity& out) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(Handle(handle_), &info)) return LastFailure();
  out.device = info.dwVolumeSerialNumber;
  out.node = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return {};
}

// The OVERLAPPED offset gives a read at an absolute position, split into low and high 32 bits. An
// error and end of file both return 0.
std::size_t FileReader::ReadSomeAt(std::uint64_t offset, std::span<char> out) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!::ReadFile(Handle(handle_), out.data(), static_cast<DWORD>(out.size()), &n, &at)) return 0;
  return n;
}

void FileReader::Close() {
  // Close may be called again safely; a stored -1 means there is nothing to close.
  if (handle_ == -1) return;
  ::CloseHandle(Handle(handle_));
  handle_ = -1;
}

FileWriter::~FileWriter() { Close(); }

FileStatus FileWriter::Open(const std::string& path, Mode mode) {
  Close();
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end
  // of the file in one piece, as O_APPEND does.
  DWORD access = FILE_APPEND_DATA | SYNCHRONIZE;
  DWORD disposition = OPEN_EXISTING;
  // kAppend needs an existing file and kAppendOrCreate makes one if missing. kTruncate empties an
  // existing file with ordinary write access, so writes go from its start rather than always to
  // its end.
  switch (mode) {
    case Mode::kAppend:
      break;
    case Mode::kAppendOrCreate:
      disposition = OPEN_ALWAYS;
      break;
    case Mode::kTruncate:
      access = GENERIC_WRITE;
      disposition = TRUNCATE_EXISTING;
      break;
  }
  const HANDLE h =
      ::CreateFileW(Wide(path).c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastFailure();
  handle_ = Stored(h);
  return {};
}

FileStatus FileWriter::Write(std::string_view bytes) {
  DWORD written = 0;
  // This is a single WriteFile call with no retry. A short write is reported as a full disk rather
  // than continued; WriteAll and AppendWhole loop.
  if (!::WriteFile(Handle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return LastFailure();
  }
  if (written != bytes.size()) return Failure(ERROR_DISK_FULL);
  return {};
}

// Errors are dropped here; use Write or AppendWhole where the result matters.
void FileWriter::WriteAll(std::string_view bytes) { WriteWhole(Handle(handle_), bytes); }

FileStatus FileWriter::Size(std::uint64_t& out) const {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Handle(handle_), &size)) return LastFailure();
  out = static_cast<std::uint64_t>(size.QuadPart);
  return {};
}

FileStatus FileWriter::AppendWhole(std::string_view bytes) {
  std::uint64_t before = 0;
  // The size before the write marks where to cut back if the write fails part way.
  if (FileStatus sized = Size(before); !sized.ok()) return sized;
  if (WriteWhole(Handle(handle_), bytes)) return {};
  // The error is kept before ReOpenFile and the truncation can overwrite it.
  const DWORD err = ::GetLastError();
  // The append-only handle may not cut the file: a second handle to the same
  // file, with write access, does.
  const HANDLE cutter = ::ReOpenFile(Handle(handle_), GENERIC_WRITE, kShareAll, 0);
  if (cutter != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(before);
    // The file is cut back to its earlier length, so a partly written record does not stay: with
    // 1000 bytes before and 300 of 500 written, the file returns to 1000 bytes. If the second
    // handle cannot be opened, the partial bytes remain; the write error is returned either way.
    if (::SetFilePointerEx(cutter, at, nullptr, FILE_BEGIN)) ::SetEndOfFile(cutter);
    ::CloseHandle(cutter);
  }
  return Failure(err);
}

void FileWriter::Close() {
  // Close may be called again safely.
  if (handle_ == -1) return;
  ::CloseHandle(Handle(handle_));
  handle_ = -1;
}

}  // namespace tansel::platform

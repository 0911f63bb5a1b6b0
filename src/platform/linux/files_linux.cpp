// Linux implementation of files and folders.
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tansel::platform {
namespace {

// Maps an errno value to the three failure codes callers tell apart, with strerror's text.
// Anything other than ENOENT or EACCES becomes kFailed.
FileStatus Failure(int err) {
  FileStatus s;
  s.code = err == ENOENT   ? FileStatus::Code::kNotFound
           : err == EACCES ? FileStatus::Code::kDenied
                           : FileStatus::Code::kFailed;
  s.error = std::strerror(err);
  return s;
}

// Permission bits handed to mkdir. The process umask still clears bits from them, so kDefault's
// 0777 ends up as whatever the mask allows.
mode_t FolderMode(FolderAccess access) {
  switch (access) {
    case FolderAccess::kOwnerWritable:
      return 0755;
    case FolderAccess::kOwnerOnly:
      return 0700;
    case FolderAccess::kDefault:
      break;
  }
  return 0777;
}

// Handles hold a plain descriptor widened to intptr_t; -1 marks a closed one.
int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

FileStatus ProbePath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Failure(errno);
  return {};
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileStatus MakeDirectories(const std::string& dir, FolderAccess access) {
  if (dir.empty()) return Failure(errno);
  if (IsDirectory(dir)) return {};
  const mode_t mode = FolderMode(access);
  // Makes each prefix that ends before a '/', then the whole path. Starting at index 1 skips the
  // root of an absolute path. Example: "a/b/c" makes "a", "a/b", then "a/b/c". EEXIST is ignored,
  // so parents that already exist do not fail the call.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      const std::string part = dir.substr(0, pos);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return Failure(errno);
    }
  }
  // A prefix that exists as a plain file passes mkdir with EEXIST, so this final check is what
  // catches a path that is not a folder.
  if (!IsDirectory(dir)) return Failure(errno);
  return {};
}

FileStatus CreateFileIfMissing(const std::string& path) {
  // O_CREAT without O_TRUNC: a file that a concurrent caller or writer filled
  // meanwhile is left as it is.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Failure(errno);
  ::close(fd);
  return {};
}

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

FileStatus RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Failure(errno);
  return {};
}

FileStatus RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Failure(errno);
  return {};
}

void MakeOwnerOnly(const std::string& path) { ::chmod(path.c_str(), 0600); }

FileStatus ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
  struct stat st {};
  // A missing user-write bit is the read-only mark: when the file exists without it, nothing is
  // written and EACCES maps to kDenied. A missing file passes, since stat fails.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) return Failure(EACCES);

  // mkostemp replaces the six X characters in place, so temp holds the real name afterwards. Being
  // in the same folder keeps the later rename on one file system.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return Failure(errno);
  size_t off = 0;
  bool ok = true;
  while (ok && off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    // An interrupted write is retried. A zero-byte write counts as failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) off += static_cast<size_t>(n);
  }
  // fsync before the rename makes the new content durable first, so the name never points at data
  // not yet on disk.
  ok = ok && ::fsync(fd) == 0;
  // close runs even after an earlier failure, because it comes before "&& ok", so the descriptor
  // is not kept open.
  ok = (::close(fd) == 0) && ok;
  // rename swaps the new file in as one step; until here the old file is untouched.
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // errno is saved before unlink can change it, so the reported message belongs to the step that
    // failed.
    const int err = errno;
    ::unlink(temp.c_str());
    return Failure(err);
  }
  return {};
}

FileReader::~FileReader() { Close(); }

FileStatus FileReader::Open(const std::string& path) {
  // Closing first lets a reader be reopened without keeping the previous descriptor.
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure(errno);
  handle_ = fd;
  return {};
}

FileStatus IdentifyPath(const std::string& path, FileIdentity& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Failure(errno);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.node = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

FileStatus FileReader::Identify(FileIdentity& out) const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return Failure(errno);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.node = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::size_t FileReader::ReadSomeAt(std::uint64_t offset, std::span<char> out) const {
  for (;;) {
    // pread takes the offset itself and leaves the file position alone, which lets this method be
    // const.
    const ssize_t n = ::pread(Fd(handle_), out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // End of file, and any failure other than an interruption, both come back as 0.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

void FileReader::Close() {
  if (handle_ == -1) return;
  ::close(Fd(handle_));
  handle_ = -1;
}

FileWriter::~FileWriter() { Close(); }

FileStatus FileWriter::Open(const std::string& path, Mode mode) {
  Close();
  // Only kAppendOrCreate adds O_CREAT, so kAppend and kTruncate give kNotFound on a missing file.
  // The 0644 mode applies only to a newly created file, less the umask.
  int flags = O_WRONLY | O_CLOEXEC;
  switch (mode) {
    case Mode::kAppend:
      // With O_APPEND, each write lands at the current end even while other writers append too.
      flags |= O_APPEND;
      break;
    case Mode::kAppendOrCreate:
      flags |= O_APPEND | O_CREAT;
      break;
    case Mode::kTruncate:
      flags |= O_TRUNC;
      break;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return Failure(errno);
  handle_ = fd;
  return {};
}

FileStatus FileWriter::Write(std::string_view bytes) {
  // One write call with no retry: a partial write counts as failure, which keeps each line a
  // single append.
  if (::write(Fd(handle_), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return Failure(errno);
  return {};
}

void FileWriter::WriteAll(std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // Unlike Write, partial writes are continued and interruptions retried. A failure ends the
    // loop without a report.
    const ssize_t n = ::write(Fd(handle_), bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

FileStatus FileWriter::Size(std::uint64_t& out) const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return Failure(errno);
  out = static_cast<std::uint64_t>(st.st_size);
  return {};
}

FileStatus FileWriter::AppendWhole(std::string_view bytes) {
  std::uint64_t before = 0;
  // The length before the append is the point to cut back to.
  if (FileStatus sized = Size(before); !sized.ok()) return sized;
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(Fd(handle_), bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 bytes sets no errno, so it is reported as a full disk.
      const int err = n < 0 ? errno : ENOSPC;
      // There is only something to cut when some bytes went out. The ftruncate result is ignored;
      // the write's error is what gets returned.
      if (off > 0) {
        [[maybe_unused]] const int cut = ::ftruncate(Fd(handle_), static_cast<off_t>(before));
      }
      return Failure(err);
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

void FileWriter::Close() {
  if (handle_ == -1) return;
  ::close(Fd(handle_));
  handle_ = -1;
}

}  // namespace tansel::platform

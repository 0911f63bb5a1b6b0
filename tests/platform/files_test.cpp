/*
 * Tests the platform file layer on real files, each test in a fresh temporary folder: creating
 * paths and folders, replacing a file atomically, and writing and reading through FileWriter and
 * FileReader. Each call returns a FileStatus whose code tells the outcome; the tests also expect
 * its error text to be empty exactly on success. Modes are read with stat, and the umask is fixed
 * wherever new folder modes depend on it.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/uuid.hpp"

namespace tansel::platform {
namespace {

namespace fs = std::filesystem;
using Code = FileStatus::Code;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  // A new UUID in each folder's name keeps tests running at once from sharing a folder.
  TempFolder() : root_(fs::temp_directory_path() / ("tansel-files-" + util::GetUuid())) { fs::create_directories(root_); }
  // Owner access is added back to the root before removal in case a test narrowed it; the
  // error_code overloads keep the destructor from throwing.
  ~TempFolder() {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  fs::path operator/(const std::string& name) const { return root_ / name; }
  const fs::path& path() const { return root_; }

 private:
  fs::path root_;
};

std::string Content(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// trunc drops earlier content; the temporary stream is flushed and closed at the end of the
// statement.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

// Masks off the file-type bits, leaving permissions such as 0644.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Restores the file-creation mask a test sets.
struct UmaskGuard {
  // umask returns the previous mask, which the destructor puts back.
  explicit UmaskGuard(mode_t mask) : saved(::umask(mask)) {}
  ~UmaskGuard() { ::umask(saved); }
  mode_t saved;
};

TEST(CreateDirTest, MakesFolderAndFileAndNeverEmptiesOne) {
  TempFolder tmp;
  const auto file = tmp / "a" / "b" / "f.txt";
  EXPECT_TRUE(CreateDir(file.string()));
  EXPECT_TRUE(fs::is_regular_file(file));
  Write(file, "kept");
  // On an existing file it succeeds without emptying it.
  EXPECT_TRUE(CreateDir(file.string()));
  EXPECT_EQ(Content(file), "kept");
  EXPECT_TRUE(CreateDir(tmp.path().string()));  // an existing folder
  EXPECT_TRUE(IsDirectory(tmp.path().string()));
  EXPECT_FALSE(IsDirectory(file.string()));
  // No path can be made below a regular file.
  EXPECT_FALSE(CreateDir((file / "under-a-file").string()));
}

TEST(ReplaceFileAtomicallyTest, ReplacesOwnerOnlyOrKeepsTheOldFile) {
  struct Case {
    const char* name;
    const char* old_content;  // nullptr: no file there before
    unsigned old_mode;
    bool folder_missing;
    Code expected;
  } cases[] = {
      {"new file", nullptr, 0, false, Code::kOk},
      {"existing file", "old", 0644, false, Code::kOk},
      {"read-only file", "old", 0444, false, Code::kDenied},
      {"missing folder", nullptr, 0, true, Code::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    // The missing-folder case targets a folder that was never created.
    const fs::path folder = c.folder_missing ? tmp / "missing" : tmp.path();
    const fs::path file = folder / "data.json";
    if (c.old_content) {
      Write(file, c.old_content);
      fs::permissions(file, static_cast<fs::perms>(c.old_mode));
    }
    const FileStatus s = ReplaceFileAtomically(file.string(), "new content");
    EXPECT_EQ(s.code, c.expected) << s.error;
    EXPECT_EQ(s.error.empty(), s.ok());
    if (s.ok()) {
      EXPECT_EQ(Content(file), "new content");
      // The new file is 0600 whatever the old mode was, 0644 included.
      EXPECT_EQ(Mode(file), 0600u);
    } else if (c.old_content) {
      EXPECT_EQ(Content(file), c.old_content);
      EXPECT_EQ(Mode(file), c.old_mode);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    // Whatever happened, no temporary file stays beside it.
    if (fs::exists(folder)) {
      // Every entry must be the target itself, so any leftover temporary file fails the test.
      for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path(), file);
    }
  }
}

TEST(MakeDirectoriesTest, NewFoldersGetTheAskedAccessExistingOnesKeepTheirs) {
  // With umask 022, kOwnerWritable yields 0755 and kOwnerOnly 0700.
  UmaskGuard mask(022);
  TempFolder tmp;
  EXPECT_TRUE(MakeDirectories((tmp / "a" / "b").string(), FolderAccess::kOwnerOnly).ok());
  EXPECT_EQ(Mode(tmp / "a"), 0700u);
  EXPECT_EQ(Mode(tmp / "a" / "b"), 0700u);
  EXPECT_TRUE(MakeDirectories((tmp / "c").string(), FolderAccess::kOwnerWritable).ok());
  EXPECT_EQ(Mode(tmp / "c"), 0755u);
  // An existing folder keeps its mode: c stays 0755 though kOwnerOnly is asked.
  EXPECT_TRUE(MakeDirectories((tmp / "c").string(), FolderAccess::kOwnerOnly).ok());
  EXPECT_EQ(Mode(tmp / "c"), 0755u);

  Write(tmp / "file", "");
  // A path through a regular file fails with the system's ENOTDIR text.
  const FileStatus s = MakeDirectories((tmp / "file" / "logs").string(), FolderAccess::kDefault);
  EXPECT_EQ(s.code, Code::kFailed);
  EXPECT_EQ(s.error, "Not a directory");
}

TEST(FileWriterTest, ModesAndOneWritePerAppend) {
  TempFolder tmp;
  const auto path = (tmp / "use.log").string();
  FileWriter w;
  // use.log is opened without creating it; a missing file says so, so the
  // caller can make it.
  EXPECT_EQ(w.Open(path, FileWriter::Mode::kAppend).code, Code::kNotFound);
  EXPECT_EQ(w.Open(path, FileWriter::Mode::kTruncate).code, Code::kNotFound);
  EXPECT_FALSE(fs::exists(path));

  // Only kAppendOrCreate makes the file; Write and WriteAll both append.
  ASSERT_TRUE(w.Open(path, FileWriter::Mode::kAppendOrCreate).ok());
  EXPECT_TRUE(w.Write("one\n").ok());
  w.WriteAll("two\n");
  w.Close();
  ASSERT_TRUE(w.Open(path, FileWriter::Mode::kAppend).ok());
  EXPECT_TRUE(w.Write("three\n").ok());
  w.Close();
  EXPECT_EQ(Content(path), "one\ntwo\nthree\n");

  ASSERT_TRUE(w.Open(path, FileWriter::Mode::kTruncate).ok());
  EXPECT_TRUE(w.Write("").ok());
  w.Close();
  EXPECT_EQ(Content(path), "");
}

TEST(FileReaderTest, IdentityFollowsTheFileNotItsName) {
  TempFolder tmp;
  const auto path = tmp / "use.log";
  EXPECT_EQ(FileReader().Open(path.string()).code, Code::kNotFound);
  EXPECT_EQ(ProbePath(path.string()).code, Code::kNotFound);

  Write(path, "0123456789");
  FileReader r;
  ASSERT_TRUE(r.Open(path.string()).ok());
  FileIdentity first;
  ASSERT_TRUE(r.Identify(first).ok());
  EXPECT_EQ(first.size, 10u);
  char buf[4];
  // Here 4 bytes from offset 6 of a 10-byte file give 6789; at offset 10, the end, the call
  // returns 0.
  ASSERT_EQ(r.ReadSomeAt(6, buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(r.ReadSomeAt(10, buf), 0u);

  { std::ofstream(path, std::ios::app) << "ab"; }
  FileIdentity grown;
  ASSERT_TRUE(r.Identify(grown).ok());
  EXPECT_EQ(grown.size, 12u);
  EXPECT_EQ(grown.node, first.node);

  // Atomic replacement puts a different file under the name, so a reader opened afresh sees
  // another node.
  ASSERT_TRUE(ReplaceFileAtomically(path.string(), "x").ok());
  FileReader again;
  ASSERT_TRUE(again.Open(path.string()).ok());
  FileIdentity replaced;
  ASSERT_TRUE(again.Identify(replaced).ok());
  EXPECT_NE(replaced.node, first.node);
}

}  // namespace
}  // namespace tansel::platform

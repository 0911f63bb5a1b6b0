// The Windows platform layer itself, run under wine (and on Windows): what
// the table tests of the pure parts cannot show.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "platform/settings.hpp"

namespace tansel::platform {
namespace {

// The output is sized to the byte count, which always suffices because each UTF-16 unit needs at
// least one byte; it then shrinks to the count the call reports, giving empty on failure.
std::wstring Wide(const std::string& s) {
  std::wstring out(s.size(), L'\0');
  out.resize(::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(),
                                   static_cast<int>(out.size())));
  return out;
}

// Four bytes per UTF-16 unit is more than any unit needs in UTF-8; the output then shrinks to the
// length written.
std::string Narrow(const std::wstring& s) {
  std::string out(s.size() * 4, '\0');
  out.resize(::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(),
                                   static_cast<int>(out.size()), nullptr, nullptr));
  return out;
}

// A fresh folder with a name outside ASCII, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    // The temp path ends in a separator, and the process id and tick count keep parallel or
    // repeated runs in distinct folders.
    path_ = Narrow(base) + "tansel-\xC3\xA9t\xC3\xA9-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(::GetTickCount64());
    // EXPECT rather than ASSERT, since a constructor cannot stop the test; the failure is recorded
    // and the test goes on.
    EXPECT_TRUE(MakeDirectories(path_, FolderAccess::kOwnerOnly).ok()) << path_;
  }
  // Attributes are cleared first because DeleteFileW refuses read-only files, such as the one the
  // replace test leaves behind.
  ~TempFolder() {
    for (const auto& name : ListFolder(path_)) {
      const std::wstring file = Wide(JoinPath(path_, name));
      ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(file.c_str());
    }
    ::RemoveDirectoryW(Wide(path_).c_str());
  }
  // dir / "name" builds a child path through JoinPath, the function under test.
  std::string operator/(const std::string& name) const { return JoinPath(path_, name); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Content(const std::string& path) {
  std::string out;
  EXPECT_TRUE(ReadWholeFile(path, out).ok()) << path;
  return out;
}

TEST(WindowsCommandLineTest, TheSystemSplitGivesBackEveryArgument) {
  const std::vector<std::vector<std::string>> cases{
      {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", "--proxy-server=http://10.0.0.2:10001",
       "https://ipinfo.io/", "--lang=zh-TW", "", "--user-agent="},
      {"prog", "a\\\"b", "C:\\dir with space\\", "x\\\\ y", "say \"hi\"", "tab\there", "\\\\server\\share\\"},
      {"prog", "", "", "\xE4\xB8\xAD\xE6\x96\x87 text"},
  };
  for (const auto& argv : cases) {
    int count = 0;
    // Each argv is joined into one command line and split back by the system's own parser, then
    // must match exactly. Cases cover empty arguments, embedded quotes, backslashes before quotes
    // and at the end, tabs and UTF-8 text.
    wchar_t** split = ::CommandLineToArgvW(Wide(JoinCommandLine(argv)).c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) back.push_back(Narrow(split[i]));
    ::LocalFree(split);
    EXPECT_EQ(back, argv) << JoinCommandLine(argv);
  }
}

TEST(WindowsFilesTest, NamesOutsideAsciiAndAtomicReplace) {
  TempFolder dir;
  const std::string data = dir / "donn\xC3\xA9\x65s.json";
  // The first call creates the file; the second replaces an existing one.
  ASSERT_TRUE(ReplaceFileAtomically(data, "{\"a\":1}").ok());
  EXPECT_EQ(Content(data), "{\"a\":1}");
  ASSERT_TRUE(ReplaceFileAtomically(data, "{}").ok());
  EXPECT_EQ(Content(data), "{}");
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"donn\xC3\xA9\x65s.json"});  // no temporary left

  // A file the user marked read-only is refused and keeps its content.
  ::SetFileAttributesW(Wide(data).c_str(), FILE_ATTRIBUTE_READONLY);
  // With the read-only attribute set, the replace reports kDenied.
  const FileStatus refused = ReplaceFileAtomically(data, "changed");
  EXPECT_EQ(refused.code, FileStatus::Code::kDenied);
  EXPECT_EQ(Content(data), "{}");
  // A refused replace also leaves no temporary file beside the target.
  EXPECT_EQ(ListFolder(dir.path()).size(), 1u);

  EXPECT_EQ(ProbePath(dir / "missing").code, FileStatus::Code::kNotFound);
  // A missing path reports kNotFound together with a non-empty message.
  EXPECT_FALSE(ProbePath(dir / "missing").error.empty());
  EXPECT_TRUE(IsDirectory(dir.path()));
  EXPECT_TRUE(PathExists(data) && !IsDirectory(data));
}

TEST(WindowsFilesTest, WritersAppendCreateAndTruncate) {
  TempFolder dir;
  const std::string log = dir / "use.log";
  FileWriter writer;
  // kAppend never creates a file, while kAppendOrCreate does.
  EXPECT_EQ(writer.Open(log, FileWriter::Mode::kAppend).code, FileStatus::Code::kNotFound);
  ASSERT_TRUE(writer.Open(log, FileWriter::Mode::kAppendOrCreate).ok());
  ASSERT_TRUE(writer.Write("one\n").ok());
  ASSERT_TRUE(writer.AppendWhole("two\n").ok());
  // The second writer opens with kAppend because the file now exists.
  FileWriter second;  // a second writer appends at the end too, never over the first
  ASSERT_TRUE(second.Open(log, FileWriter::Mode::kAppend).ok());
  ASSERT_TRUE(second.Write("three\n").ok());
  ASSERT_TRUE(writer.Write("four\n").ok());
  std::uint64_t size = 0;
  ASSERT_TRUE(writer.Size(size).ok());
  // Nineteen bytes is 4 + 4 + 6 + 5 for the four lines, so Size counts the second writer's bytes
  // too.
  EXPECT_EQ(size, 19u);
  EXPECT_EQ(Content(log), "one\ntwo\nthree\nfour\n");

  // Readers do not stop the file from being renamed (use.log's rotation).
  FileReader reader;
  ASSERT_TRUE(reader.Open(log).ok());
  FileIdentity before;
  ASSERT_TRUE(reader.Identify(before).ok());
  char buf[5] = {};
  // The five-byte buffer is filled from offset 4, just past "one\n".
  EXPECT_EQ(reader.ReadSomeAt(4, buf), 5u);
  EXPECT_EQ(std::string(buf, 5), "two\nt");
  // Both writers close first, so only the reader holds a handle while the file is renamed.
  writer.Close();
  second.Close();
  ASSERT_TRUE(RenameFile(log, dir / "use.log.1").ok());
  ASSERT_TRUE(CreateFileIfMissing(log).ok());
  FileReader fresh;
  ASSERT_TRUE(fresh.Open(log).ok());
  FileIdentity after;
  ASSERT_TRUE(fresh.Identify(after).ok());
  // The recreated log is a different file node and empty, so the two identities tell the files
  // apart at the same path.
  EXPECT_NE(before.node, after.node);
  EXPECT_EQ(after.size, 0u);

  // kTruncate empties the existing file.
  ASSERT_TRUE(writer.Open(dir / "use.log.1", FileWriter::Mode::kTruncate).ok());
  writer.Close();
  EXPECT_EQ(Content(dir / "use.log.1"), "");
  // An open file is deleted only once its last handle closes.
  reader.Close();
  EXPECT_TRUE(RemoveFile(dir / "use.log.1").ok());
  // The second removal reports kNotFound, which shows the first one really deleted the file.
  EXPECT_EQ(RemoveFile(dir / "use.log.1").code, FileStatus::Code::kNotFound);
}

TEST(WindowsFilesTest, MakeDirectoriesMakesEveryMissingParent) {
  TempFolder dir;
  const std::string deep = dir / "a\\b/c";
  // The path mixes backslash and slash, and the next check, written with backslashes only, shows
  // both act as separators.
  ASSERT_TRUE(MakeDirectories(deep, FolderAccess::kOwnerWritable).ok());
  EXPECT_TRUE(IsDirectory(dir / "a\\b\\c"));
  EXPECT_TRUE(CreateDir(dir / "d\\e\\data.json"));
  // After CreateDir on a path ending in data.json, that full path exists along with both parent
  // folders.
  EXPECT_TRUE(PathExists(dir / "d\\e\\data.json"));
  // Paths are listed deepest first because RemoveDirectoryW removes only empty folders, and each
  // one is tried as a file and then as a folder.
  for (const char* leaf : {"a\\b\\c", "a\\b", "a", "d\\e\\data.json", "d\\e", "d"}) {
    const std::wstring path = Wide(dir / leaf);
    ::DeleteFileW(path.c_str()) || ::RemoveDirectoryW(path.c_str());
  }
}

TEST(WindowsPlatformTest, FoldersSettingsAndPrograms) {
  EXPECT_EQ(PathSeparator(), '\\');
  EXPECT_EQ(JoinPath("C:\\Users\\u\\Documents", "ZelManageProxy"), "C:\\Users\\u\\Documents\\ZelManageProxy");
  EXPECT_EQ(JoinPath("C:\\", "x"), "C:\\x");
  // Joining onto an empty base still inserts the separator, giving a rooted path.
  EXPECT_EQ(JoinPath("", "Documents"), "\\Documents");
  EXPECT_TRUE(IsDirectory(DocumentsDir())) << DocumentsDir();
  EXPECT_TRUE(IsDirectory(HomeDir())) << HomeDir();

  ::SetEnvironmentVariableW(L"TANSEL_WINDOWS_TEST", L"\x00E9t\x00E9");
  // The value is set in UTF-16 and comes back UTF-8 encoded.
  EXPECT_EQ(Setting("TANSEL_WINDOWS_TEST", "x"), "\xC3\xA9t\xC3\xA9");
  ::SetEnvironmentVariableW(L"TANSEL_WINDOWS_TEST", nullptr);
  // Once the variable is removed, Setting returns the fallback it was given.
  EXPECT_EQ(Setting("TANSEL_WINDOWS_TEST", "fallback"), "fallback");

  EXPECT_EQ(RunAndWait({"cmd", "/c", "exit 3"}), 3);
  // RunAndWait returns the child's exit code, or -1 when the program cannot be started.
  EXPECT_EQ(RunAndWait({"no-such-program-anywhere.exe"}), -1);
  std::string error;
  EXPECT_FALSE(StartProgram("C:\\no\\such\\browser.exe", {"--lang=zh-TW", ""}, &error));
  // A missing executable makes StartProgram return false and write a message beginning with exec:
  // and the quoted path.
  EXPECT_TRUE(error.starts_with("exec: \"C:\\no\\such\\browser.exe\": ")) << error;
}

}  // namespace
}  // namespace tansel::platform

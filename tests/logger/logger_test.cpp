/*
 * Checks the logger's level filter, the capped per-day log file, the process-wide log's line
 * format and the line writer's handling of concurrent writers. The level rules are a table fed to
 * ShouldWrite. DayFile and the process log each write into a fresh temporary folder, which is then
 * read back as plain text. The line writer sends its batches into a pipe that a reader thread
 * drains, so the received stream can be split into lines and checked thread by thread.
 */
#include "logger/logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "logger/day_file.hpp"
#include "util/line_writer.hpp"
#include "util/uuid.hpp"

namespace tansel::logger {
namespace {

// Each row gives a level, a level name, the zero_all flag and whether ShouldWrite must allow the
// line; the rows also fix that levels 9 and -1 write nothing, even for INFO.
TEST(LoggerLevelTest, LevelRules) {
  struct Case {
    int level;
    const char* name;
    bool zero_all;
    bool writes;
  } cases[] = {
      {0, "INFO", true, true},     {1, "INFO", true, true},      {2, "INFO", true, false},
      {2, "NOTICE", true, true},   {0, "NOTICE", true, true},    {0, "WARNING", false, false},
      {3, "WARNING", false, true}, {2, "WARNING", false, false}, {9, "INFO", true, false},
      {-1, "INFO", true, false},
  };
  // The level and name are streamed into the failure message, so a broken row can be told apart
  // from the others.
  for (const auto& c : cases) EXPECT_EQ(ShouldWrite(c.level, c.name, c.zero_all), c.writes) << c.level << c.name;
}

// Reads the whole file through its stream buffer; a missing file gives an empty string rather than
// an error.
std::string ReadAll(const std::filesystem::path& p) {
  std::stringstream text;
  text << std::ifstream(p).rdbuf();
  return text.str();
}

// A flood of lines stops at the day's cap, whole lines only, and one line says
// how many were dropped; a new day starts a new file with its own cap.
TEST(DayFileTest, CapsEachDaysFileAndCountsWhatItDrops) {
  // A unique folder name keeps runs that happen at the same time from writing into each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("tansel-day-" + util::GetUuid());
  std::filesystem::create_directories(dir);
  std::string day = "proxy-20240913.log";
  // The cap is 1000 bytes, and the day lambda captures `day` by reference, so assigning to `day`
  // later is what moves the writer to a new file.
  DayFile file(dir.string(), 1000, [&] { return day; });
  ASSERT_TRUE(file.Open().ok());
  // With 100-byte lines, exactly ten lines fill the 1000-byte cap.
  const std::string line = std::string(99, 'x') + "\n";  // 100 bytes
  // Seven lines use 700 bytes, which leaves room for three more.
  for (int i = 0; i < 7; ++i) file.Write(line);
  file.Write(line + line + line + line + line);  // a batch of five: three fit
  // The cap is already full, so this line is dropped too: two lines from the batch plus this one
  // make the 3 dropped lines counted below.
  file.Write(line);
  // The file stops at exactly 1000 bytes; no partial line is written.
  EXPECT_EQ(ReadAll(dir / day).size(), 1000u);

  day = "proxy-20240914.log";
  // The first write after the day changes is what adds the dropped-lines notice to the old file
  // and opens the new one.
  file.Write(line);
  const std::string first = ReadAll(dir / "proxy-20240913.log");
  // The first 1000 bytes hold only the capped lines.
  EXPECT_EQ(first.substr(0, 1000).find_first_not_of("x\n"), std::string::npos);
  // The notice follows byte 1000 in the old file and reports 0 MB, since a 1000-byte cap is below
  // one megabyte.
  EXPECT_TRUE(std::regex_search(first.substr(1000), std::regex(R"(^\[WARNING\]\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"
                                                                R"(\[process log cap of 0 MB reached: 3 lines dropped\]\n$)")))
      << first.substr(1000);
  EXPECT_EQ(ReadAll(dir / day), line);
  file.Finish();  // nothing dropped today: no line
  EXPECT_EQ(ReadAll(dir / day), line);
  std::filesystem::remove_all(dir);

  // An empty, zero, non-numeric or negative setting gives 100 << 20 bytes (100 MB); "3" gives 3 <<
  // 20 = 3145728 bytes.
  for (const auto& [value, bytes] : std::vector<std::pair<const char*, std::uint64_t>>{
           {"", 100u << 20}, {"0", 100u << 20}, {"x", 100u << 20}, {"-1", 100u << 20}, {"3", 3u << 20}}) {
    ::setenv("TANSEL_PROCESSLOG_MAX_MB", value, 1);
    EXPECT_EQ(ProcessLogCapBytes(), bytes) << value;
  }
  ::unsetenv("TANSEL_PROCESSLOG_MAX_MB");
}

// The process log is process-wide; this one test opens it in a temporary
// folder and checks the line format of every operation.
TEST(ProcessLogTest, LineFormatAndOrder) {
  // The extra "logs" level checks that InitProcessLog creates a folder that does not exist yet.
  const auto dir = std::filesystem::temp_directory_path() / ("tansel-log-" + util::GetUuid()) / "logs";
  InitProcessLog(dir.string());
  // The arguments are joined with one space, so the trailing space in "request host " gives two
  // spaces in the expected line.
  Notice(LoggerLevel, "request host ", "203.0.113.7:443");
  Info(LoggerLevel, "Get Proxy information");
  Warn(0, "error ---1");  // level 0 does not pass Warn
  Warn(3, "error ---1");
  Info(2, "dropped");
  // A non-string argument is formatted as text, which gives "kept 42".
  Notice(2, "kept", 42);
  // With no message arguments the line still has its empty brackets.
  Notice(LoggerLevel);
  // Without flushing, buffered lines may not be in the file yet when it is read.
  FlushProcessLog();

  std::ifstream in(dir / LogFileName());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Seven calls give five lines, because Warn(0, ...) and Info(2, ...) are filtered out.
  ASSERT_EQ(lines.size(), 5u);
  const std::string stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[NOTICE\])" + stamp + R"(\[request host  203\.0\.113\.7:443\])")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[INFO\])" + stamp + R"(\[Get Proxy information\])")));
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\[WARNING\])" + stamp + R"(\[error ---1\])")));
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(\[NOTICE\])" + stamp + R"(\[kept 42\])")));
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(\[NOTICE\])" + stamp + R"(\[\])")));
}

// Four threads each write 500 lines through one LineWriter into a pipe; each line must come out
// whole, and each thread's lines must keep their order.
TEST(LineWriterTest, ConcurrentLinesNeverInterleave) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  // Reads until read returns 0, which happens only after the write end is closed below.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<size_t>(n));
  });
  {
    // A single write on a pipe may accept only part of a batch, so the sink loops until all of it
    // is written or write fails.
    util::LineWriter writer([fd = fds[1]](std::string_view batch) {
      for (size_t off = 0; off < batch.size();) {
        const ssize_t n = ::write(fd, batch.data() + off, batch.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&writer, t] {
        for (int i = 0; i < 500; ++i) writer.Write("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
      });
    }
    for (auto& th : threads) th.join();
    // Flush pushes out any batch still held before the writer goes out of scope.
    writer.Flush();
  }
  ::close(fds[1]);
  reader.join();
  std::istringstream lines(received);
  int count = 0;
  int next[4] = {0, 0, 0, 0};
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(thread (\d) line (\d+))"))) << line;
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each writer's lines keep their order
  }
  // 4 threads times 500 lines: no line is lost or merged with another.
  EXPECT_EQ(count, 2000);
  ::close(fds[0]);
}

}  // namespace
}  // namespace tansel::logger

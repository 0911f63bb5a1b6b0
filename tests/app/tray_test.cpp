/*
 * Checks the tray module. It covers the fixed menu titles and tooltips, and that each action
 * prints its line before acting. It also checks that the click queue runs clicks one at a time in
 * push order, skipping indices with no entry, and that the Windows icon file holds one 256-pixel
 * PNG. Recorder stands in for the print, open and quit effects, and notes whether any two effects
 * ever ran at the same time.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace tansel::app {
namespace {

// What the actions did, in order, as "print:<line>", "open:<address>", "quit".
struct Recorder {
  std::mutex mutex;  // guards log and busy
  std::vector<std::string> log;
  int busy = 0;
  bool overlapped = false;

  // busy goes up before the hold and down after it. An effect that starts on another thread during
  // the hold therefore finds busy above zero and sets overlapped.
  void Add(std::string entry, std::chrono::milliseconds hold = {}) {
    {
      std::lock_guard lock(mutex);
      overlapped = overlapped || busy > 0;
      ++busy;
      log.push_back(std::move(entry));
    }
    std::this_thread::sleep_for(hold);
    std::lock_guard lock(mutex);
    --busy;
  }
  // open_takes lengthens only the open effect, which widens the window in which a second click
  // could run alongside it.
  TrayEffects Effects(std::chrono::milliseconds open_takes = {}) {
    return {[this](const std::string& line) { Add("print:" + line); },
            [this, open_takes](const std::string& address) { Add("open:" + address, open_takes); },
            [this] { Add("quit"); }};
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mutex);
    return log;
  }
};

TEST(TrayTest, MenuEntriesInOrderWithTheirTooltips) {
  ASSERT_EQ(TrayMenu().size(), 3u);
  EXPECT_STREQ(TrayMenu()[0].title, "Open");
  EXPECT_STREQ(TrayMenu()[0].tooltip, "Open the Tansel Proxy Manager");
  EXPECT_STREQ(TrayMenu()[1].title, "Help");
  EXPECT_STREQ(TrayMenu()[1].tooltip, "Jump to help center");
  EXPECT_STREQ(TrayMenu()[2].title, "Quit");
  EXPECT_STREQ(TrayMenu()[2].tooltip, "Quit the Tansel Proxy Manager");
  EXPECT_STREQ(kTrayTooltip, "Tansel Proxy Manager");
}

TEST(TrayTest, EachActionPrintsItsLineThenActs) {
  Recorder r;
  RunTrayAction(TrayAction::kOpen, 9000, r.Effects());
  RunTrayAction(TrayAction::kHelp, 9000, r.Effects());
  RunTrayAction(TrayAction::kQuit, 9000, r.Effects());
  const auto help = HelpPageAddress();
  // Only the scheme and the final path of the help address are checked, not its host.
  EXPECT_TRUE(help.starts_with("https://") && help.ends_with("/help/user_guide/164")) << help;
  EXPECT_EQ(r.Log(), (std::vector<std::string>{"print:Open clicked", "open:http://127.0.0.1:9000/",
                                                "print:Help clicked", "open:" + help, "print:Quit clicked",
                                                "quit"}));
}

TEST(TrayTest, ClicksRunOneAtATimeInTheOrderTheyCame) {
  Recorder r;
  {
    TrayClickQueue queue(9966, r.Effects(std::chrono::milliseconds(50)));
    queue.Push(0);
    queue.Push(0);
    // Index 7 matches no menu entry and leaves no log line, while index 2 is Quit.
    queue.Push(7);  // no such entry
    queue.Push(2);
    // The queue's end waits for what was pushed; bounded by the clicks above.
  }
  // Each open holds for 50 ms, so two clicks running at once would have set overlapped.
  EXPECT_FALSE(r.overlapped);
  EXPECT_EQ(r.Log(), (std::vector<std::string>{"print:Open clicked", "open:http://127.0.0.1:9966/",
                                                "print:Open clicked", "open:http://127.0.0.1:9966/",
                                                "print:Quit clicked", "quit"}));
}

TEST(TrayTest, IconFileHoldsOne256PixelPngImage) {
  std::ifstream in(TANSEL_SOURCE_DIR "/src/platform/windows/tansel.ico", std::ios::binary);
  const std::string ico((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(ico.size(), 22u + 8u);
  // Fields are read little-endian, as the ICO header stores them.
  const auto u16 = [&](std::size_t at) { return static_cast<unsigned char>(ico[at]) | static_cast<unsigned char>(ico[at + 1]) << 8; };
  const auto u32 = [&](std::size_t at) { return u16(at) | static_cast<unsigned>(u16(at + 2)) << 16; };
  EXPECT_EQ(u16(0), 0);  // reserved
  EXPECT_EQ(u16(2), 1);  // an icon
  EXPECT_EQ(u16(4), 1);  // one image
  EXPECT_EQ(ico[6], 0);  // width 256
  EXPECT_EQ(ico[7], 0);  // height 256
  // This field is the bits per pixel of the single directory entry.
  EXPECT_EQ(u16(12), 32);
  // The image size is the file size less the 6-byte header and the 16-byte directory entry, and
  // the next check places the image right after those 22 bytes.
  EXPECT_EQ(u32(14), ico.size() - 22);
  EXPECT_EQ(u32(18), 22u);
  EXPECT_EQ(ico.substr(22, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Sixteen bytes into a PNG, the IHDR chunk gives width and height as big-endian 32-bit values,
  // here 256 each.
  EXPECT_EQ(ico.substr(22 + 16, 8), std::string("\0\0\1\0\0\0\1\0", 8));
}

}  // namespace
}  // namespace tansel::app

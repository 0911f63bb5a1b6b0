#include "api/inputs.hpp"

#include <gtest/gtest.h>

namespace tansel::api {
namespace {

TEST(ColumnTitle, EachLanguageHasItsOwnTitleAndOthersNone) {
  const config::ColumnModel column{4, "plain", "Status", "狀態", "Statut", "Trạng thái", "Estado", "status", 1};
  struct Case {
    const char* lang;
    const char* title;
  };
  const Case cases[] = {
      {"en", "Status"}, {"zh-tw", "狀態"}, {"fr", "Statut"}, {"vi", "Trạng thái"}, {"es", "Estado"},
      // Only those five, spelled exactly; the untitled "name" is never a title.
      {"", ""}, {"de", ""}, {"EN", ""}, {"zh_tw", ""}, {"zh-TW", ""}, {"name", ""}, {"_en", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ColumnTitle(column, c.lang), c.title) << c.lang;
}

}  // namespace
}  // namespace tansel::api

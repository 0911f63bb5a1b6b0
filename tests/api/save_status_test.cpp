/*
 * Checks that the save-status route reports a failed write of the data file and then its recovery.
 * After a fresh load, the status reads ok with time 0. Making the data file read-only, changing a
 * port and running DealLists makes the next status name the file, give the system's error text and
 * a positive time. Restoring write permission and running DealLists again returns it to ok with an
 * empty error.
 */
#include "api/save_status.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "api/ports.hpp"
#include "api_support.hpp"
#include "config/store.hpp"
#include "support/capture.hpp"

namespace tansel::api {
namespace {

using test::Post;
using test::ReadEnvelope;

class SaveStatusTest : public test::ApiTest {};

// Changes answer OK whether or not they reach the disk; this route is how the
// interface learns that they do not.
TEST_F(SaveStatusTest, TellsWhetherTheLastSaveFailed) {
  config::InitConfig();
  config::LoadConfiguration();
  auto status = ReadEnvelope(GetSaveStatus(Post("/api/info/save")));
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.data.at("ok"), true);
  EXPECT_EQ(status.data.at("time"), 0);

  ::chmod(DataFile().c_str(), 0400);
  // The port change still answers code 0 while the file is read-only, so the failure shows up only
  // in the status read afterwards.
  EXPECT_EQ(ReadEnvelope(SetPortUserPassword(Post("/api/set_port", {{"username", "u"}, {"password", "p"}, {"server", "s:1"}}))).code, 0);
  ::tansel::testing::CaptureStdout([] { config::DealLists(); });
  status = ReadEnvelope(GetSaveStatus(Post("/api/info/save")));
  EXPECT_EQ(status.data.at("ok"), false);
  EXPECT_EQ(status.data.at("file").as_string(), DataFile());
  EXPECT_EQ(status.data.at("error"), "Permission denied");
  EXPECT_GT(status.data.at("time").as_int64(), 0);

  ::chmod(DataFile().c_str(), 0600);
  config::DealLists();
  status = ReadEnvelope(GetSaveStatus(Post("/api/info/save")));
  EXPECT_EQ(status.data.at("ok"), true);
  EXPECT_EQ(status.data.at("error"), "");
}

}  // namespace
}  // namespace tansel::api

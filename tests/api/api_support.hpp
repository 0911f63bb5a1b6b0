#pragma once
// Shared pieces of the API tests: a fresh HOME and empty registries per test,
// requests built from form fields, and the envelope read back.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "api/http_types.hpp"
#include "config/models.hpp"
#include "support/temp_home.hpp"

namespace tansel::api::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A POST to `path` whose body fields are `form`.
ApiRequest Post(const std::string& path, Fields form = {});

// The envelope of a JSON answer, checked to be one.
struct Envelope {
  std::int64_t code = 0;
  std::string msg;
  boost::json::value data;
};
Envelope ReadEnvelope(const ApiResponse& res);

// The value of the first header called `name` (exact case), or "".
std::string HeaderOf(const ApiResponse& res, const std::string& name);

// A port record with the fields the tests care about.
config::ProxyLists PortRecord(std::int64_t port, const std::string& name = "", const std::string& username = "u",
                              const std::string& password = "p", const std::string& server = "127.0.0.1:1080");

// Every test starts with HOME in a temporary folder, the working directory in
// another (holding ./config when a test writes one) and empty registries.
class ApiTest : public testing::TempHomeTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes ./config/<file> in the test's working directory.
  void WriteReferenceFile(const std::string& file, const std::string& text);
  std::string home_;
  std::string work_dir_;

 private:
  std::string old_cwd_;
  std::optional<testing::TempDir> work_;
};

// Opens the process log once per test program, in a temporary folder, and
// returns the path of today's file.
std::string ProcessLogPath();

// Runs a command and returns its standard output.
std::string RunCommand(const std::string& command);

}  // namespace tansel::api::test

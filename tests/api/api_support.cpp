/*
 * Helpers for the API tests: POST requests built from form fields, a JSON envelope read back under
 * gtest expectations, header lookup, port records, and the ApiTest fixture that moves the working
 * directory into its own temporary folder beneath the temporary HOME. SetUp and TearDown undo each
 * other in reverse order.
 */
#include "api_support.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <boost/json/parse.hpp>

#include "logger/logger.hpp"

namespace tansel::api::test {

namespace fs = std::filesystem;

ApiRequest Post(const std::string& path, Fields form) {
  ApiRequest req;
  req.method = "POST";
  req.target = path;
  req.path = path;
  req.form = std::move(form);
  return req;
}

// Expects status 200 and the exact Content-Type. When the body does not parse or is not an object,
// it returns a default envelope: code 0, empty msg, null data. Boost.JSON's as_int64 and as_string
// throw if "code" or "msg" holds another kind.
Envelope ReadEnvelope(const ApiResponse& res) {
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "text/html; charset=utf-8");
  Envelope env;
  boost::system::error_code ec;
  auto v = boost::json::parse(res.body, ec);
  EXPECT_FALSE(ec) << res.body;
  if (ec || !v.is_object()) return env;
  const auto& o = v.as_object();
  EXPECT_EQ(o.size(), 3u) << res.body;
  if (auto* c = o.if_contains("code")) env.code = c->as_int64();
  if (auto* m = o.if_contains("msg")) env.msg = std::string(m->as_string());
  if (auto* d = o.if_contains("data")) env.data = *d;
  return env;
}

std::string HeaderOf(const ApiResponse& res, const std::string& name) {
  for (const auto& [k, v] : res.headers) {
    if (k == name) return v;
  }
  return {};
}

config::ProxyLists PortRecord(std::int64_t port, const std::string& name, const std::string& username,
                              const std::string& password, const std::string& server) {
  config::ProxyLists r;
  r.port = port;
  r.name = name;
  r.username = username;
  r.password = password;
  r.server = server;
  return r;
}

void ApiTest::SetUp() {
  // The base SetUp runs first so home() already names the temporary HOME. The old directory is
  // saved before it is changed.
  TempHomeTest::SetUp();
  home_ = home();
  old_cwd_ = fs::current_path().string();
  work_.emplace("api-cwd");
  work_dir_ = work_->path();
  fs::current_path(work_dir_);
}

void ApiTest::TearDown() {
  // The old directory is restored before work_ is released, the reverse of SetUp.
  fs::current_path(old_cwd_);
  work_.reset();
  TempHomeTest::TearDown();
}

void ApiTest::WriteReferenceFile(const std::string& file, const std::string& text) {
  fs::create_directories(fs::path(work_dir_) / "config");
  // Binary mode writes the text byte for byte. create_directories above lets any number of files
  // be written.
  std::ofstream(fs::path(work_dir_) / "config" / file, std::ios::binary) << text;
}

std::string ProcessLogPath() {
  // Never removed: the process log stays open until the program ends.
  static const std::string dir = testing::MakeTempDir("api-logs");
  // The folder is made once by the static, but InitProcessLog runs on every call.
  logger::InitProcessLog(dir);
  return dir + "/" + logger::LogFileName();
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // Returns "" when popen fails. The command's exit status is not reported.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace tansel::api::test

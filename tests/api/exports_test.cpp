/*
 * Drives the export handlers against the live registry from config::Registries(), with state set
 * up through ApiTest and the test helpers. The port-list CSV has a fixed header row and one row
 * per stored port, ordered by port number, narrowed by a trimmed filter, and uses the same quoting
 * and formula guard as EncodeCsv. The configuration exports must equal
 * config::MergedConfigurationJson at the moment of the call. A port that is set or deleted
 * therefore shows up, or disappears, in both /api/config and the file download straight away.
 */
#include "api/exports.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "api/ports.hpp"
#include "api_support.hpp"
#include "config/registry.hpp"
#include "config/store.hpp"
#include "util/json_read.hpp"

namespace tansel::api {
namespace {

using test::ApiTest;
using test::HeaderOf;
using test::Post;
using test::PortRecord;
using test::ReadEnvelope;

config::Registry& Reg() { return config::Registries(); }

constexpr const char* kBom = "\xEF\xBB\xBF";
// The header row is written even when no port matches, so an empty export is the mark plus this
// line.
constexpr const char* kHeader = "Internal name,Username,Password,Server,Port,Status\n";

class ExportsTest : public ApiTest {};

TEST_F(ExportsTest, PortListCsv) {
  const ApiResponse empty = AccountListDownload(Post("/api/account_list/download"));
  EXPECT_EQ(empty.body, std::string(kBom) + kHeader);
  EXPECT_EQ(HeaderOf(empty, "Content-Disposition"), "attachment; filename=ProxyList.csv");
  EXPECT_EQ(HeaderOf(empty, "Content-Type"), "application/octet-stream");

  auto a = PortRecord(10002, "a,b \"q\"", "user-1", "p,w", "h:1");
  a.status = "success";
  a.port_status = 1;
  Reg().StorePort(a);
  // Ports are stored out of order (10002, 10000, 10001) to show that the export sorts them by
  // port.
  Reg().StorePort(PortRecord(10000, "", "u0", "pw", "h:0"));
  Reg().StorePort(PortRecord(10001, " lead", "u1", "pw", "h:1"));

  // Only the port whose status was set to "success" has a value in the last column; the others end
  // with an empty field.
  EXPECT_EQ(AccountListDownload(Post("/api/account_list/download")).body,
            std::string(kBom) + kHeader +
                "1,u0,pw,h:0,10000,\n"
                "\" lead\",u1,pw,h:1,10001,\n"
                "\"a,b \"\"q\"\"\",user-1,\"p,w\",h:1,10002,success\n");
  // The filter is trimmed before matching, so " 10001 " keeps only port 10001.
  EXPECT_EQ(AccountListDownload(Post("/api/account_list/download", {{"filter", " 10001 "}})).body,
            std::string(kBom) + kHeader + "\" lead\",u1,pw,h:1,10001,\n");
  EXPECT_EQ(AccountListDownload(Post("/api/account_list/download", {{"filter", "zzz"}})).body,
            std::string(kBom) + kHeader);

  // A port named like a formula is text in the spreadsheet.
  Reg().StorePort(PortRecord(10003, "=HYPERLINK(\"http://x\")", "-u", "@p", "+h:1"));
  // Name, username, password and server each start with a formula sign and get an apostrophe. The
  // name is also quoted because it holds quote characters.
  EXPECT_EQ(AccountListDownload(Post("/api/account_list/download", {{"filter", "10003"}})).body,
            std::string(kBom) + kHeader + "\"'=HYPERLINK(\"\"http://x\"\")\",'-u,'@p,'+h:1,10003,\n");
}

// A userName field sent to the CSV download must not switch the default account or remove the
// stored port.
TEST_F(ExportsTest, PortListCsvRunsNoAccountSwitch) {
  Reg().StorePort(PortRecord(10000));
  AccountListDownload(Post("/api/account_list/download", {{"userName", "someone"}}));
  EXPECT_EQ(Reg().GetProxyConfig().default_.account_id, "");
  EXPECT_TRUE(Reg().GetPort(10000));
}

TEST_F(ExportsTest, ConfigurationExportsShowTheLiveState) {
  config::InitConfig();
  Reg().UpdateProxyConfig([](config::ProxyConfiguration& cfg) { cfg.default_.version = "1.0"; });
  // The name "<new>" is what the escape check further down looks for in the envelope body.
  SetPortUserPassword(Post("/api/set_port", {{"name", "<new>"}, {"username", "u"}, {"password", "p"}, {"server", "s:1"}}));

  const std::string merged = config::MergedConfigurationJson();
  ASSERT_FALSE(merged.empty());

  const auto env = ReadEnvelope(GetConfigJson(Post("/api/config")));
  EXPECT_EQ(env.code, 0);
  EXPECT_EQ(env.data, *util::ParseJson(merged));
  // The port created by SetPortUserPassword is the first entry and got 10000.
  EXPECT_EQ(env.data.at("proxy_lists").at(0).at("port"), 10000);
  EXPECT_NE(GetConfigJson(Post("/api/config")).body.find("\\u003cnew\\u003e"), std::string::npos);

  auto get = Post("/api/config/download");
  get.method = "GET";
  const ApiResponse by_get = DownloadConfigJson(get);
  const ApiResponse by_post = DownloadConfigJson(Post("/api/config/download"));
  EXPECT_EQ(by_get.status, 200);
  // The download body is the merged text byte for byte, and GET and POST give the same result.
  EXPECT_EQ(by_get.body, merged);
  EXPECT_EQ(by_post.body, by_get.body);
  EXPECT_EQ(HeaderOf(by_get, "Content-Disposition"), "attachment; filename=proxy_data.json");
  EXPECT_EQ(HeaderOf(by_get, "Content-Type"), "application/json");

  // A deleted port leaves the exports at once.
  DeletePort(Post("/api/delete_port", {{"port", "10000"}}));
  // This search text uses a space after the colon, so it matches the indented layout of the
  // download.
  EXPECT_EQ(DownloadConfigJson(get).body.find("\"port\": 10000"), std::string::npos);
}

}  // namespace
}  // namespace tansel::api

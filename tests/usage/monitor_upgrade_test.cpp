/*
 * Table-driven checks of CheckUpgrade, which judges a WebSocket upgrade request. Each case builds
 * a request for /monitoring with the chosen method and only the headers that are non-empty. It
 * then compares the returned status and reason, where an ok status with an empty reason means the
 * request passes.
 */
#include "usage/monitor_upgrade.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tansel::usage::monitor {
namespace {

namespace http = boost::beast::http;

// One row of the table; an empty header string means that header is left out entirely.
struct UpgradeCase {
  const char* name;
  http::verb method;
  const char* connection;
  const char* upgrade;
  const char* version;
  const char* key;
  http::status status;
  const char* reason;  // what follows the common prefix, or the whole reason
};

constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// Prefix shared by the reasons given for requests that are not WebSocket upgrades at all.
constexpr const char* kNotWebSocket = "websocket: the client is not using the websocket protocol: ";

class CheckUpgradeTest : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(CheckUpgradeTest, StatusAndReason) {
  const auto& c = GetParam();
  Request req{c.method, "/monitoring", 11};
  // Testing the first character skips empty strings, so a missing header is never sent as an empty
  // one.
  if (*c.connection) req.set(http::field::connection, c.connection);
  if (*c.upgrade) req.set(http::field::upgrade, c.upgrade);
  if (*c.version) req.set(http::field::sec_websocket_version, c.version);
  if (*c.key) req.set(http::field::sec_websocket_key, c.key);
  // 9966 is the same number the monitor tests use as kApiPort.
  const Refusal r = CheckUpgrade(req, 9966);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.reason, c.reason);
}

// These namespace-scope strings are built before the parameter values below take their c_str
// pointers, and they live for the whole run.
const std::string kNoConnection = std::string(kNotWebSocket) + "'upgrade' token not found in 'Connection' header";
const std::string kNoUpgrade = std::string(kNotWebSocket) + "'websocket' token not found in 'Upgrade' header";
const std::string kNotGet = std::string(kNotWebSocket) + "request method is not GET";
const std::string kBadKey =
    "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte length";

// TokensInListsAnyCase shows that tokens match inside comma-separated lists without regard to
// case. A version list passes as long as 13 is in it, and a POST gets 405 rather than 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckUpgradeTest,
    ::testing::Values(
        UpgradeCase{"Accepted", http::verb::get, "Upgrade", "websocket", "13", kKey, http::status::ok, ""},
        UpgradeCase{"TokensInListsAnyCase", http::verb::get, "keep-alive, UPGRADE", "h2c, WebSocket", "8, 13", kKey,
                    http::status::ok, ""},
        UpgradeCase{"NoConnectionToken", http::verb::get, "keep-alive", "websocket", "13", kKey,
                    http::status::bad_request, kNoConnection.c_str()},
        UpgradeCase{"NoUpgradeToken", http::verb::get, "Upgrade", "", "13", kKey, http::status::bad_request,
                    kNoUpgrade.c_str()},
        UpgradeCase{"NotGet", http::verb::post, "Upgrade", "websocket", "13", kKey, http::status::method_not_allowed,
                    kNotGet.c_str()},
        UpgradeCase{"OtherVersion", http::verb::get, "Upgrade", "websocket", "12", kKey, http::status::bad_request,
                    "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"},
        UpgradeCase{"ShortKey", http::verb::get, "Upgrade", "websocket", "13", "c2hvcnQ=", http::status::bad_request,
                    kBadKey.c_str()},
        UpgradeCase{"NoKey", http::verb::get, "Upgrade", "websocket", "13", "", http::status::bad_request,
                    kBadKey.c_str()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tansel::usage::monitor

/*
 * Tests the port-management handlers and two pure helpers they use. DealFlow turns a byte count
 * into a shown size, and ExtractParams splits a dash-separated upstream user name into keyword
 * fields; both are checked from tables. The handler tests store records and upstreams in the
 * process registry, call a handler with a POST form, and check both the JSON envelope and what
 * changed in the registry. A port counts as open when LookupUpstream finds an entry for it,
 * whatever its record's port_status says.
 */
#include "api/ports.hpp"

#include <fstream>
#include <sstream>

#include <thread>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "api_support.hpp"
#include "config/registry.hpp"
#include "config/store.hpp"
#include "logger/logger.hpp"
#include "platform/internal_ip.hpp"

namespace tansel::api {
namespace {

using test::ApiTest;
using test::Post;
using test::PortRecord;
using test::ReadEnvelope;

// Shorthand for the process-wide registry that the handlers read and write.
config::Registry& Reg() { return config::Registries(); }

// ---- pure pieces ----

struct FlowCase {
  std::int64_t bytes;
  const char* shown;
};

class DealFlowTable : public ::testing::TestWithParam<FlowCase> {};

TEST_P(DealFlowTable, Scales) {
  const Flow f = DealFlow(GetParam().bytes);
  // number and unit are joined with one blank to match the table's text.
  EXPECT_EQ(f.number + " " + f.unit, GetParam().shown) << GetParam().bytes;
}

constexpr std::int64_t kGB = std::int64_t{1} << 30;
// Values below 1024 are shown as they are, negatives included. KB and MB drop the remainder, so
// 1048575 is 1023 KB. GB rounds half up: 2.5 GB less one byte shows 2 and exactly 2.5 GB shows 3.
// There is no unit above GB, so 1000 GB stays in GB.
INSTANTIATE_TEST_SUITE_P(Cases, DealFlowTable,
                         ::testing::Values(FlowCase{0, "0 B"}, FlowCase{1023, "1023 B"}, FlowCase{-5, "-5 B"},
                                           FlowCase{1024, "1 KB"}, FlowCase{1048575, "1023 KB"},
                                           FlowCase{1048576, "1 MB"}, FlowCase{1073741823, "1023 MB"},
                                           FlowCase{kGB, "1 GB"}, FlowCase{kGB + kGB / 2, "2 GB"},
                                           FlowCase{2 * kGB + kGB / 2 - 1, "2 GB"},
                                           FlowCase{2 * kGB + kGB / 2, "3 GB"},
                                           FlowCase{1000 * kGB, "1000 GB"}));

TEST(ExtractParams, KeywordTable) {
  struct Case {
    const char* username;
    std::string account, flow, region, state, city, asn, session, session_time;
    std::map<std::string, std::string> params;
    bool change_host;
  };
  // Pieces are split on dashes. The first is the account, unless it is user, in which case the
  // next piece is. A keyword takes the following piece, and later keywords override earlier ones:
  // zone/zo/z set the flow, with zone-nolimit giving adam and pool-nolimit giving nolimit. Region,
  // state, city, asn, session and session-time each have the short forms the table shows. Keywords
  // are case-sensitive, and a keyword with no value sets nothing.
  const Case cases[] = {
      {"user-alice-region-us-sessid-7f3a", "alice", "", "us", "", "", "", "7f3a", "", {}, false},
      {"bob-zone-nolimit", "bob", "adam", "", "", "", "", "", "", {}, false},
      {"bob-pool-nolimit", "bob", "nolimit", "", "", "", "", "", "", {}, false},
      // The value piece "zone" is examined as a keyword too.
      {"user-zone-x", "zone", "x", "", "", "", "", "", "", {}, false},
      {"acc-zo-a-z-b", "acc", "b", "", "", "", "", "", "", {}, false},
      {"a-rg-eu-st-ca-c-paris-asn-123", "a", "", "eu", "ca", "paris", "123", "", "", {}, false},
      {"a-r-x-city-y-state-z", "a", "", "x", "z", "y", "", "", "", {}, false},
      {"a-sess-1-sn-2", "a", "", "", "", "", "", "2", "", {}, false},
      {"a-s-9-t-30", "a", "", "", "", "", "", "9", "30", {}, false},
      {"a-sessTime-5", "a", "", "", "", "", "", "", "5", {}, false},
      {"a-sesstime-6-ts-7", "a", "", "", "", "", "", "", "7", {}, false},
      {"a-ip-1.2.3.4-dom-x.com-keep", "a", "", "", "", "", "", "", "", {{"ip", "1.2.3.4"}, {"dom", "x.com"}, {"keep", "true"}}, false},
      {"a-k-changeHost", "a", "", "", "", "", "", "", "", {{"keep", "true"}}, true},
      {"a-Zone-x-USER-y", "a", "", "", "", "", "", "", "", {}, false},
      {"a-region", "a", "", "", "", "", "", "", "", {}, false},
      {"", "", "", "", "", "", "", "", "", {}, false},
      {"--user-", "", "", "", "", "", "", "", "", {}, false},
  };
  // In the ip and dom cases those pairs go into Params, while keep or k adds keep=true with no
  // value taken, and changeHost sets ChangeHost.
  for (const auto& c : cases) {
    const ExtractAuthModel m = ExtractParams(c.username, "pw");
    EXPECT_EQ(m.Account, c.account) << c.username;
    EXPECT_EQ(m.Password, "pw");
    EXPECT_EQ(m.FlowType, c.flow) << c.username;
    EXPECT_EQ(m.Region, c.region) << c.username;
    EXPECT_EQ(m.State, c.state) << c.username;
    EXPECT_EQ(m.City, c.city) << c.username;
    EXPECT_EQ(m.Asn, c.asn) << c.username;
    EXPECT_EQ(m.Session, c.session) << c.username;
    EXPECT_EQ(m.SessionTime, c.session_time) << c.username;
    EXPECT_EQ(m.Params, c.params) << c.username;
    EXPECT_EQ(m.ChangeHost, c.change_host) << c.username;
    // The parser never sets these fields, so they stay zero or empty.
    EXPECT_EQ(m.Uid, 0);
    EXPECT_EQ(m.AccountId, 0);
    EXPECT_EQ(m.LocalIP, "");
  }
}

// ---- handlers ----

class PortsTest : public ApiTest {};

// Adds a port through the handler and returns the number it was given; a refusal is reported as a
// test failure.
std::int64_t AddPort(test::Fields fields) {
  const auto env = ReadEnvelope(SetPortUserPassword(Post("/api/set_port", std::move(fields))));
  EXPECT_EQ(env.code, 0) << env.msg;
  return env.data.as_object().at("port").as_int64();
}

TEST_F(PortsTest, AddPortStoresTheRecordAndOpensIt) {
  const auto res = SetPortUserPassword(Post("/api/set_port", {{"name", "  office  "},
                                                              {"username", " user-alice-region-us "},
                                                              {"password", " pw "},
                                                              {"server", "10.0.0.1:1080"},
                                                              {"country", "US"},
                                                              {"city", "NYC"},
                                                              {"sessid", "abc"},
                                                              {"minute", "30"}}));
  // On an empty registry the first port is 10000, and the answer carries only that number.
  EXPECT_EQ(res.body, R"({"code":0,"data":{"port":10000},"msg":"OK"})");
  const auto r = Reg().GetPort(10000);
  ASSERT_TRUE(r);
  // name and username are trimmed, but the password keeps its blanks.
  EXPECT_EQ(r->name, "office");
  EXPECT_EQ(r->username, "user-alice-region-us");
  EXPECT_EQ(r->password, " pw ");
  // user is the account piece of the username, "alice".
  EXPECT_EQ(r->user, "alice");
  EXPECT_EQ(r->server, "10.0.0.1:1080");
  EXPECT_EQ(r->host, platform::GetInternalIp());
  EXPECT_EQ(r->country, "US");
  EXPECT_EQ(r->city, "NYC");
  EXPECT_EQ(r->sessid, "abc");
  // minute is stored as sess_time, and ext_proxies defaults to "0".
  EXPECT_EQ(r->sess_time, "30");
  EXPECT_EQ(r->ext_proxies, "0");
  EXPECT_EQ(r->port_status, 0);
  EXPECT_FALSE(r->rules);
  const auto up = Reg().LookupUpstream(10000);
  ASSERT_TRUE(up);
  // A new port is opened at once: its upstream carries the record's server and credentials, with
  // IsUsed set.
  EXPECT_EQ(up->IsUsed, 1);
  EXPECT_EQ(up->Server, "10.0.0.1:1080");
  EXPECT_EQ(up->Username, "user-alice-region-us");
  EXPECT_EQ(up->Password, " pw ");
}

TEST_F(PortsTest, AddPortFieldRules) {
  struct Case {
    const char* name;
    test::Fields extra;
    std::string country, sess_time, ext_proxies;
  };
  // Without a country field the record gets Global, while an empty one stays empty. With cate 2 or
  // ext 1 the minute is dropped, so sess_time is empty. An empty ext becomes 0 and any other ext
  // is kept.
  const Case cases[] = {
      {"country_absent_is_global", {{"minute", "10"}}, "Global", "10", "0"},
      {"country_sent_empty_stays_empty", {{"country", ""}}, "", "", "0"},
      {"cate_2_has_no_duration", {{"cate", "2"}, {"minute", "30"}}, "Global", "", "0"},
      {"ext_1_has_no_duration", {{"ext", "1"}, {"minute", "30"}}, "Global", "", "1"},
      {"ext_sent_empty_is_0", {{"ext", ""}, {"minute", "5"}}, "Global", "5", "0"},
      {"ext_other_kept", {{"ext", "7"}, {"minute", "5"}}, "Global", "5", "7"},
  };
  for (const auto& c : cases) {
    test::Fields f = {{"username", "u"}, {"password", "p"}, {"server", "s:1"}};
    // The case's fields are appended to the three required ones.
    f.insert(f.end(), c.extra.begin(), c.extra.end());
    const auto port = AddPort(f);
    const auto r = Reg().GetPort(port);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->country, c.country) << c.name;
    EXPECT_EQ(r->sess_time, c.sess_time) << c.name;
    EXPECT_EQ(r->ext_proxies, c.ext_proxies) << c.name;
  }
}

TEST_F(PortsTest, AddPortRefusesMissingCredentials) {
  // A missing or blank username, a missing or empty password, and a missing server are each
  // refused. The username is trimmed before the check; the password is not.
  const test::Fields refused[] = {
      {{"password", "p"}, {"server", "s:1"}},
      {{"username", "   "}, {"password", "p"}, {"server", "s:1"}},
      {{"username", "u"}, {"server", "s:1"}},
      {{"username", "u"}, {"password", ""}, {"server", "s:1"}},
      {{"username", "u"}, {"password", "p"}},
  };
  for (const auto& f : refused) {
    EXPECT_EQ(SetPortUserPassword(Post("/api/set_port", f)).body, R"({"code":-1,"data":{},"msg":"Param error"})");
  }
  // No refusal stores a record or opens an upstream.
  EXPECT_EQ(Reg().PortCount(), 0u);
  EXPECT_TRUE(Reg().UpstreamPorts().empty());
  // A password of one blank is a password.
  EXPECT_EQ(AddPort({{"username", "u"}, {"password", " "}, {"server", "s:1"}}), 10000);
}

TEST_F(PortsTest, NewNumbersFollowTheHighestPort) {
  const test::Fields f = {{"username", "u"}, {"password", "p"}, {"server", "s:1"}};
  EXPECT_EQ(AddPort(f), 10000);
  Reg().StorePort(PortRecord(10003));
  // With 10003 the highest stored port, the next is 10004.
  EXPECT_EQ(AddPort(f), 10004);
  ReadEnvelope(DeletePort(Post("/api/delete_port", {{"port", "10004"}})));
  // Deleting the highest port frees its number for reuse, whereas deleting 10000 does not lower
  // the next number (10005).
  EXPECT_EQ(AddPort(f), 10004);
  ReadEnvelope(DeletePort(Post("/api/delete_port", {{"port", "10000"}})));
  EXPECT_EQ(AddPort(f), 10005);
  // Past the last listened port the lowest free one is next; with none free
  // the add is refused instead of answering a port nothing listens on.
  Reg().StorePort(PortRecord(10060));
  // 10060 is the last port listened on, so the next number after it is unusable and the lowest
  // free one, 10000, is taken.
  EXPECT_EQ(AddPort(f), 10000);
  // Filling 10006 through 10059 leaves only 10001 and 10002 free in 10000..10060.
  for (std::int64_t p = 10006; p < 10060; ++p) Reg().StorePort(PortRecord(p));
  EXPECT_EQ(AddPort(f), 10001);
  EXPECT_EQ(AddPort(f), 10002);
  const std::size_t count = Reg().PortCount();
  // All 61 ports are now taken, so both add and copy are refused and nothing is stored.
  EXPECT_EQ(SetPortUserPassword(Post("/api/set_port", f)).body, R"({"code":-1,"data":{},"msg":"No free port"})");
  EXPECT_EQ(CopyPort(Post("/api/copy_port", {{"port", "10000"}})).body,
            R"({"code":-1,"data":{},"msg":"No free port"})");
  EXPECT_EQ(Reg().PortCount(), count);
}

TEST_F(PortsTest, ConcurrentAddsGetDistinctNumbers) {
  std::vector<std::thread> threads;
  // Eight threads add five ports each. 40 records and 40 upstreams show that no two adds took the
  // same number.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      for (int k = 0; k < 5; ++k) AddPort({{"username", "u"}, {"password", "p"}, {"server", "s:1"}});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Reg().PortCount(), 40u);
  EXPECT_EQ(Reg().UpstreamPorts().size(), 40u);
}

TEST_F(PortsTest, CopyPortCopiesEverythingToANewOpenPort) {
  // The source has counters, a status, an ip whitelist, rules and a test URL, and is closed with
  // port_status 1.
  auto src = PortRecord(10002, "src", "user-bob", "pw", "h:1");
  src.connect_num = 7;
  src.connect_flows = 4096;
  src.status = "success";
  src.port_status = 1;
  src.black_white.ip_enable = true;
  src.black_white.ip_white = "1.2.3.4";
  src.rules = config::RulesMap{{"bandwidth", config::RulesConfig{"bandwidth", "url", "", "eA==", "eA=="}}};
  src.test_url = "http://t";
  Reg().StorePort(src);
  config::BrowserSetting chrome;
  chrome.port = 10002;
  chrome.browser = "chrome";
  chrome.language = "fr";
  Reg().StoreChromeSetting(chrome);

  // The copy takes the next number after the highest port, 10003.
  EXPECT_EQ(CopyPort(Post("/api/copy_port", {{"port", "10002"}})).body, R"({"code":0,"data":{"port":10003},"msg":"OK"})");
  auto copy = Reg().GetPort(10003);
  ASSERT_TRUE(copy);
  auto expected = src;
  expected.port = 10003;
  // The whole serialized record must equal the source's except for the port: counters, status and
  // even port_status 1 are copied.
  EXPECT_EQ(config::ToJson(*copy), config::ToJson(expected));
  // Open whatever the source's state; the source stays closed.
  const auto up = Reg().LookupUpstream(10003);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->Username, "user-bob");
  // The copy is opened although its record keeps port_status 1, and the closed source gets no
  // upstream.
  EXPECT_FALSE(Reg().LookupUpstream(10002));
  // Only the browser settings the source had are copied, with their port changed to the copy's.
  const auto chrome_copy = Reg().GetChromeSetting(10003);
  ASSERT_TRUE(chrome_copy);
  EXPECT_EQ(chrome_copy->port, 10003);
  EXPECT_EQ(chrome_copy->language, "fr");
  EXPECT_FALSE(Reg().GetEdgeSetting(10003));
}

TEST_F(PortsTest, CopyPortRefusals) {
  Reg().StorePort(PortRecord(10000));
  for (const test::Fields& f : {test::Fields{}, test::Fields{{"port", ""}}, test::Fields{{"port", "0"}}}) {
    // A missing, empty or 0 port is a parameter error.
    EXPECT_EQ(CopyPort(Post("/api/copy_port", f)).body, R"({"code":-1,"data":{},"msg":"Param error"})");
  }
  for (const char* port : {"10001", "abc"}) {
    // An unknown or non-numeric port passes the parameter check and fails as ERROR.
    EXPECT_EQ(CopyPort(Post("/api/copy_port", {{"port", port}})).body, R"({"code":-1,"data":{},"msg":"ERROR"})");
  }
  // The query string is not an input.
  auto req = Post("/api/copy_port");
  // The port is in the query string only, so the form is empty and the request is refused.
  req.query = {{"port", "10000"}};
  EXPECT_EQ(ReadEnvelope(CopyPort(req)).msg, "Param error");
  EXPECT_EQ(Reg().PortCount(), 1u);
}

TEST_F(PortsTest, OpenCloseAndCloseAll) {
  Reg().StorePort(PortRecord(10000, "", "u0"));
  Reg().StorePort(PortRecord(10001, "", "u1"));
  // Both ports start open.
  Reg().SetUpstream(10000, config::UpstreamOf(PortRecord(10000, "", "u0")));
  Reg().SetUpstream(10001, config::UpstreamOf(PortRecord(10001, "", "u1")));

  // Closing sets port_status to 1 and removes only that port's upstream.
  EXPECT_EQ(ReadEnvelope(ClosePort(Post("/api/close_port", {{"port", "10000"}}))).msg, "OK");
  EXPECT_EQ(Reg().GetPort(10000)->port_status, 1);
  EXPECT_FALSE(Reg().LookupUpstream(10000));
  EXPECT_TRUE(Reg().LookupUpstream(10001));

  // Closing all removes every upstream but leaves port_status alone, so 10001's record still shows
  // it as open.
  EXPECT_EQ(ReadEnvelope(CloseAllPort(Post("/api/close_all_port"))).msg, "OK");
  EXPECT_TRUE(Reg().UpstreamPorts().empty());
  // Closing all leaves what the list shows.
  EXPECT_EQ(Reg().GetPort(10000)->port_status, 1);
  EXPECT_EQ(Reg().GetPort(10001)->port_status, 0);

  // Opening rebuilds the upstream from the stored record and sets port_status back to 0; the other
  // ports stay closed.
  EXPECT_EQ(ReadEnvelope(OpenPort(Post("/api/open_port", {{"port", "10000"}}))).msg, "OK");
  EXPECT_EQ(Reg().GetPort(10000)->port_status, 0);
  const auto up = Reg().LookupUpstream(10000);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->Username, "u0");
  EXPECT_FALSE(Reg().LookupUpstream(10001));

  // A missing, unknown or non-numeric port is refused by both handlers, and no upstream is created
  // for the unknown one.
  for (const test::Fields& f : {test::Fields{}, test::Fields{{"port", "10009"}}, test::Fields{{"port", "x"}}}) {
    EXPECT_EQ(OpenPort(Post("/api/open_port", f)).body, R"({"code":-1,"data":{},"msg":"ERROR"})");
    EXPECT_EQ(ClosePort(Post("/api/close_port", f)).body, R"({"code":-1,"data":{},"msg":"ERROR"})");
  }
  EXPECT_FALSE(Reg().LookupUpstream(10009));
}

TEST_F(PortsTest, UpdatePortChangesTheSentFieldsInPlace) {
  config::ProxyLists open = PortRecord(10000, "old", "u0");
  open.connect_num = 7;
  open.country = "US";
  open.black_white.ip_enable = true;
  open.black_white.ip_white = "10.0.0.1";
  Reg().StorePort(open);
  Reg().SetUpstream(10000, config::UpstreamOf(open));
  config::ProxyLists closed = PortRecord(10001, "", "u1");
  closed.port_status = 1;
  Reg().StorePort(closed);

  // Only the sent fields change. name and username are trimmed, the password is not, and the
  // response carries empty data.
  EXPECT_EQ(UpdatePort(Post("/api/update_port", {{"port", "10000"},
                                                   {"name", " office "},
                                                   {"username", " user-carol-region-fr "},
                                                   {"password", " new pw "},
                                                   {"server", "10.0.0.9:1080"},
                                                   {"city", ""}}))
                .body,
            R"({"code":0,"data":{},"msg":"OK"})");
  const auto r = Reg().GetPort(10000);
  EXPECT_EQ(r->name, "office");
  EXPECT_EQ(r->username, "user-carol-region-fr");
  // user is derived again from the new username.
  EXPECT_EQ(r->user, "carol");
  EXPECT_EQ(r->password, " new pw ");
  EXPECT_EQ(r->server, "10.0.0.9:1080");
  EXPECT_EQ(r->country, "US");  // not sent: kept
  EXPECT_EQ(r->connect_num, 7);
  EXPECT_EQ(r->black_white.ip_white, "10.0.0.1");
  const auto up = Reg().LookupUpstream(10000);
  ASSERT_TRUE(up);
  // An open port's upstream is replaced at once with the new server and credentials.
  EXPECT_EQ(up->Server, "10.0.0.9:1080");
  EXPECT_EQ(up->Username, "user-carol-region-fr");
  EXPECT_EQ(up->Password, " new pw ");

  // A closed port stays closed, with its new upstream waiting for the next open.
  EXPECT_EQ(ReadEnvelope(UpdatePort(Post("/api/update_port", {{"port", "10001"}, {"server", "10.0.0.8:1"}}))).msg, "OK");
  EXPECT_FALSE(Reg().LookupUpstream(10001));
  EXPECT_EQ(Reg().GetPort(10001)->server, "10.0.0.8:1");

  struct Refusal {
    test::Fields fields;
    const char* msg;
  };
  // A missing or 0 port is Port Empty and an unknown one is ERROR. A username, password or server
  // that is sent but blank or empty is a parameter error.
  for (const Refusal& c : {Refusal{{}, "Port Empty"}, Refusal{{{"port", "0"}}, "Port Empty"},
                           Refusal{{{"port", "10009"}, {"name", "x"}}, "ERROR"},
                           Refusal{{{"port", "10000"}, {"username", "  "}}, "Param error"},
                           Refusal{{{"port", "10000"}, {"password", ""}}, "Param error"},
                           Refusal{{{"port", "10000"}, {"server", ""}}, "Param error"}}) {
    EXPECT_EQ(ReadEnvelope(UpdatePort(Post("/api/update_port", c.fields))).msg, c.msg);
  }
  // The refusal for 10009 creates no record, and no refusal changes the stored server of 10000.
  EXPECT_FALSE(Reg().GetPort(10009));
  EXPECT_EQ(Reg().GetPort(10000)->server, "10.0.0.9:1080");
}

TEST_F(PortsTest, DeletePortRemovesEveryTrace) {
  Reg().StorePort(PortRecord(10000));
  Reg().StorePort(PortRecord(10001));
  Reg().SetUpstream(10000, config::UpstreamOf(PortRecord(10000)));
  config::BrowserSetting b;
  b.port = 10000;
  Reg().StoreChromeSetting(b);
  Reg().StoreEdgeSetting(b);

  // Deleting removes the record, the upstream and both browser settings, and leaves other ports
  // untouched.
  EXPECT_EQ(DeletePort(Post("/api/delete_port", {{"port", "10000"}})).body, R"({"code":0,"data":{},"msg":"OK"})");
  EXPECT_FALSE(Reg().GetPort(10000));
  EXPECT_FALSE(Reg().LookupUpstream(10000));
  EXPECT_FALSE(Reg().GetChromeSetting(10000));
  EXPECT_FALSE(Reg().GetEdgeSetting(10000));
  EXPECT_TRUE(Reg().GetPort(10001));
  // Unknown ports are fine too.
  EXPECT_EQ(ReadEnvelope(DeletePort(Post("/api/delete_port", {{"port", "12345"}}))).code, 0);
  EXPECT_EQ(ReadEnvelope(DeletePort(Post("/api/delete_port"))).code, 0);
}

TEST_F(PortsTest, ConfigDetail) {
  // The angle brackets in the name must come back unchanged.
  auto r = PortRecord(10000, "n<1>", "u", "secret", "s:1");
  r.black_white.ip_white = "1.1.1.1";
  Reg().StorePort(r);
  const auto env = ReadEnvelope(ConfigDetail(Post("/api/config_detail", {{"port", "10000"}})));
  EXPECT_EQ(env.code, 0);
  EXPECT_EQ(env.data, config::ToJson(r));
  // The detail returns the password and lists as stored.
  EXPECT_EQ(env.data.at("password"), "secret");
  EXPECT_EQ(env.data.at("black_white").at("ip_white"), "1.1.1.1");

  // A port without a record answers the empty record.
  EXPECT_EQ(ReadEnvelope(ConfigDetail(Post("/api/config_detail", {{"port", "10009"}}))).data,
            config::ToJson(config::ProxyLists{}));
  // A non-numeric port is not refused: it reads as 0 and answers the empty record, whose port is
  // 0.
  EXPECT_EQ(ReadEnvelope(ConfigDetail(Post("/api/config_detail", {{"port", "abc"}}))).data.at("port"), 0);

  // A missing, empty or 0 port field is refused.
  for (const test::Fields& f : {test::Fields{}, test::Fields{{"port", ""}}, test::Fields{{"port", "0"}}}) {
    EXPECT_EQ(ConfigDetail(Post("/api/config_detail", f)).body, R"({"code":-1,"data":{},"msg":"Port Empty"})");
  }
}

// Port numbers of the listing's rows, in the order they were answered.
std::vector<std::int64_t> ListedPorts(const ApiResponse& res) {
  std::vector<std::int64_t> ports;
  const auto env = ReadEnvelope(res);
  for (const auto& item : env.data.at("list").as_array()) ports.push_back(item.at("port").as_int64());
  return ports;
}

TEST_F(PortsTest, AccountListFiltersAndSorts) {
  // Stored out of order, so the ascending result shows the listing sorts by port.
  for (std::int64_t p : {10100, 10000, 10099, 10001, 10200}) Reg().StorePort(PortRecord(p, "", "user-x"));
  Reg().StorePort(PortRecord(10300, "Office 1", "bob"));
  Reg().StorePort(PortRecord(10301, "Home", "carol-zone-a"));

  struct Case {
    const char* filter;
    std::vector<std::int64_t> want;
  };
  // The filter is trimmed, then matched case-sensitively as a substring of the port, the shown
  // name or the username. A record with no name shows its ordinal, the port minus 9999, so 10200
  // shows 201 and every port here contains "1".
  const Case cases[] = {
      {"", {10000, 10001, 10099, 10100, 10200, 10300, 10301}},
      {"  ", {10000, 10001, 10099, 10100, 10200, 10300, 10301}},
      {"100", {10000, 10001, 10099, 10100}},
      // Port 10000 shows its ordinal 1 as its name; 10200 has ordinal 201.
      {"1", {10000, 10001, 10099, 10100, 10200, 10300, 10301}},
      {"201", {10200}},
      {"Office", {10300}},
      {"office", {}},
      {"carol", {10301}},
      {" Home ", {10301}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListedPorts(AccountList(Post("/api/account_list", {{"filter", c.filter}}))), c.want) << c.filter;
  }
}

TEST_F(PortsTest, AccountListRecordForm) {
  auto r = PortRecord(10000, "", "user-a", "pw", "s:1");
  r.ext_proxies = "1";
  r.connect_flows = 1536;
  r.black_white.ip_enable = true;
  r.black_white.ip_mode = 2;
  r.black_white.domain_black = "x.com";
  r.country = "US";
  r.host = "10.0.0.5";
  Reg().StorePort(r);
  auto r2 = PortRecord(10001, "n", "u", "p", "s:2");
  r2.ext_proxies = "0";
  Reg().StorePort(r2);

  const auto env = ReadEnvelope(AccountList(Post("/api/account_list")));
  ASSERT_EQ(env.code, 0);
  // With the name empty, ordinal 1 is shown, and connect_flows 1536 goes through DealFlow and
  // shows as 1 KB. ext_proxies "1" is shown as the text ext_proxies, and an absent rules map is
  // null.
  EXPECT_EQ(boost::json::serialize(env.data.at("list").at(0)),
            R"({"port":10000,"host":"10.0.0.5","name":"1","user":"","username":"user-a","password":"pw",)"
            R"("country":"US","server":"s:1","status":"","connect_num":0,"connect_success":0,"connect_flows":"1 KB",)"
            R"("ip_enable":true,"domain_enable":false,"ip_mode":2,"domain_mode":0,"ip_white":"","ip_black":"",)"
            R"("domain_white":"","domain_black":"x.com","ext_proxies":"ext_proxies","rules":null,"test_url":"",)"
            R"("port_status":0,"chrome_open_status":0,"edge_open_status":0,"chrome_setting":0,"edge_setting":0})");
  // ext_proxies "0" is shown empty, and a set name is shown as it is.
  EXPECT_EQ(env.data.at("list").at(1).at("ext_proxies"), "");
  EXPECT_EQ(env.data.at("list").at(1).at("name"), "n");
  // The registry keeps the stored values.
  EXPECT_EQ(Reg().GetPort(10000)->ext_proxies, "1");
  // The shown name and ext_proxies are computed for the listing only.
  EXPECT_EQ(Reg().GetPort(10000)->name, "");
}

TEST_F(PortsTest, AccountListEmptyAndColumns) {
  // On an empty registry there are no columns and no rows.
  EXPECT_EQ(AccountList(Post("/api/account_list")).body, R"({"code":0,"data":{"columns":[],"list":[]},"msg":"OK"})");

  // Catalogue entries 1 to 8, each with an English and a zh-tw title.
  for (std::int64_t id = 1; id <= 8; ++id) {
    config::ColumnModel c;
    c.id = id;
    c.code = "code" + std::to_string(id);
    c.name_en = "en" + std::to_string(id);
    c.name_zh_tw = "tw" + std::to_string(id);
    Reg().StoreColumn(c);
  }
  auto columns = [](test::Fields f) {
    std::vector<std::string> out;
    const auto env = ReadEnvelope(AccountList(Post("/api/account_list", std::move(f))));
    for (const auto& c : env.data.at("columns").as_array()) {
      out.push_back(std::string(c.at("title").as_string()) + "/" + std::string(c.at("dataIndex").as_string()));
    }
    return out;
  };
  // With no columns chosen, the catalogue's columns among ids 1 to 6.
  EXPECT_EQ(columns({}), (std::vector<std::string>{"en1/code1", "en2/code2", "en3/code3", "en4/code4", "en5/code5",
                                                   "en6/code6"}));
  // zh-tw picks the zh-tw title. Any other language, or an empty one, gives an empty title while
  // dataIndex stays the code.
  EXPECT_EQ(columns({{"lang", "zh-tw"}}).front(), "tw1/code1");
  EXPECT_EQ(columns({{"lang", "de"}}).front(), "/code1");
  EXPECT_EQ(columns({{"lang", ""}}).front(), "/code1");

  Reg().UpdateProxyConfig([](config::ProxyConfiguration& cfg) {
    // The chosen id 10 has no catalogue entry and is dropped. 2 and 8 are ordered by their number,
    // where text order would have put "10" first.
    cfg.columns = config::ColumnsMap{{"10", {}}, {"2", {}}, {"8", {}}};
  });
  // Chosen ids without a catalogue entry give no column; sorted by id.
  EXPECT_EQ(columns({}), (std::vector<std::string>{"en2/code2", "en8/code8"}));
}

TEST_F(PortsTest, AccountListSwitchesToTheSignedInAccountFirst) {
  config::InitConfig();
  Reg().StorePort(PortRecord(10000, "mine"));
  // An empty userName keeps the current account.
  EXPECT_EQ(ListedPorts(AccountList(Post("/api/account_list", {{"userName", ""}}))), std::vector<std::int64_t>{10000});
  // A name that could leave the data folder or is too long for a file name is
  // refused with its reason, and nothing changes.
  for (const std::string& name : std::vector<std::string>{"../x", "a/b", std::string(65, 'n'), std::string(300, 'n')}) {
    const auto env = ReadEnvelope(AccountList(Post("/api/account_list", {{"userName", name}})));
    EXPECT_EQ(env.code, -1) << name;
    EXPECT_EQ(env.msg, config::kUnsafeAccountName);
  }
  // After the refusals the account id is still empty, and the same port is listed.
  EXPECT_EQ(Reg().GetProxyConfig().default_.account_id, "");
  EXPECT_EQ(ListedPorts(AccountList(Post("/api/account_list"))), std::vector<std::int64_t>{10000});

  // Another account: its own (empty) configuration is listed, and the previous
  // account's live ports went to its file.
  EXPECT_TRUE(ListedPorts(AccountList(Post("/api/account_list", {{"userName", "bob"}}))).empty());
  // Switching to bob records bob as the current account.
  EXPECT_EQ(Reg().GetProxyConfig().default_.account_id, "bob");
  std::stringstream previous;
  // The previous account, whose id was empty, was saved to data_.json in the data folder.
  previous << std::ifstream(home_ + "/Documents/ZelManageProxy/data_.json").rdbuf();
  EXPECT_NE(previous.str().find("\"name\": \"mine\""), std::string::npos) << previous.str();

  // The longest name allowed is a working account, and the user can leave it.
  const std::string longest(64, 'l');
  EXPECT_EQ(ReadEnvelope(AccountList(Post("/api/account_list", {{"userName", longest}}))).code, 0);
  EXPECT_EQ(Reg().GetProxyConfig().default_.account_id, longest);
  EXPECT_EQ(ReadEnvelope(AccountList(Post("/api/account_list", {{"userName", "bob"}}))).code, 0);
  EXPECT_EQ(Reg().GetProxyConfig().default_.account_id, "bob");
}

TEST_F(PortsTest, ListingsWriteTheirProcessLogLines) {
  const std::string log = test::ProcessLogPath();
  Reg().StorePort(PortRecord(10000));
  AccountList(Post("/api/account_list"));
  ConfigDetail(Post("/api/config_detail", {{"port", "10000"}}));
  // The log is flushed before the file is read, so the lines the two handlers wrote are on disk.
  logger::FlushProcessLog();
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  // The listing writes a NOTICE line and the detail an INFO line, each with its own tag.
  EXPECT_NE(text.str().find("[NOTICE]"), std::string::npos);
  EXPECT_NE(text.str().find("[Get Proxy Port Lists]"), std::string::npos);
  EXPECT_NE(text.str().find("[INFO]"), std::string::npos);
  EXPECT_NE(text.str().find("[Get Proxy information]"), std::string::npos);
}

}  // namespace
}  // namespace tansel::api

#include "config/models.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "support/temp_home.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace tansel::config {
namespace {

// A parse failure is flagged in the test and yields a default configuration, so the caller can
// still carry on.
ProxyConfiguration Decode(const std::string& text) {
  auto v = util::ParseJson(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? ProxyConfigurationFromJson(*v) : ProxyConfiguration{};
}

// Same as Decode, but for a single port record.
ProxyLists DecodePort(const std::string& text) {
  auto v = util::ParseJson(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? ProxyListsFromJson(*v) : ProxyLists{};
}

// A port record with every field set, including the optional ones, characters in name and password
// that need escaping, and a flow count above 32 bits.
ProxyLists RichPort() {
  ProxyLists p;
  p.port = 10003;
  p.host = "192.168.1.20";
  p.name = "shop <eu> & co";
  p.user = "alice";
  p.username = "user-alice-region-us";
  p.password = "p\"w\\d";
  p.country = "Global";
  p.city = "Paris";
  p.sessid = "7f3a";
  p.sess_time = "30";
  p.server = "gate.example:7777";
  p.status = "success";
  p.connect_num = 9;
  p.connect_success = 8;
  p.connect_flows = 5368709120;
  p.black_white = {true, false, 1, 2, "1.1.1.1", "", "a.example", "b.example"};
  p.ext_proxies = "1";
  // The alpha rule sets only its first field, so its written form keeps a single key.
  p.rules = RulesMap{{"bandwidth", {"bandwidth", "url", "t", "YQ==", "YQ=="}}, {"alpha", {"alpha", "", "", "", ""}}};
  p.test_url = "http://test.example/?a=1&b=2";
  p.port_status = 1;
  p.chrome_open_status = 1;
  p.edge_open_status = 2;
  p.chrome_setting = 1;
  p.edge_setting = 2;
  return p;
}

// The whole file form at once: field order, omitted keys, null for sections
// never filled, column keys sorted as texts, two-space indentation and no
// trailing newline.
TEST(ConfigurationFileForm, MatchesTheDataFileLayout) {
  ProxyConfiguration cfg;
  cfg.default_ = {"1.0.0", "", "http://t", {"10.0.0.1", ""}};
  ColumnModel port_col{2, "Port", "Port", "埠", "Port", "Cổng", "Puerto", "port", 1};
  ColumnModel city_col{10, "", "City", "", "", "", "", "city", 0};
  // Keys "2" and "10" are written with "10" first, because they sort as texts.
  cfg.columns = ColumnsMap{{"2", port_col}, {"10", city_col}};
  ProxyLists p;
  p.port = 10000;
  p.name = "a<b";
  cfg.proxy_lists = std::vector<ProxyLists>{p};
  BrowserSetting chrome;
  chrome.port = 10000;
  chrome.browser = "chrome";
  cfg.browser_type.chrome = std::vector<BrowserSetting>{chrome};

  const std::string expected = R"({
  "default": {
    "version": "1.0.0",
    "account_id": "",
    "test_url": "http://t",
    "whites": {
      "whitelists": "10.0.0.1",
      "proxy_whitelists": ""
    }
  },
  "columns": {
    "10": {
      "id": 10,
      "name": "",
      "name_en": "City",
      "name_zh-tw": "",
      "name_fr": "",
      "name_vi": "",
      "name_es": "",
      "code": "city",
      "show": 0
    },
    "2": {
      "id": 2,
      "name": "Port",
      "name_en": "Port",
      "name_zh-tw": "埠",
      "name_fr": "Port",
      "name_vi": "Cổng",
      "name_es": "Puerto",
      "code": "port",
      "show": 1
    }
  },
  "proxy_lists": [
    {
      "port": 10000,
      "host": "",
      "name": "a\u003cb",
      "user": "",
      "username": "",
      "password": "",
      "server": "",
      "status": "",
      "connect_num": 0,
      "connect_success": 0,
      "connect_flows": 0,
      "black_white": {
        "ip_enable": false,
        "domain_enable": false,
        "ip_mode": 0,
        "domain_mode": 0,
        "ip_white": "",
        "ip_black": "",
        "domain_white": "",
        "domain_black": ""
      },
      "rules": null,
      "test_url": "",
      "port_status": 0,
      "chrome_open_status": 0,
      "edge_open_status": 0,
      "chrome_setting": 0,
      "edge_setting": 0
    }
  ],
  "browser_type": {
    "chrome": [
      {
        "port": 10000,
        "browser": "chrome",
        "browser_address": "",
        "browser_cache_address": "",
        "incognito": 0,
        "close_other": 0,
        "header": "",
        "language": "",
        "mode": ""
      }
    ],
    "edge": null
  }
})";
  // The expected text also shows rules as null, the optional port fields left out and edge as null
  // for a list that was never set.
  EXPECT_EQ(EncodeProxyConfiguration(cfg), expected);
}

TEST(ConfigurationFileForm, NeverFilledAndFilledEmptySectionsDiffer) {
  ProxyConfiguration never;
  // The compact form has no whitespace, so the section sequence can be found as one substring.
  const std::string never_text = util::JsonCompact(ToJson(never));
  EXPECT_NE(never_text.find(R"("columns":null,"proxy_lists":null,"browser_type":{"chrome":null,"edge":null})"),
            std::string::npos)
      << never_text;

  ProxyConfiguration empty;
  empty.columns = ColumnsMap{};
  empty.proxy_lists = std::vector<ProxyLists>{};
  empty.browser_type.chrome = std::vector<BrowserSetting>{};
  empty.browser_type.edge = std::vector<BrowserSetting>{};
  const std::string empty_text = util::JsonCompact(ToJson(empty));
  EXPECT_NE(empty_text.find(R"("columns":{},"proxy_lists":[],"browser_type":{"chrome":[],"edge":[]})"),
            std::string::npos)
      << empty_text;

  // And both forms survive a read.
  EXPECT_EQ(util::JsonCompact(ToJson(Decode(never_text))), never_text);
  EXPECT_EQ(util::JsonCompact(ToJson(Decode(empty_text))), empty_text);
}

TEST(ConfigurationFileForm, PortRecordOmitsEmptyOptionalFieldsOnly) {
  // A default port record writes none of the optional keys but still writes black_white as an
  // object and rules as null.
  const std::string bare = util::JsonCompact(ToJson(ProxyLists{}));
  for (const char* key : {"\"country\"", "\"city\"", "\"sessid\"", "\"sess_time\"", "\"ext_proxies\""})
    EXPECT_EQ(bare.find(key), std::string::npos) << key;
  EXPECT_NE(bare.find("\"black_white\":{"), std::string::npos);
  EXPECT_NE(bare.find("\"rules\":null"), std::string::npos);

  // Filled, they sit where they are declared.
  const std::string full = util::JsonCompact(ToJson(RichPort()));
  const std::string order[] = {"port", "host", "name", "user", "username", "password", "country", "city", "sessid",
                               "sess_time", "server", "status", "connect_num", "connect_success", "connect_flows",
                               "black_white", "ext_proxies", "rules", "test_url", "port_status",
                               "chrome_open_status", "edge_open_status", "chrome_setting", "edge_setting"};
  // Each key must be found after the previous one, which checks that positions in the text
  // strictly increase.
  size_t last = 0;
  for (const auto& key : order) {
    const size_t at = full.find("\"" + key + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  // Rule keys sorted as texts; the rule with only an action keeps only it.
  EXPECT_NE(full.find(R"("rules":{"alpha":{"action":"alpha"},"bandwidth":{"action":"bandwidth","action_type":"url","trigger_type":"t","value":"YQ==","regular":"YQ=="}})"),
            std::string::npos)
      << full;

  ProxyLists with_empty_rules;
  with_empty_rules.rules = RulesMap{};
  // Rules that are set but empty write as {}, unlike null when never set, and an empty RulesConfig
  // writes no keys at all.
  EXPECT_NE(util::JsonCompact(ToJson(with_empty_rules)).find("\"rules\":{}"), std::string::npos);
  EXPECT_EQ(util::JsonCompact(ToJson(RulesConfig{})), "{}");
}

TEST(ConfigurationFileForm, SmallRecordsKeepTheirKeys) {
  // These records write every field, including empty or zero ones, under their own names.
  EXPECT_EQ(util::JsonCompact(ToJson(UserConnectInfo{1, "s:1", "u", "p"})),
            R"({"is_used":1,"server":"s:1","username":"u","password":"p"})");
  EXPECT_EQ(util::JsonCompact(ToJson(LanguageModel{"en", "English", 3})), R"({"code":"en","name":"English","sort":3})");
  EXPECT_EQ(util::JsonCompact(ToJson(TimeZoneModel{"UTC", "U"})), R"({"code":"UTC","name":"U"})");
}

TEST(ConfigurationFileForm, EveryFieldSurvivesWriteAndRead) {
  ProxyConfiguration cfg;
  cfg.default_ = {"2.0", "bob", "http://x/<y>", {"1.1.1.1,2.2.2.2", "3.3.3.3"}};
  cfg.columns = ColumnsMap{{"7", {7, "n", "en", "zh", "fr", "vi", "es", "connect_num", 1}}};
  cfg.proxy_lists = std::vector<ProxyLists>{RichPort(), ProxyLists{}};
  cfg.browser_type.chrome =
      std::vector<BrowserSetting>{{10003, "chrome", "/opt/c", "/tmp/cache", 1, 1, "UA <x>", "fr-FR", "socks5"}};
  cfg.browser_type.edge = std::vector<BrowserSetting>{};
  const std::string text = EncodeProxyConfiguration(cfg);
  EXPECT_NE(text.find("shop \\u003ceu\\u003e \\u0026 co"), std::string::npos);
  const auto back = Decode(text);
  EXPECT_EQ(back.proxy_lists->at(0).name, "shop <eu> & co");
  EXPECT_EQ(back.proxy_lists->at(0).password, "p\"w\\d");
  EXPECT_EQ(back.proxy_lists->at(0).connect_flows, 5368709120);
  // Encoding the read-back configuration again gives exactly the same text, so no field is lost or
  // reordered.
  EXPECT_EQ(EncodeProxyConfiguration(back), text);
}

// One row of the lenient port-reading table: the input text and the values five fields must take.
struct PortReadCase {
  const char* label;
  const char* json;
  std::int64_t port;
  const char* name;
  std::int64_t connect_num;
  bool ip_enable;
  const char* server;
};

// Lenient reading: a wrong-typed value empties only its own field, keys match
// without regard to case, unknown keys are ignored.
TEST(ConfigurationRead, PortRecordFieldsTable) {
  // A quoted, fractional or out-of-range port, or any wrong-typed value, becomes 0 or empty while
  // the record's other fields still read; a non-object reads as a default record.
  const PortReadCase cases[] = {
      {"plain", R"({"port":10001,"name":"a","connect_num":3,"black_white":{"ip_enable":true},"server":"s:1"})", 10001,
       "a", 3, true, "s:1"},
      {"quoted port", R"({"port":"10001","name":"a","connect_num":3,"black_white":{"ip_enable":true},"server":"s:1"})",
       0, "a", 3, true, "s:1"},
      {"key case", R"({"PORT":10001,"Name":"a","Connect_Num":3,"Black_White":{"IP_ENABLE":true},"SERVER":"s:1"})",
       10001, "a", 3, true, "s:1"},
      {"wrong types", R"({"port":10001.5,"name":5,"connect_num":"3","black_white":{"ip_enable":1},"server":null})", 0,
       "", 0, false, ""},
      {"black_white not an object", R"({"port":10001,"name":"a","black_white":[true],"server":"s:1"})", 10001, "a", 0,
       false, "s:1"},
      {"unknown keys", R"({"port":10001,"nick":"x","name":"a","extra":{"deep":[1]},"server":"s:1"})", 10001, "a", 0,
       false, "s:1"},
      {"number too large", R"({"port":18446744073709551615,"name":"a","server":"s:1"})", 0, "a", 0, false, "s:1"},
      {"not an object", R"("port")", 0, "", 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto p = DecodePort(c.json);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.connect_num, c.connect_num);
    EXPECT_EQ(p.black_white.ip_enable, c.ip_enable);
    EXPECT_EQ(p.server, c.server);
  }
}

TEST(ConfigurationRead, SectionsOfTheWrongTypeReadAsNeverFilled) {
  // Each section of the wrong type reads as never filled, while a correct section beside it, such
  // as edge, still reads.
  const auto cfg = Decode(
      R"({"default":"x","columns":[1],"proxy_lists":{"port":1},"browser_type":{"chrome":"c","edge":[{"port":10000}]}})");
  EXPECT_TRUE(cfg.default_.version.empty());
  EXPECT_FALSE(cfg.columns.has_value());
  EXPECT_FALSE(cfg.proxy_lists.has_value());
  EXPECT_FALSE(cfg.browser_type.chrome.has_value());
  ASSERT_TRUE(cfg.browser_type.edge.has_value());
  EXPECT_EQ(cfg.browser_type.edge->at(0).port, 10000);

  // Rules given as a text read as absent, while {} reads as present but empty, so the
  // null-versus-{} distinction also holds on reading.
  const auto rules = DecodePort(R"({"rules":"bandwidth"})");
  EXPECT_FALSE(rules.rules.has_value());
  const auto empty_rules = DecodePort(R"({"rules":{}})");
  ASSERT_TRUE(empty_rules.rules.has_value());
  EXPECT_TRUE(empty_rules.rules->empty());
}

TEST(ConfigurationRead, QuotedPortsKeepTheirOtherFields) {
  const auto cfg = Decode(R"({"default":{"Version":"1.2"},"proxy_lists":[
      {"port":"10000","name":"first","username":"u1","password":"p1","server":"s1:1"},
      {"port":10001,"name":"second"}]})");
  // Version is found through the key spelled with a capital V.
  EXPECT_EQ(cfg.default_.version, "1.2");
  ASSERT_EQ(cfg.proxy_lists->size(), 2u);
  // The quoted port falls to 0, yet the record keeps its place, its credentials and its server.
  EXPECT_EQ(cfg.proxy_lists->at(0).port, 0);
  EXPECT_EQ(cfg.proxy_lists->at(0).username, "u1");
  EXPECT_EQ(cfg.proxy_lists->at(0).password, "p1");
  EXPECT_EQ(cfg.proxy_lists->at(0).server, "s1:1");
  EXPECT_EQ(cfg.proxy_lists->at(1).port, 10001);
}

class ConfigurationFiles : public testing::TempHomeTest {};

TEST_F(ConfigurationFiles, MissingEmptyOrMalformedFilesReadAsEmpty) {
  const std::string missing = home() + "/none.json";
  const std::string empty = home() + "/empty.json";
  const std::string broken = home() + "/broken.json";
  const std::string wrong = home() + "/wrong.json";
  WriteFile(empty, "");
  WriteFile(broken, R"({"default":{"version":"1.0"},"proxy_lists":[{"port":10000})");
  WriteFile(wrong, R"([{"code":"x","name":"y"}])");

  // A missing path, an empty file and a truncated file all read as defaults through every reader.
  for (const auto& path : {missing, empty, broken}) {
    SCOPED_TRACE(path);
    const auto cfg = ReadProxyConfigurationFile(path);
    EXPECT_EQ(EncodeProxyConfiguration(cfg), EncodeProxyConfiguration(ProxyConfiguration{}));
    EXPECT_TRUE(ReadInitFile(path).version.empty());
    EXPECT_TRUE(ReadColumnsFile(path).empty());
    EXPECT_TRUE(ReadTimeZoneFile(path).empty());
    EXPECT_TRUE(ReadLanguageFile(path).empty());
    EXPECT_TRUE(ReadUserAgentFile(path).empty());
  }
  // A list where a record belongs, and a record where a list belongs.
  EXPECT_EQ(EncodeProxyConfiguration(ReadProxyConfigurationFile(wrong)), EncodeProxyConfiguration({}));
  EXPECT_TRUE(ReadInitFile(wrong).version.empty());
  // A time-zone file holding one object instead of a list also reads as empty.
  WriteFile(wrong, R"({"code":"x","name":"y"})");
  EXPECT_TRUE(ReadTimeZoneFile(wrong).empty());
}

TEST_F(ConfigurationFiles, ReferenceListsReadTheirFields) {
  const std::string lang = home() + "/language.json";
  // The second entry has an upper-case CODE and a quoted sort that reads as 0, and the bare 7
  // still gives an entry with empty fields, so the list has three items.
  WriteFile(lang, R"([{"code":"fr","name":"Français","sort":2},{"CODE":"en","sort":"9"},7])");
  const auto langs = ReadLanguageFile(lang);
  ASSERT_EQ(langs.size(), 3u);
  EXPECT_EQ(langs[0].name, "Français");
  EXPECT_EQ(langs[0].sort, 2);
  EXPECT_EQ(langs[1].code, "en");
  EXPECT_EQ(langs[1].sort, 0);
  EXPECT_EQ(langs[2].code, "");

  const std::string columns = home() + "/columns.json";
  // The key name_zh-tw fills name_zh_tw, and NAME_EN matches name_en despite its letter case.
  WriteFile(columns, R"([{"id":4,"name_zh-tw":"狀態","NAME_EN":"Status","code":"status","show":1}])");
  const auto cols = ReadColumnsFile(columns);
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0].id, 4);
  EXPECT_EQ(cols[0].name_zh_tw, "狀態");
  EXPECT_EQ(cols[0].name_en, "Status");
  EXPECT_EQ(cols[0].show, 1);
}

}  // namespace
}  // namespace tansel::config

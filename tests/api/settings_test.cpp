/*
 * Tests the setting handlers by calling them directly with form requests, then checking the
 * serialized envelope or what they leave in the config registry. The cases cover the column
 * catalogue and the chosen columns, the general whitelists, a port's setting form, and the
 * port-field rule shared by the port routes. They also cover flag parsing, URL rules stored in
 * Base64 and compiled when set, pattern validity, and reference lists read from files. Reg and
 * DataOf give short access to the registry and to a response's data; kPortEmpty, kError and kOk
 * are whole bodies compared byte for byte.
 */
#include "api/setting_handlers.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "api/inputs.hpp"
#include "api_support.hpp"
#include "config/registry.hpp"
#include "engine/access.hpp"
#include "net/url_rule.hpp"

namespace tansel::api {
namespace {

using test::ApiTest;
using test::Post;
using test::PortRecord;
using test::ReadEnvelope;

config::Registry& Reg() { return config::Registries(); }

std::string DataOf(const ApiResponse& res) { return boost::json::serialize(ReadEnvelope(res).data); }

constexpr const char* kPortEmpty = R"({"code":-1,"data":{},"msg":"Port Empty"})";
constexpr const char* kError = R"({"code":-1,"data":{},"msg":"ERROR"})";
constexpr const char* kOk = R"({"code":0,"data":{},"msg":"OK"})";

class SettingsTest : public ApiTest {
 protected:
  // Seven catalogue columns with English and French names; only column 7 is stored with show set,
  // so the output below can tell stored show apart from the default choice.
  void StoreCatalogue() {
    for (std::int64_t id = 1; id <= 7; ++id) {
      config::ColumnModel c;
      c.id = id;
      c.code = "c" + std::to_string(id);
      c.name_en = "E" + std::to_string(id);
      c.name_fr = "F" + std::to_string(id);
      c.show = id == 7 ? 1 : 0;
      Reg().StoreColumn(c);
    }
  }
  // Empty when no choice is stored; otherwise the keys in the container's iteration order, which
  // the cases below expect sorted.
  std::vector<std::string> ChosenKeys() {
    std::vector<std::string> keys;
    const auto cfg = Reg().GetProxyConfig();
    if (cfg.columns) {
      for (const auto& [k, v] : *cfg.columns) keys.push_back(k);
    }
    return keys;
  }
};

TEST_F(SettingsTest, GetColumnDefaultsAndLanguages) {
  StoreCatalogue();
  // With no choice stored, columns_id is the default 1 to 5. show reads 1 for those and for column
  // 7, whose stored show is 1, and 0 for column 6.
  EXPECT_EQ(DataOf(GetColumn(Post("/api/info/columns"))),
            R"({"columns_id":[1,2,3,4,5],"columns_list":[)"
            R"({"id":1,"name":"E1","code":"c1","show":1},{"id":2,"name":"E2","code":"c2","show":1},)"
            R"({"id":3,"name":"E3","code":"c3","show":1},{"id":4,"name":"E4","code":"c4","show":1},)"
            R"({"id":5,"name":"E5","code":"c5","show":1},{"id":6,"name":"E6","code":"c6","show":0},)"
            R"({"id":7,"name":"E7","code":"c7","show":1}]})");
  const auto fr = ReadEnvelope(GetColumn(Post("/api/info/columns", {{"lang", "fr"}}))).data;
  EXPECT_EQ(fr.at("columns_list").at(0).at("name"), "F1");
  const auto de = ReadEnvelope(GetColumn(Post("/api/info/columns", {{"lang", "de"}}))).data;
  // A language without names gives an empty name rather than the English one.
  EXPECT_EQ(de.at("columns_list").at(0).at("name"), "");
}

TEST_F(SettingsTest, SetColumnChoosesCatalogueIds) {
  StoreCatalogue();
  struct Case {
    const char* columns_id;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"3,1,3,99", {"1", "3"}},
      {"1, 2", {"1"}},  // the piece with a blank is not a number
      {"6,7", {"6", "7"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetColumn(Post("/api/setting/columns", {{"columns_id", c.columns_id}})).body, kOk);
    EXPECT_EQ(ChosenKeys(), c.keys) << c.columns_id;
  }
  SetColumn(Post("/api/setting/columns", {{"columns_id", "2,6"}}));
  // A stored choice replaces the defaults in columns_id.
  EXPECT_EQ(DataOf(GetColumn(Post("/api/info/columns"))).substr(0, 20), R"({"columns_id":[2,6],)");
  // An absent field empties the choice; the defaults apply again.
  SetColumn(Post("/api/setting/columns"));
  const auto cfg = Reg().GetProxyConfig();
  ASSERT_TRUE(cfg.columns);
  EXPECT_TRUE(cfg.columns->empty());
  // An empty stored choice reads back as the five defaults again.
  EXPECT_EQ(ReadEnvelope(GetColumn(Post("/api/info/columns"))).data.at("columns_id").as_array().size(), 5u);
}

TEST_F(SettingsTest, GeneralWhitelists) {
  // With nothing stored, each list reads as one empty entry, the split of an empty string.
  EXPECT_EQ(DataOf(GetGeneralInfo(Post("/api/info/general"))), R"({"proxy_whitelists":[""],"whitelists":[""]})");
  EXPECT_EQ(SetGeneralInfo(Post("/api/setting/general", {{"whitelists", " \t1.1.1.1,,2.2.2.2 \n"},
                                                          {"proxy_whitelists", "\xC2\xA0" "3.3.3.3"}}))
                .body,
            kOk);
  EXPECT_EQ(Reg().GetWhitelists().whitelists, "1.1.1.1,,2.2.2.2");
  EXPECT_EQ(DataOf(GetGeneralInfo(Post("/api/info/general"))),
            R"({"proxy_whitelists":["3.3.3.3"],"whitelists":["1.1.1.1","","2.2.2.2"]})");
  // A request without the fields stores empty strings for both.
  SetGeneralInfo(Post("/api/setting/general"));
  EXPECT_EQ(Reg().GetWhitelists().whitelists, "");
  EXPECT_EQ(Reg().GetWhitelists().proxy_whitelists, "");
}

TEST_F(SettingsTest, GetSettingForm) {
  auto r = PortRecord(10000, "", "u");
  r.host = "10.1.1.1";
  r.black_white = {false, true, 2, 2, ",1.1.1.1,2.2.2.2,", "", ",,,", "a.com,,b.com"};
  Reg().StorePort(r);
  // In the output, empty pieces of the IP list are dropped while the domain list keeps them, and a
  // list made only of commas reads as empty.
  EXPECT_EQ(DataOf(GetSetting(Post("/api/info/setting", {{"port", "10000"}}))),
            R"({"domain_black":["a.com","","b.com"],"domain_enable":true,"domain_mode":2,"domain_white":[],)"
            R"("host":"10.1.1.1","ip_black":[],"ip_enable":false,"ip_mode":1,"ip_white":["1.1.1.1","2.2.2.2"],)"
            R"("name":"","port":10000})");
  // A port without a record reads as the empty record.
  EXPECT_EQ(DataOf(GetSetting(Post("/api/info/setting", {{"port", "10009"}}))),
            R"({"domain_black":[],"domain_enable":false,"domain_mode":1,"domain_white":[],"host":"",)"
            R"("ip_black":[],"ip_enable":false,"ip_mode":1,"ip_white":[],"name":"","port":10009})");
}

TEST_F(SettingsTest, PortConventionRefusals) {
  Reg().StorePort(PortRecord(10000));
  // A missing port field, an empty one and 0 all count as no port, on each of the four port
  // routes.
  const test::Fields empty_ports[] = {{}, {{"port", ""}}, {{"port", "0"}}};
  for (const auto& f : empty_ports) {
    EXPECT_EQ(GetSetting(Post("/api/info/setting", f)).body, kPortEmpty);
    EXPECT_EQ(SetSetting(Post("/api/setting/setting", f)).body, kPortEmpty);
    EXPECT_EQ(GetRules(Post("/api/info/rules", f)).body, kPortEmpty);
    EXPECT_EQ(SetRules(Post("/api/setting/rules", f)).body, kPortEmpty);
  }
  // Only the body counts: a port in the query string is missing.
  auto req = Post("/api/info/setting");
  req.query = {{"port", "10000"}};
  EXPECT_EQ(GetSetting(req).body, kPortEmpty);
  // "abc" reads as port 0, which has no record.
  EXPECT_EQ(SetSetting(Post("/api/setting/setting", {{"port", "abc"}})).body, kError);
  // A port without a record is an error for setting rather than a new record; the count check
  // confirms nothing was created.
  EXPECT_EQ(SetSetting(Post("/api/setting/setting", {{"port", "10001"}})).body, kError);
  EXPECT_EQ(SetRules(Post("/api/setting/rules", {{"port", "10001"}, {"action", "bandwidth"}})).body, kError);
  // Reading with port abc reports port 0 in the form.
  EXPECT_EQ(ReadEnvelope(GetSetting(Post("/api/info/setting", {{"port", "abc"}}))).data.at("port"), 0);
  EXPECT_EQ(Reg().PortCount(), 1u);
}

TEST_F(SettingsTest, SetSettingStoresTrimmedFields) {
  auto r = PortRecord(10000, "old", "u");
  r.connect_num = 5;
  r.black_white.ip_white = "keep?";
  Reg().StorePort(r);
  // Each value is trimmed before it is read, and T counts as true.
  EXPECT_EQ(SetSetting(Post("/api/setting/setting", {{"port", "10000"},
                                                     {"name", " New "},
                                                     {"ip_enable", " true "},
                                                     {"domain_enable", "T"},
                                                     {"ip_mode", "2"},
                                                     {"domain_mode", " 1 "},
                                                     {"ip_whites", " 1.1.1.1 "},
                                                     {"ip_blacks", "2.2.2.2"},
                                                     {"domains_whites", "a.com"},
                                                     {"domains_blacks", "b.com"}}))
                .body,
            kOk);
  auto got = Reg().GetPort(10000);
  EXPECT_EQ(got->name, "New");
  // connect_num is not a form field, so it keeps its stored value while the listed fields are
  // replaced.
  EXPECT_EQ(got->connect_num, 5);
  const auto& bw = got->black_white;
  EXPECT_TRUE(bw.ip_enable);
  EXPECT_TRUE(bw.domain_enable);
  EXPECT_EQ(bw.ip_mode, 2);
  EXPECT_EQ(bw.domain_mode, 1);
  EXPECT_EQ(bw.ip_white, "1.1.1.1");
  EXPECT_EQ(bw.ip_black, "2.2.2.2");
  EXPECT_EQ(bw.domain_white, "a.com");
  EXPECT_EQ(bw.domain_black, "b.com");

  // Unreadable flags are false, unreadable modes 0, and an absent name clears it.
  SetSetting(Post("/api/setting/setting", {{"port", "10000"}, {"ip_enable", "yes"}, {"ip_mode", "two"}}));
  got = Reg().GetPort(10000);
  EXPECT_EQ(got->name, "");
  EXPECT_FALSE(got->black_white.ip_enable);
  EXPECT_EQ(got->black_white.ip_mode, 0);
  // ip_white, absent from this request, is emptied as well.
  EXPECT_EQ(got->black_white.ip_white, "");
}

TEST(ParseFlagTable, Words) {
  // Only these exact spellings are true; mixed case like tRUE, words like yes or on, and numbers
  // other than 1 are false.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ParseFlag(t)) << t;
  for (const char* f : {"0", "f", "FALSE", "yes", "on", "tRUE", "", "2"}) EXPECT_FALSE(ParseFlag(f)) << f;
}

TEST_F(SettingsTest, RulesStoreBase64AndReadBackDecoded) {
  Reg().StorePort(PortRecord(10000));
  // The test URL shown with the rules comes from the proxy configuration's default, not from the
  // port.
  Reg().UpdateProxyConfig([](config::ProxyConfiguration& cfg) { cfg.default_.test_url = "http://default.test/"; });
  // Without rules: an empty "bandwidth" and the default test URL.
  EXPECT_EQ(DataOf(GetRules(Post("/api/info/rules", {{"port", "10000"}}))),
            R"({"bandwidth":{},"test_url":"http://default.test/"})");

  const std::string pattern = "www\\.example\\.com";
  EXPECT_EQ(SetRules(Post("/api/setting/rules", {{"port", "10000"},
                                                 {"action", "bandwidth"},
                                                 {"action_type", "url"},
                                                 {"trigger_type", "t1"},
                                                 {"value", pattern}}))
                .body,
            kOk);
  auto rules = Reg().GetPort(10000)->rules;
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 1u);
  const auto& rule = rules->at("bandwidth");
  // The pattern is stored Base64-encoded, and regular holds the same encoding because the pattern
  // compiles.
  EXPECT_EQ(rule.value, util::Base64Encode(pattern));
  EXPECT_EQ(rule.regular, rule.value);
  EXPECT_EQ(rule.action_type, "url");
  // Reading back decodes both value and regular; the JSON doubles each backslash.
  EXPECT_EQ(DataOf(GetRules(Post("/api/info/rules", {{"port", "10000"}}))),
            R"({"bandwidth":{"action":"bandwidth","action_type":"url","trigger_type":"t1",)"
            R"("value":"www\\.example\\.com","regular":"www\\.example\\.com"},"test_url":"http://default.test/"})");

  // Not a valid expression: no `regular`. Another action replaces the rule.
  SetRules(Post("/api/setting/rules", {{"port", "10000"}, {"action", "block"}, {"value", "[abc"}}));
  rules = Reg().GetPort(10000)->rules;
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ(rules->at("block").value, util::Base64Encode("[abc"));
  // The value is still stored, but regular stays empty.
  EXPECT_EQ(rules->at("block").regular, "");
  EXPECT_EQ(DataOf(GetRules(Post("/api/info/rules", {{"port", "10000"}}))),
            R"({"block":{"action":"block","value":"[abc"},"test_url":"http://default.test/"})");

  // An empty value stores neither.
  SetRules(Post("/api/setting/rules", {{"port", "10000"}, {"action", "bandwidth"}, {"value", ""}}));
  // With an empty value, only the action is left to read back.
  EXPECT_EQ(DataOf(GetRules(Post("/api/info/rules", {{"port", "10000"}}))),
            R"({"bandwidth":{"action":"bandwidth"},"test_url":"http://default.test/"})");
}

TEST_F(SettingsTest, RulePatternsUpTo64KiB) {
  Reg().StorePort(PortRecord(10000));
  const auto set = [](const std::string& value) {
    return SetRules(Post("/api/setting/rules",
                         {{"port", "10000"}, {"action", "bandwidth"}, {"action_type", "url"}, {"value", value}}))
        .body;
  };
  // Exactly 64 KiB is accepted.
  const std::string limit(64 * 1024, 'a');
  // The rule is compiled when it is set: the connections that meet it find it ready.
  const std::size_t before = net::StoredUrlRules().Compilations();
  EXPECT_EQ(set(limit), kOk);
  // Setting the rule compiles it once.
  EXPECT_EQ(net::StoredUrlRules().Compilations() - before, 1u);
  // RulesCheck uses the compiled rule for a URL containing the pattern and does not allow it; the
  // count below shows no second compilation.
  EXPECT_FALSE(engine::RulesCheck("http://a/" + limit, Reg().GetPort(10000)->rules).allow);
  EXPECT_EQ(net::StoredUrlRules().Compilations() - before, 1u);

  // One byte more is refused, and the rule in place stays.
  EXPECT_EQ(set(limit + "a"), R"x({"code":-1,"data":{},"msg":"Rule pattern too long: at most 65536 bytes (64 KiB)"})x");
  // The refused set leaves the stored value as the 64 KiB pattern.
  EXPECT_EQ(Reg().GetPort(10000)->rules->at("bandwidth").value, util::Base64Encode(limit));
}

TEST_F(SettingsTest, GetRulesKeysAndDamagedValues) {
  auto r = PortRecord(10000);
  // Rules keyed by their action; "test_url" as an action is replaced.
  r.rules = config::RulesMap{{"k1", {"zeta", "", "", "YWJj!!", ""}}, {"k2", {"test_url", "", "", "eA==", ""}},
                             {"k3", {"alpha", "", "", "", "eA=="}}};
  Reg().StorePort(r);
  // Output keys come from each rule's action, not from its map key. The rule whose action is
  // test_url is dropped, and that key holds the default test URL, empty here. The expected output
  // also shows how a damaged value in zeta and a regular-only rule in alpha read back.
  EXPECT_EQ(DataOf(GetRules(Post("/api/info/rules", {{"port", "10000"}}))),
            R"({"alpha":{"action":"alpha","regular":"x"},"test_url":"","zeta":{"action":"zeta","value":"abc"}})");
}

TEST(IsValidPatternTable, Re2Syntax) {
  // Validity follows RE2 syntax: look-behind, which RE2 lacks, is refused, along with an unclosed
  // bracket or group, reversed repeat bounds and a trailing backslash.
  for (const char* ok : {"abc", "www\\.a\\.com", "^https?://", "(?i)x", "a{2,3}"}) EXPECT_TRUE(IsValidPattern(ok)) << ok;
  for (const char* bad : {"[abc", "(x", "a{2,1}", "(?<=x)y", "\\"}) EXPECT_FALSE(IsValidPattern(bad)) << bad;
}

TEST_F(SettingsTest, ReferenceListsAreReadAtEachRequest) {
  // With no reference files, each list reads as an empty array.
  EXPECT_EQ(DataOf(GetTimeZone(Post("/api/get_timezone"))), "[]");
  EXPECT_EQ(DataOf(GetLanguage(Post("/api/get_language"))), "[]");
  EXPECT_EQ(DataOf(GetUserAgent(Post("/api/user_agent"))), "[]");

  WriteReferenceFile("timezone.json", R"([{"code":"UTC","name":"UTC <0>"},{"code":"Asia/Tokyo","name":"Tokyo"}])");
  WriteReferenceFile("language.json", R"([{"code":"a","name":"A","sort":1},{"code":"b","name":"B","sort":3},)"
                                      R"({"code":"c","name":"C","sort":2},{"code":"d","name":"D","sort":3}])");
  WriteReferenceFile("user_agent.json", R"([{"code":"ua1","name":"Chrome"}])");
  EXPECT_EQ(GetTimeZone(Post("/api/get_timezone")).body,
            R"({"code":0,"data":[{"code":"UTC","name":"UTC \u003c0\u003e"},{"code":"Asia/Tokyo","name":"Tokyo"}],"msg":"OK"})");
  // Descending `sort`, file order among equals.
  EXPECT_EQ(DataOf(GetLanguage(Post("/api/get_language"))),
            R"([{"code":"b","name":"B","sort":3},{"code":"d","name":"D","sort":3},)"
            R"({"code":"c","name":"C","sort":2},{"code":"a","name":"A","sort":1}])");
  EXPECT_EQ(DataOf(GetUserAgent(Post("/api/user_agent"))), R"([{"code":"ua1","name":"Chrome"}])");

  WriteReferenceFile("user_agent.json", "not json");
  // A file that is no longer JSON reads as an empty list, which shows the file is read again at
  // this request instead of reused from the earlier read.
  EXPECT_EQ(DataOf(GetUserAgent(Post("/api/user_agent"))), "[]");
}

}  // namespace
}  // namespace tansel::api

/*
 * Checks that the reference files shipped with the program can be read by the config readers and
 * hold usable data: the init file, the column list, the time zones, the user agents and the
 * languages. PortListKeys builds the set of keys that a port-list row may carry, by encoding a
 * ProxyLists record and a BlackWhite record to JSON. The column test checks each column's code
 * against that set. The files are opened by the paths from paths.hpp, relative to the working
 * directory.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <boost/json/object.hpp>

#include "config/models.hpp"
#include "config/paths.hpp"

namespace tansel::config {
namespace {

// The keys of one row of the port list: the port record's keys with the
// access-list keys in place of the nested record.
std::set<std::string> PortListKeys() {
  // These fields are filled so that the encoded record carries their keys whether or not ToJson
  // leaves out empty values.
  ProxyLists filled;
  filled.country = filled.city = filled.sessid = filled.sess_time = filled.ext_proxies = "x";
  std::set<std::string> keys;
  const auto port = ToJson(filled);
  const auto lists = ToJson(BlackWhite{});
  for (const auto& kv : port.get_object()) keys.insert(std::string(kv.key()));
  // The nested record's own key is dropped, because a row shows the access-list keys flat, beside
  // the port keys.
  keys.erase("black_white");
  for (const auto& kv : lists.get_object()) keys.insert(std::string(kv.key()));
  return keys;
}

TEST(ReferenceFiles, InitGivesVersionAndTestUrl) {
  const auto init = ReadInitFile(kInitFile);
  EXPECT_FALSE(init.version.empty());
  // rfind with start position 0 can only match at index 0, so this passes for any URL beginning
  // with "http", "https" included.
  EXPECT_EQ(init.test_url.rfind("http", 0), 0u) << init.test_url;
}

TEST(ReferenceFiles, EveryColumnShowsAPortListFieldWithAllTitles) {
  const auto columns = ReadColumnsFile(kColumnsFile);
  const auto keys = PortListKeys();
  std::set<std::int64_t> ids;
  for (const auto& c : columns) {
    SCOPED_TRACE(c.id);
    // insert returns false in second when the id was already in the set.
    EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id";
    EXPECT_TRUE(keys.contains(c.code)) << c.code;
    for (const auto* title : {&c.name_en, &c.name_zh_tw, &c.name_fr, &c.name_vi, &c.name_es})
      EXPECT_FALSE(title->empty());
  }
  // The default choices (1 to 6) all exist.
  for (std::int64_t id = 1; id <= 6; ++id) EXPECT_TRUE(ids.contains(id)) << id;
}

TEST(ReferenceFiles, ListsForTheInterfaceAreFilled) {
  const auto zones = ReadTimeZoneFile(kTimeZoneFile);
  const auto agents = ReadUserAgentFile(kUserAgentFile);
  const auto languages = ReadLanguageFile(kLanguageFile);
  EXPECT_FALSE(zones.empty());
  EXPECT_FALSE(agents.empty());
  EXPECT_FALSE(languages.empty());
  for (const auto& z : zones) EXPECT_FALSE(z.code.empty() || z.name.empty());
  for (const auto& a : agents) EXPECT_FALSE(a.code.empty() || a.name.empty());
  std::set<std::int64_t> weights;
  for (const auto& l : languages) {
    EXPECT_FALSE(l.code.empty() || l.name.empty());
    weights.insert(l.sort);
  }
  // Equal weights fold into one set entry, so three languages weighted 1, 2, 2 give a set of size
  // 2 against 3 and fail.
  EXPECT_EQ(weights.size(), languages.size()) << "sort weights give one order";
}

}  // namespace
}  // namespace tansel::config

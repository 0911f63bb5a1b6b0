/*
 * Table and parameterized tests for the checks in engine/access. HostPart and AccessKey normalize
 * address texts. ProxyIpCheck tests the address a client came in on against a proxy whitelist.
 * BlackWhiteCheck applies the proxy whitelist and a port's IP and domain lists, and RulesCheck
 * refuses URLs matched by a port's rules. The last two tests go through the global
 * config::Registries(): PrepareAllPortRules compiles stored rules ahead of time, and
 * CurrentPortChecks hands out shared per-port check objects that are rebuilt when a port's record
 * changes but not when its counters change.
 */
#include "engine/access.hpp"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "config/registry.hpp"
#include "net/url_rule.hpp"
#include "util/base64.hpp"

namespace tansel::engine {
namespace {

// Address texts as the connection (AddrText), the HTTP target and the SOCKS5
// request write them.
TEST(HostPartTable, TakesTheHostOutOfAnAddressText) {
  // Each pair is an input text and the host HostPart must return. Brackets are stripped only when
  // closed. A text with several colons is kept whole when it reads as an IPv6 address, zone
  // included, and otherwise is cut at the first colon.
  const std::pair<std::string, std::string> cases[] = {
      {"[::1]:10000", "::1"},          {"[::1]", "::1"},
      {"127.0.0.1:80", "127.0.0.1"},   {"LOCALHOST:8080", "LOCALHOST"},
      {"a.example", "a.example"},      {"::1", "::1"},  // a SOCKS5 IPv6 target, no brackets
      {"2001:db8::7", "2001:db8::7"},  {"fe80::1%1", "fe80::1%1"},
      {"a:b:c", "a"},                  // not an address: cut at the first colon
      {":10000", ""},                  {"", ""},
      {"[::1", "["},                   // an unclosed bracket is no address either
  };
  // EXPECT_EQ carries on after a mismatch, so every failing row is reported, each tagged with its
  // input text.
  for (const auto& [text, host] : cases) EXPECT_EQ(HostPart(text), host) << text;
}

// One key for every spelling of one address or one host name; exact entries
// otherwise.
TEST(AccessKeyTable, OneKeyPerAddressOrName) {
  // Expected keys: IPv6 spellings collapse to lowercase compressed text, IPv4-mapped addresses
  // become dotted IPv4, and a zone suffix is dropped. Host names are lowercased and lose one
  // trailing dot. Text that reads as neither, such as an entry with a leading space, is kept
  // exactly.
  const std::pair<std::string, std::string> cases[] = {
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"[::1]", "::1"},
      {"[0000::0001]", "::1"},
      {"::ffff:127.0.0.1", "127.0.0.1"},  // IPv4-mapped: the IPv4 address
      {"::FFFF:7f00:1", "127.0.0.1"},
      {"2001:DB8:0:0::A", "2001:db8::a"},
      {"fe80::1%1", "fe80::1"},  // the zone is this machine's interface
      {"192.0.2.1", "192.0.2.1"},
      {"LocalHost", "localhost"},
      {"localhost.", "localhost"},
      {"A.Example.", "a.example"},
      {"a.example..", "a.example."},  // one trailing dot only
      {" 192.0.2.2", " 192.0.2.2"},  // a space keeps the entry from being an address
      {"*.example", "*.example"},    // no wildcards
      {"", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(AccessKey(text), key) << text;
}

// One row of the ProxyIpCheck table. name becomes the generated test name; local_addr is the
// address and port the client came in on; whitelists is the comma-separated list; my_ip is the
// address that passes as the proxy's own.
struct ProxyIpCase {
  const char* name;
  std::string local_addr;
  std::string whitelists;
  std::string my_ip;
  bool allow;
};

class ProxyIpCheckTest : public ::testing::TestWithParam<ProxyIpCase> {};

TEST_P(ProxyIpCheckTest, ChecksTheLocalAddress) {
  const auto& c = GetParam();
  // ProxyIpCheck returns a verdict and a message; the test ties the message to the verdict, so
  // every refusal carries the same text.
  const auto r = ProxyIpCheck(c.local_addr, c.whitelists, c.my_ip);
  EXPECT_EQ(r.allow, c.allow);
  EXPECT_EQ(r.msg, c.allow ? "allow" : "Not on the whitelist proxy ip");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyIpCheckTest,
    ::testing::Values(ProxyIpCase{"EmptyListAllowsAnyAddress", "172.16.0.1:10000", "", "192.168.1.10", true},
                      ProxyIpCase{"LoopbackAlwaysWithAList", "127.0.0.1:10000", "10.0.0.5", "192.168.1.10", true},
                      ProxyIpCase{"OwnAddressAlways", "192.168.1.10:10000", "10.0.0.5", "192.168.1.10", true},
                      ProxyIpCase{"ThirdAddressRefused", "172.16.0.1:10000", "10.0.0.5", "192.168.1.10", false},
                      ProxyIpCase{"ListedAddress", "172.16.0.1:10000", "10.0.0.5,172.16.0.1", "192.168.1.10", true},
                      ProxyIpCase{"SpaceBelongsToTheEntry", "172.16.0.1:10000", "10.0.0.5, 172.16.0.1", "", false},
                      ProxyIpCase{"IPv6Listed", "[::1]:10000", "10.0.0.5,::1", "192.168.1.10", true},
                      ProxyIpCase{"IPv6ListedLongForm", "[::1]:10000", "0:0:0:0:0:0:0:1", "", true},
                      ProxyIpCase{"IPv6ListedInBrackets", "[::1]:10000", "[::1]", "", true},
                      ProxyIpCase{"IPv6NotListed", "[fd00::5]:10000", "::1", "192.168.1.10", false},
                      ProxyIpCase{"IPv6LoopbackIsNotImplied", "[::1]:10000", "10.0.0.5", "192.168.1.10", false},
                      ProxyIpCase{"IPv4MappedIsIPv4", "[::ffff:172.16.0.1]:10000", "172.16.0.1", "", true},
                      ProxyIpCase{"IPv4MappedLoopback", "[::ffff:127.0.0.1]:10000", "10.0.0.5", "", true},
                      ProxyIpCase{"NoOwnAddressMatchesNothing", ":10000", "10.0.0.5", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a BlackWhite field by field so that each table row states every list setting on one line.
// As the rows show, a mode of 1 selects the white list, 2 the black list, and any other mode
// checks nothing.
config::BlackWhite Lists(bool ip_enable, int ip_mode, std::string ip_white, std::string ip_black, bool domain_enable,
                         int domain_mode, std::string domain_white, std::string domain_black) {
  config::BlackWhite b;
  b.ip_enable = ip_enable;
  b.ip_mode = ip_mode;
  b.ip_white = std::move(ip_white);
  b.ip_black = std::move(ip_black);
  b.domain_enable = domain_enable;
  b.domain_mode = domain_mode;
  b.domain_white = std::move(domain_white);
  b.domain_black = std::move(domain_black);
  return b;
}

struct BlackWhiteCase {
  const char* name;
  std::string remote;
  std::string host;
  config::BlackWhite lists;
  std::string proxy_whitelists;
  std::string msg;  // "allow" or the refusal
};

class BlackWhiteCheckTest : public ::testing::TestWithParam<BlackWhiteCase> {};

TEST_P(BlackWhiteCheckTest, AppliesEveryListInOrder) {
  const auto& c = GetParam();
  const auto r = BlackWhiteCheck(c.remote, c.host, c.lists, c.proxy_whitelists, "192.168.1.10");
  EXPECT_EQ(r.msg, c.msg);
  // Only the message "allow" means the connection may go on, and the verdict must agree with it.
  EXPECT_EQ(r.allow, c.msg == "allow");
}

// A value-initialized BlackWhite. The rows that use it show its lists check nothing, so only the
// proxy whitelist can refuse.
const config::BlackWhite kOff{};

// The proxy whitelist and the IP lists look at remote; the domain lists look at host with its port
// or brackets removed. Domain entries match whole names only, ignoring case and one trailing dot.
// When several lists refuse, the domain list's message wins over the IP list's, and the IP list's
// over the proxy whitelist's.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlackWhiteCheckTest,
    ::testing::Values(
        BlackWhiteCase{"NothingConfigured", "192.0.2.7:5555", "a.example:443", kOff, "", "allow"},
        BlackWhiteCase{"ProxyWhitelistRefuses", "192.0.2.7:5555", "a.example:443", kOff, "192.0.2.8",
                       "Not on the proxy whitelist proxy ip"},
        BlackWhiteCase{"ProxyWhitelistLoopback", "127.0.0.1:5555", "a.example:443", kOff, "192.0.2.8", "allow"},
        BlackWhiteCase{"ProxyWhitelistOwnAddress", "192.168.1.10:5555", "a.example", kOff, "192.0.2.8", "allow"},
        BlackWhiteCase{"IpWhitelistSpaceIsPartOfEntry", "192.0.2.2:1", "h",
                       Lists(true, 1, "192.0.2.1, 192.0.2.2", "", false, 0, "", ""), "", "Not on the ip whitelist"},
        BlackWhiteCase{"IpWhitelistFirstEntry", "192.0.2.1:1", "h",
                       Lists(true, 1, "192.0.2.1, 192.0.2.2", "", false, 0, "", ""), "", "allow"},
        BlackWhiteCase{"IpBlacklist", "192.0.2.1:80", "192.0.2.1",
                       Lists(true, 2, "", "192.0.2.1", false, 0, "", ""), "", "On the ip blacklist"},
        BlackWhiteCase{"EmptyIpWhitelistChecksNothing", "192.0.2.1:80", "h", Lists(true, 1, "", "", false, 0, "", ""),
                       "", "allow"},
        BlackWhiteCase{"DisabledIpListsCheckNothing", "192.0.2.1:80", "h",
                       Lists(false, 2, "", "192.0.2.1", false, 0, "", ""), "", "allow"},
        BlackWhiteCase{"OtherModeListIgnored", "192.0.2.1:80", "h",
                       Lists(true, 1, "192.0.2.1", "192.0.2.1", false, 0, "", ""), "", "allow"},
        BlackWhiteCase{"UnknownModeChecksNothing", "192.0.2.1:80", "h",
                       Lists(true, 3, "x", "192.0.2.1", false, 0, "", ""), "", "allow"},
        BlackWhiteCase{"DomainBlacklistNoSubdomains", "1.1.1.1:1", "b.a.example:443",
                       Lists(false, 0, "", "", true, 2, "", "a.example"), "", "allow"},
        BlackWhiteCase{"DomainBlacklistIgnoresCase", "1.1.1.1:1", "A.EXAMPLE:443",
                       Lists(false, 0, "", "", true, 2, "", "a.example"), "", "On the domain blacklist"},
        BlackWhiteCase{"DomainBlacklistEntryInCapitals", "1.1.1.1:1", "localhost:80",
                       Lists(false, 0, "", "", true, 2, "", "x,LocalHost"), "", "On the domain blacklist"},
        BlackWhiteCase{"DomainBlacklistTrailingDot", "1.1.1.1:1", "LocalHost.:80",
                       Lists(false, 0, "", "", true, 2, "", "localhost"), "", "On the domain blacklist"},
        BlackWhiteCase{"DomainBlacklistIPv6Target", "1.1.1.1:1", "[0:0::1]:443",
                       Lists(false, 0, "", "", true, 2, "", "::1"), "", "On the domain blacklist"},
        BlackWhiteCase{"DomainBlacklistSocksIPv6Host", "[::1]:443", "0:0:0:0:0:0:0:1",
                       Lists(false, 0, "", "", true, 2, "", "[::1]"), "", "On the domain blacklist"},
        BlackWhiteCase{"DomainWhitelistIgnoresCase", "1.1.1.1:1", "a.example:443",
                       Lists(false, 0, "", "", true, 1, "A.Example.", ""), "", "allow"},
        BlackWhiteCase{"IpBlacklistIPv6Client", "[::1]:5555", "h",
                       Lists(true, 2, "", "0:0:0:0:0:0:0:1", false, 0, "", ""), "", "On the ip blacklist"},
        BlackWhiteCase{"IpBlacklistIPv4MappedTarget", "[::ffff:192.0.2.1]:80", "h",
                       Lists(true, 2, "", "192.0.2.1", false, 0, "", ""), "", "On the ip blacklist"},
        BlackWhiteCase{"IpWhitelistIPv6Client", "[2001:db8::7]:5555", "h",
                       Lists(true, 1, "192.0.2.1,[2001:DB8::7]", "", false, 0, "", ""), "", "allow"},
        BlackWhiteCase{"IpWhitelistOtherIPv6Client", "[2001:db8::8]:5555", "h",
                       Lists(true, 1, "192.0.2.1,2001:db8::7", "", false, 0, "", ""), "", "Not on the ip whitelist"},
        BlackWhiteCase{"ProxyWhitelistIPv6Client", "[::1]:5555", "h", kOff, "192.0.2.8,::1", "allow"},
        BlackWhiteCase{"ProxyWhitelistRefusesIPv6Client", "[::1]:5555", "h", kOff, "192.0.2.8",
                       "Not on the proxy whitelist proxy ip"},
        BlackWhiteCase{"DomainBlacklistHostWithoutPort", "1.1.1.1:1", "a.example",
                       Lists(false, 0, "", "", true, 2, "", "x,a.example"), "", "On the domain blacklist"},
        BlackWhiteCase{"DomainWhitelist", "1.1.1.1:1", "c.example:80",
                       Lists(false, 0, "", "", true, 1, "a.example,b.example", ""), "", "Not on the domain whitelist"},
        BlackWhiteCase{"DomainListHasTheLastWord", "192.0.2.1:1", "a.example:443",
                       Lists(true, 2, "", "192.0.2.1", true, 2, "", "a.example"), "192.0.2.8",
                       "On the domain blacklist"},
        BlackWhiteCase{"IpListOverProxyWhitelist", "192.0.2.1:1", "a.example",
                       Lists(true, 2, "", "192.0.2.1", false, 0, "", ""), "192.0.2.8", "On the ip blacklist"}),
    [](const auto& info) { return std::string(info.param.name); });

// Wraps one rule in a RulesMap keyed by its action. The value is stored as given, so callers pass
// the base64 text that the check decodes.
config::RulesMap OneRule(std::string action, std::string type, std::string value) {
  config::RulesConfig r;
  r.action = std::move(action);
  r.action_type = std::move(type);
  r.value = std::move(value);
  return config::RulesMap{{r.action, r}};
}

struct RuleCase {
  const char* name;
  // nullopt stands for a port with no rules at all, kept apart from an empty map; both allow every
  // URL.
  std::optional<config::RulesMap> rules;
  std::string url;
  bool refused;
};

class RulesCheckTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RulesCheckTest, RefusesMatchingUrls) {
  const auto& c = GetParam();
  // A refusal must come with status "502" and "Not allowed to access", and a pass with "200" and
  // "allow"; the three checks below hold together.
  const auto r = RulesCheck(c.url, c.rules);
  // How to read the rows: only the action spelled "bandwidth" in lowercase, with a type "url" in
  // any case, acts. A pattern may match anywhere in the URL. A pattern that does not compile is
  // searched as plain text. An empty pattern refuses every URL, and invalid base64 is decoded as
  // far as it goes.
  EXPECT_EQ(!r.allow, c.refused);
  EXPECT_EQ(r.status, c.refused ? "502" : "200");
  EXPECT_EQ(r.msg, c.refused ? "Not allowed to access" : "allow");
}

// "YWRzXC4=" is ads\. ; "KA==" is a lone "(" ; "YSo=" is a*
INSTANTIATE_TEST_SUITE_P(
    Cases, RulesCheckTest,
    ::testing::Values(
        RuleCase{"NoRules", std::nullopt, "http://ads.example/", false},
        RuleCase{"EmptyRules", config::RulesMap{}, "http://ads.example/", false},
        RuleCase{"RegexMatchesAnywhere", OneRule("bandwidth", "URL", "YWRzXC4="), "http://x.ads.example/", true},
        RuleCase{"RegexNeedsTheDot", OneRule("bandwidth", "url", "YWRzXC4="), "http://adsexample/", false},
        RuleCase{"CapitalActionIgnored", OneRule("Bandwidth", "url", "YWRzXC4="), "http://ads.example/", false},
        RuleCase{"OtherTypeIgnored", OneRule("bandwidth", "domain", "YWRzXC4="), "http://ads.example/", false},
        RuleCase{"InvalidRegexIsASubstring", OneRule("bandwidth", "url", "KA=="), "http://a/(x", true},
        RuleCase{"InvalidRegexSubstringMisses", OneRule("bandwidth", "url", "KA=="), "http://a/x", false},
        RuleCase{"EmptyPatternRefusesAll", OneRule("bandwidth", "url", ""), "", true},
        RuleCase{"StarPatternMatchesEmptyUrl", OneRule("bandwidth", "url", "YSo="), "", true},
        RuleCase{"InvalidBase64UsedAsFarAsItGoes", OneRule("bandwidth", "url", "YWRz!!!!"), "http://ads/", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Loaded rules are compiled before the first connection, and only those the
// check acts on.
TEST(PrepareRulesTest, CompilesTheLoadedRulesTheCheckUses) {
  // The port stores two rules: a bandwidth rule whose type is the mixed-case "Url", which the
  // check acts on, and a "block" rule, which it ignores.
  config::ProxyLists port;
  port.port = 10042;
  port.rules = OneRule("bandwidth", "Url", util::Base64Encode("prepared\\.at\\.load"));
  (*port.rules)["block"] = OneRule("block", "url", util::Base64Encode("never\\.compiled")).at("block");
  config::Registries().StorePort(port);
  // Compilations() is a running count in the shared net::StoredUrlRules() store, which other tests
  // in the same program also raise, so only the difference is checked.
  const std::size_t before = net::StoredUrlRules().Compilations();
  PrepareAllPortRules();
  // Exactly one compilation: the bandwidth rule's pattern. The block rule is skipped.
  EXPECT_EQ(net::StoredUrlRules().Compilations() - before, 1u);
  EXPECT_FALSE(RulesCheck("http://prepared.at.load/", port.rules).allow);
  EXPECT_TRUE(RulesCheck("http://never.compiled/", port.rules).allow);
  // Still one after both checks: the bandwidth pattern was reused from the load-time compilation,
  // and the ignored rule was never compiled.
  EXPECT_EQ(net::StoredUrlRules().Compilations() - before, 1u);
  // The registries are global and this test has no fixture, so it must clear them itself before
  // the next test runs.
  config::Registries().Clear();
}

// Connections share the port's checks until the port changes: a change of
// the rules or the record applies to the next connection, a counter update
// (every connection makes two) keeps the shared copy.
TEST(PortChecksTest, FollowRecordChangesButNotCounters) {
  constexpr std::int64_t kPort = 10043;
  config::ProxyLists port;
  port.port = kPort;
  port.username = "first";
  port.rules = OneRule("bandwidth", "url", util::Base64Encode("one\\.test"));
  config::Registries().StorePort(port);

  // CurrentPortChecks returns a shared pointer. Comparing pointers below tells whether a new check
  // object was built for the port.
  const auto first = CurrentPortChecks(kPort);
  EXPECT_EQ(first->record->username, "first");
  EXPECT_FALSE(HandleRules("http://one.test/", *first).allow);
  EXPECT_TRUE(HandleRules("http://two.test/", *first).allow);
  // A counter update, like the ones each connection makes, leaves the very same object in place.
  config::Registries().UpdatePortCounters(kPort, [](config::ProxyLists& r) { r.connect_num += 1; });
  EXPECT_EQ(CurrentPortChecks(kPort), first);

  // EditPort changes the rules, so the next lookup builds new checks; `first` keeps refusing the
  // old pattern.
  config::Registries().EditPort(kPort, [](config::ProxyLists& r) {
    r.rules = OneRule("bandwidth", "url", util::Base64Encode("two\\.test"));
  });
  const auto edited = CurrentPortChecks(kPort);
  EXPECT_TRUE(HandleRules("http://one.test/", *edited).allow);
  EXPECT_FALSE(HandleRules("http://two.test/", *edited).allow);
  EXPECT_FALSE(HandleRules("http://one.test/", *first).allow) << "a connection keeps the checks it started with";

  // UpdatePort with a new username and no rules also rebuilds the checks; with the rules reset,
  // every URL passes.
  config::Registries().UpdatePort(kPort, [](config::ProxyLists& r) {
    r.username = "second";
    r.rules.reset();
  });
  const auto updated = CurrentPortChecks(kPort);
  EXPECT_EQ(updated->record->username, "second");
  EXPECT_TRUE(HandleRules("http://two.test/", *updated).allow);

  config::Registries().DeletePort(kPort);
  // After the port is deleted the lookup still returns checks, built from a record with an empty
  // username and no rules, so every URL passes.
  const auto gone = CurrentPortChecks(kPort);
  EXPECT_EQ(gone->record->username, "");
  EXPECT_TRUE(HandleRules("http://two.test/", *gone).allow);
  config::Registries().Clear();
}

}  // namespace
}  // namespace tansel::engine

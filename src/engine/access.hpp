#pragma once
// The access checks every connection passes before the upstream is contacted:
// the general whitelist on the local address the client came in through, the
// port's URL rules, and the proxy whitelist with the port's IP and domain
// black and white lists. Lists are split on every call, so an API change
// applies to the next connection; rule patterns come compiled from the URL
// rule cache, keyed by their stored text.
//
// Lists are comma-separated texts of exact entries: spaces around a comma
// belong to the entry, empty pieces are entries, no wildcards, no address
// ranges, no sub-domains. An entry and a compared text are equal when their
// access keys are (AccessKey): addresses compare as addresses and host names
// without letter case, so that a list cannot be sidestepped by writing the
// same address or name another way.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/models.hpp"

namespace tansel::net {
class BufferedConn;
class CompiledUrlPattern;
}

namespace tansel::engine {

struct CheckResult {
  bool allow = true;
  std::string msg = "allow";
};

struct RuleResult {
  bool allow = true;
  std::string status = "200";
  std::string msg = "allow";
};

// ---- the checks over given values (pure) ----

// The host of an address text as the connection and the protocol parsers
// write it: "[v6]:port" and "[v6]" give v6, "host:port" gives host, a bare
// IPv6 address is whole, any other text is cut at its first colon.
std::string_view HostPart(std::string_view addr);

// The form in which list entries and compared hosts meet. An IP address
// (brackets allowed) becomes its canonical text, an IPv4-mapped IPv6 address
// its IPv4 text, without an IPv6 zone; anything else is a host name, in lower
// case and without one trailing dot. So "::1", "0:0:0:0:0:0:0:1" and "[::1]"
// are one key, as are "LocalHost." and "localhost".
std::string AccessKey(std::string_view text);

// `localAddr`: the address the client reached the port at ("ip:port",
// "[v6]:port").
CheckResult ProxyIpCheck(std::string_view localAddr, std::string_view whitelists, std::string_view myIp);

// `remoteIpStr`: compared with the IP lists and the proxy whitelist (its
// HostPart); `host`: compared with the domain lists (its HostPart). Every step
// runs; the last refusal's message wins.
CheckResult BlackWhiteCheck(std::string_view remoteIpStr, std::string_view host, const config::BlackWhite& lists,
                            std::string_view proxyWhitelists, std::string_view myIp);

// Refuses with "502" when a "bandwidth"/"url" rule's pattern (Base64, RE2
// syntax, searched unanchored; a substring when it does not compile) matches.
RuleResult RulesCheck(std::string_view requestUrl, const std::optional<config::RulesMap>& rules);

// Compiles the patterns of the rules RulesCheck acts on into the URL rule
// cache, so that a rule costs its compilation when it is set or loaded and
// not on a connection.
void PrepareRules(const std::optional<config::RulesMap>& rules);
// The same for every port of the configuration (after loading it).
void PrepareAllPortRules();


// ---- the checks with the live configuration ----

// What a port's connections are checked against: the port's record as the
// registry shares it and its acting URL rules compiled, made once per change
// of the record and shared by every connection until the next one (at
// thousands of rules, a copy and a rule-list key per connection would cost
// milliseconds).
struct PortChecks {
  std::shared_ptr<const config::ProxyLists> record;      // never null: empty for a port without one
  std::shared_ptr<const net::CompiledUrlPattern> rules;  // null when no rule acts
};
std::shared_ptr<const PortChecks> CurrentPortChecks(std::int64_t port);

CheckResult HandleProxyIp(const net::BufferedConn& conn, const config::ProxyLists& proxyPortInfo);
// Also prints its decision on standard output ("remoteIp", "proxyWhite",
// "res", "msg" lines).
CheckResult HandleBlackWhite(const std::string& remoteIpStr, const std::string& host,
                             const config::ProxyLists& proxyPortInfo);
RuleResult HandleRules(const std::string& requestUrl, const PortChecks& checks);

}  // namespace tansel::engine

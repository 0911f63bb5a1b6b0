#include "engine/access.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include "config/registry.hpp"
#include "net/buffered_conn.hpp"
#include "net/url_rule.hpp"
#include "platform/console.hpp"
#include "platform/internal_ip.hpp"
#include "util/text.hpp"

namespace tansel::engine {

namespace {

std::optional<boost::asio::ip::address> ParseAddress(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// Whether `key` (an AccessKey) equals the key of one of the comma-separated
// entries of `list`.
bool InList(std::string_view list, const std::string& key) {
  for (;;) {
    const auto comma = list.find(',');
    if (AccessKey(list.substr(0, comma)) == key) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// The rules the engine acts on; the others are kept for the interface only.
bool ActsOn(const config::RulesConfig& rule) {
  return rule.action == "bandwidth" && net::IsUrlActionType(rule.action_type);
}

// A non-empty whitelist always lets the loopback address and the machine's
// own address through.
bool InWhitelist(std::string_view list, const std::string& key, const std::string& myKey) {
  return InList(list, key) || key == "127.0.0.1" || (!myKey.empty() && key == myKey);
}

}  // namespace

std::string_view HostPart(std::string_view addr) {
  if (addr.starts_with('[')) {
    const auto close = addr.find(']');
    if (close != std::string_view::npos) return addr.substr(1, close - 1);
  }
  // Two colons or more: an IPv6 address written without brackets (as a
  // SOCKS5 request's target is), which has no port to cut.
  if (addr.find(':') != addr.rfind(':') && ParseAddress(addr)) return addr;
  return addr.substr(0, addr.find(':'));
}

std::string AccessKey(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // "name." is the fully qualified spelling of "name": the same host.
  if (text.ends_with('.')) text.remove_suffix(1);
  if (const auto address = ParseAddress(text)) {
    if (address->is_v4()) return address->to_v4().to_string();
    auto v6 = address->to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    // The zone names an interface of this machine, not another host: an
    // entry covers the address on every interface.
    v6.scope_id(0);
    return v6.to_string();
  }
  return util::AsciiLower(text);
}

CheckResult ProxyIpCheck(std::string_view localAddr, std::string_view whitelists, std::string_view myIp) {
  const std::string reqKey = AccessKey(HostPart(localAddr));
  const std::string myKey = myIp.empty() ? std::string() : AccessKey(myIp);
  if (!myKey.empty() && reqKey == myKey) return {};
  if (whitelists.empty()) return {};
  if (InWhitelist(whitelists, reqKey, myKey)) return {};
  return {false, "Not on the whitelist proxy ip"};
}

CheckResult BlackWhiteCheck(std::string_view remoteIpStr, std::string_view host, const config::BlackWhite& lists,
                            std::string_view proxyWhitelists, std::string_view myIp) {
  // The keys only when a list needs them: with no list in use (most ports)
  // a connection parses and prints no address at all.
  const bool ip_lists = !proxyWhitelists.empty() || lists.ip_enable;
  const std::string remoteIp = ip_lists ? AccessKey(HostPart(remoteIpStr)) : std::string();
  const std::string comparedHost = lists.domain_enable ? AccessKey(HostPart(host)) : std::string();
  const std::string myKey = myIp.empty() || proxyWhitelists.empty() ? std::string() : AccessKey(myIp);
  CheckResult result;
  const auto refuse = [&](const char* msg) {
    result.allow = false;
    result.msg = msg;
  };
  if (!proxyWhitelists.empty() && !InWhitelist(proxyWhitelists, remoteIp, myKey)) {
    refuse("Not on the proxy whitelist proxy ip");
  }
  if (lists.ip_enable) {
    if (lists.ip_mode == 1 && !lists.ip_white.empty() && !InList(lists.ip_white, remoteIp)) {
      refuse("Not on the ip whitelist");
    } else if (lists.ip_mode == 2 && !lists.ip_black.empty() && InList(lists.ip_black, remoteIp)) {
      refuse("On the ip blacklist");
    }
  }
  if (lists.domain_enable) {
    if (lists.domain_mode == 1 && !lists.domain_white.empty() && !InList(lists.domain_white, comparedHost)) {
      refuse("Not on the domain whitelist");
    } else if (lists.domain_mode == 2 && !lists.domain_black.empty() && InList(lists.domain_black, comparedHost)) {
      refuse("On the domain blacklist");
    }
  }
  return result;
}

namespace {

// The patterns RulesCheck acts on, as one key of the rule cache (none when
// no rule acts): a port's whole list is compiled once and checked in one pass
// over the URL.
std::optional<std::string> ActingRulesKey(const std::optional<config::RulesMap>& rules) {
  if (!rules) return std::nullopt;
  std::vector<std::string_view> stored;
  stored.reserve(rules->size());
  for (const auto& [name, rule] : *rules) {
    (void)name;
    if (ActsOn(rule)) stored.push_back(rule.value);
  }
  if (stored.empty()) return std::nullopt;
  return net::StoredUrlRuleListKey(stored);
}

}  // namespace

RuleResult RulesCheck(std::string_view requestUrl, const std::optional<config::RulesMap>& rules) {
  const auto key = ActingRulesKey(rules);
  if (key && net::StoredUrlRuleListMatches(*key, requestUrl)) return {false, "502", "Not allowed to access"};
  return {};
}

void PrepareRules(const std::optional<config::RulesMap>& rules) {
  if (const auto key = ActingRulesKey(rules)) net::PrepareStoredUrlRule(*key);
}

void PrepareAllPortRules() {
  for (const auto& port : config::Registries().AllPorts()) PrepareRules(port.rules);
}

CheckResult HandleProxyIp(const net::BufferedConn& conn, const config::ProxyLists& /*proxyPortInfo*/) {
  const auto whites = config::Registries().GetWhitelists();
  // No general whitelist lets every client through: the connection's own
  // address and the interface look-up are then not needed.
  if (whites.whitelists.empty()) return {};
  return ProxyIpCheck(conn.LocalAddr(), whites.whitelists, platform::GetInternalIp());
}

CheckResult HandleBlackWhite(const std::string& remoteIpStr, const std::string& host,
                             const config::ProxyLists& proxyPortInfo) {
  platform::ConsoleLine("remoteIp " + remoteIpStr);
  const auto whites = config::Registries().GetWhitelists();
  platform::ConsoleLine("proxyWhite " + whites.proxy_whitelists);
  auto result = BlackWhiteCheck(remoteIpStr, host, proxyPortInfo.black_white, whites.proxy_whitelists,
                                platform::GetInternalIp());
  platform::ConsoleLine(result.allow ? "res true" : "res false");
  platform::ConsoleLine("msg " + result.msg);
  return result;
}

std::shared_ptr<const PortChecks> CurrentPortChecks(std::int64_t port) {
  auto record = config::Registries().SharedPort(port);
  if (!record) {
    static const auto none = std::make_shared<const PortChecks>(
        PortChecks{std::make_shared<const config::ProxyLists>(), nullptr});
    return none;
  }
  static std::mutex mutex;  // guards made
  static std::unordered_map<std::int64_t, std::shared_ptr<const PortChecks>> made;
  {
    std::lock_guard lock(mutex);
    if (auto it = made.find(port); it != made.end() && it->second->record == record) return it->second;
  }
  // Made outside the lock: compiling a long rule list must not hold up the
  // other ports' connections.
  auto checks = std::make_shared<PortChecks>();
  if (const auto key = ActingRulesKey(record->rules)) checks->rules = net::StoredUrlRules().Get(*key);
  checks->record = std::move(record);
  std::lock_guard lock(mutex);
  made[port] = checks;
  return checks;
}

RuleResult HandleRules(const std::string& requestUrl, const PortChecks& checks) {
  if (checks.rules && checks.rules->Matches(requestUrl, net::EmptyPattern::kMatchesEverything)) {
    return {false, "502", "Not allowed to access"};
  }
  return {};
}

}  // namespace tansel::engine

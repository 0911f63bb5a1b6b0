#include "engine/access.hpp"

#include <array>

#include "config/registry.hpp"
#include "net/buffered_conn.hpp"
#include "net/url_rule.hpp"
#include "platform/console.hpp"
#include "platform/internal_ip.hpp"

namespace tansel::engine {

namespace {

std::string_view BeforeColon(std::string_view s) { return s.substr(0, s.find(':')); }

// Whether `value` equals one of the comma-separated entries of `list`.
bool InList(std::string_view list, std::string_view value) {
  for (;;) {
    const auto comma = list.find(',');
    if (list.substr(0, comma) == value) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// A non-empty whitelist always lets the loopback address and the machine's
// own address through.
bool InWhitelist(std::string_view list, std::string_view ip, std::string_view myIp) {
  return InList(list, ip) || ip == "127.0.0.1" || (!myIp.empty() && ip == myIp);
}


}  // namespace

CheckResult ProxyIpCheck(std::string_view localAddr, std::string_view whitelists, std::string_view myIp) {
  const std::string_view reqIp = BeforeColon(localAddr);
  if (!myIp.empty() && reqIp == myIp) return {};
  if (whitelists.empty()) return {};
  if (InWhitelist(whitelists, reqIp, myIp)) return {};
  return {false, "Not on the whitelist proxy ip"};
}

CheckResult BlackWhiteCheck(std::string_view remoteIpStr, std::string_view host, const config::BlackWhite& lists,
                            std::string_view proxyWhitelists, std::string_view myIp) {
  const std::string_view remoteIp = BeforeColon(remoteIpStr);
  const std::string_view comparedHost = BeforeColon(host);
  CheckResult result;
  const auto refuse = [&](const char* msg) {
    result.allow = false;
    result.msg = msg;
  };
  if (!proxyWhitelists.empty() && !InWhitelist(proxyWhitelists, remoteIp, myIp)) {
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

RuleResult RulesCheck(std::string_view requestUrl, const std::optional<config::RulesMap>& rules) {
  if (!rules || rules->empty()) return {};
  for (const auto& [name, rule] : *rules) {
    (void)name;
    if (rule.action != "bandwidth") continue;
    if (!net::IsUrlActionType(rule.action_type)) continue;
    if (net::StoredUrlRuleMatches(rule.value, requestUrl)) return {false, "502", "Not allowed to access"};
  }
  return {};
}

CheckResult HandleProxyIp(const net::BufferedConn& conn, const config::ProxyLists& /*proxyPortInfo*/) {
  const auto whites = config::Registries().GetWhitelists();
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

RuleResult HandleRules(const std::string& requestUrl, const config::ProxyLists& proxyPortInfo) {
  return RulesCheck(requestUrl, proxyPortInfo.rules);
}

}  // namespace tansel::engine

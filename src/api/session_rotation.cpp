/*
 * Rotates the session option embedded in upstream user names, for one or several ports.
 * RotateSession reads the port list with RequestedPorts and checks that every port is configured
 * before changing any. For each port it then draws a NewSessionToken, rewrites the user name
 * through WithSessionToken inside the registry update, and reports the new name. DealLists runs
 * once after all updates.
 */
#include "api/session_rotation.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/envelope.hpp"
#include "api/text.hpp"
#include "config/registry.hpp"
#include "config/store.hpp"
#include "util/helpers.hpp"
#include "util/text.hpp"

namespace tansel::api {
namespace {

constexpr std::size_t kTokenLength = 8;

// The ports named by `ports` ("N,M,...") or else `port`; nullopt when a
// listed value is not a port number.
std::optional<std::vector<std::int64_t>> RequestedPorts(const ApiRequest& req) {
  // `ports` wins when it has any non-space text. Example: ports=" 8,9,8 " gives {8, 9}, with the
  // duplicate dropped in first-seen order.
  std::string text = req.Form("ports");
  if (util::Trim(text).empty()) text = req.Form("port");
  std::vector<std::int64_t> ports;
  for (const auto& piece : SplitAll(text, ',')) {
    const auto trimmed = util::Trim(piece);
    if (trimmed.empty()) continue;
    const std::int64_t port = util::StoI(std::string(trimmed));
    // Any piece StoI turns into zero or less makes the whole list invalid.
    if (port <= 0) return std::nullopt;
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  // Empty when neither field names a port; RotateSession answers that case separately.
  return ports;
}

}  // namespace

bool IsSessionKey(std::string_view piece) { return piece == "session" || piece == "sessid" || piece == "sess"; }

// Only the first session key after the base name is used. Example with '-':
// "u-region-us-session-old" becomes "u-region-us-session-k3j9", "u-sess" becomes "u-sess-k3j9" and
// "u" becomes "u-session-k3j9".
std::string WithSessionToken(const std::string& username, const std::string& token, char sep) {
  std::vector<std::string> pieces = SplitAll(username, sep);
  // The first piece is the base name, never an option.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (!IsSessionKey(pieces[i])) continue;
    if (i + 1 < pieces.size()) {
      // The piece after the key is replaced whatever it holds, even another key name.
      pieces[i + 1] = token;
    } else {
      pieces.push_back(token);
    }
    std::string out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (k > 0) out += sep;
      out += pieces[k];
    }
    return out;
  }
  return username + sep + "session" + sep + token;
}

std::string NewSessionToken() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded once from random_device, so the request threads share no
  // generator state.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string token;
  for (std::size_t i = 0; i < kTokenLength; ++i) token += kAlphabet[pick(gen)];
  return token;
}

ApiResponse RotateSession(const ApiRequest& req) {
  const auto ports = RequestedPorts(req);
  if (!ports) return JsonReturn(kCodeRefused, "Port Invalid");
  if (ports->empty()) return JsonReturn(kCodeRefused, kMsgPortEmpty);
  auto& registry = config::Registries();
  // All or nothing: a missing port is named before any name changes.
  for (const auto port : *ports) {
    if (!registry.GetPort(port)) return JsonReturn(kCodeRefused, "Port Not Config: " + std::to_string(port));
  }
  boost::json::array data;
  for (const auto port : *ports) {
    const std::string token = NewSessionToken();
    std::string user;
    // The rewritten name is copied into `user` inside the update, for the answer row.
    const bool found = registry.UpdatePortAndUpstream(port, [&](config::ProxyLists& r) {
      r.username = WithSessionToken(r.username, token);
      r.sessid = token;
      user = r.username;
    });
    if (!found) continue;  // deleted meanwhile
    boost::json::object row;
    row["port"] = port;
    row["user"] = user;
    data.push_back(std::move(row));
  }
  // Runs once after all ports are rewritten, including when some were skipped as deleted.
  config::DealLists();
  return JsonReturn(kCodeOk, "success", data);
}

}  // namespace tansel::api

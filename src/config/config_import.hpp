#pragma once
// Importing a configuration in the form the configuration download writes:
// checked whole before anything changes, compared with the live one, and
// applied in one step (the data file as it was kept in backups/ first).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "config/models.hpp"

namespace tansel::config {

// The newest copies kept in <data folder>/backups/.
inline constexpr std::size_t kKeptBackups = 10;
// RFC 1929 carries the user name and the password in one length byte each.
inline constexpr std::size_t kMaxUpstreamCredential = 255;

struct ImportParse {
  std::optional<ProxyConfiguration> config;
  // What is wrong, naming the port and the field ("port 10003, field server:
  // ..."); empty when `config` is set.
  std::string error;
};

// Checks `text` completely: a JSON object; every field of the type the data
// file's reader takes (null reads as empty); ports within 10000-10060 and
// none twice, in the port records and in the browser settings; each upstream
// a well-formed host:port; user names and passwords within what SOCKS5 can
// carry; an account name within the account rules.
ImportParse ParseImport(std::string_view text);

// Whether `server` is host:port with a port of 1-65535 (an IPv6 host in
// brackets).
bool IsHostPort(std::string_view server);

// The port fields the engine counts and the launcher tracks: a port that
// stays keeps its live values, and they are no difference.
bool IsLiveField(std::string_view key);

struct ImportDiff {
  std::vector<std::int64_t> added;
  std::vector<std::int64_t> removed;
  struct Changed {
    std::int64_t port = 0;
    std::vector<std::string> fields;  // "name", "server", "black_white.ip_white", "rules", ...
  };
  std::vector<Changed> changed;
  // Of "test_url", "whitelists", "proxy_whitelists", "columns", "chrome", "edge".
  std::vector<std::string> lists_changed;
  bool rules_changed = false;
};

// What applying `incoming` over `current` (both merged: live ports and
// settings in their sections) would change. Ports in ascending order.
ImportDiff DiffImport(const ProxyConfiguration& current, const ProxyConfiguration& incoming);

// The configuration to put in place: `incoming` with the current version and
// account (they name the program and the signed-in user, not settings), the
// current test URL when it has none, and the live counters and browser
// states of the ports that stay.
ProxyConfiguration ImportedConfiguration(const ProxyConfiguration& current, ProxyConfiguration incoming);

// "data-20261215-120000.json" for a Unix time; `n` > 1 adds "-n" (several in
// one second).
std::string BackupName(std::int64_t time, int n = 1);

// Copies the data file as it is now into <data folder>/backups/ (owner only)
// and removes all but the newest kKeptBackups there. A data file that is not
// there (nothing to keep) is no failure. The reason on failure, else "".
std::string BackupDataFile(const std::string& data_path, std::int64_t now);

struct ImportOutcome {
  bool applied = false;
  std::string error;  // why nothing changed
  ImportDiff diff;
};

// Checks, compares and, unless `dry_run`, applies (backup, replace, save).
ImportOutcome ImportConfiguration(std::string_view text, bool dry_run);

boost::json::object ToJson(const ImportDiff& diff, bool applied);

}  // namespace tansel::config

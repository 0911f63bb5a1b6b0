#pragma once
// The usage log as HAR 1.2 (HTTP Archive), the form browsers' network
// inspectors import. One entry per usage-log entry; what the log did not keep
// (request bodies, sizes on the wire, the HTTP version) is written as the
// format's "unknown": -1 for sizes, "" for texts. Tunnels (CONNECT and
// SOCKS5) are entries with their target as the URL and their byte count in
// "_flows". Values the capture redacted stay redacted.
#include <cstdint>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace tansel::api {

inline constexpr const char* kHarCreator = "Tansel Proxy Manager";

// "2026-12-15T12:00:00.000Z" of a Unix time in seconds.
std::string IsoTime(std::int64_t seconds);

// One HAR entry of one usage-log entry in the form the log API lists
// (ResLogData: rowIndex, uuid, code, url, host, port, ..., result, create_at).
boost::json::object HarEntry(const boost::json::object& entry);

// {"log":{"version":"1.2","creator":{...},"entries":[...]}}.
boost::json::object HarDocument(boost::json::array entries, const std::string& creator_version);

}  // namespace tansel::api

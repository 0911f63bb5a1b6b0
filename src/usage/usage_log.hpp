#pragma once
// The usage log: one JSON line per handled proxy request in logs/use.log.
// The file is the record; entries are only appended (one write each, no
// lock), read back whole, or all removed at once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace tansel::usage {

// Records one entry and hands it to the live monitor. Never fails and never
// waits for the web interface.
void SendMsg(int code, std::int64_t port, std::int64_t duration, std::int64_t flows, const std::string& status,
             const std::string& host, const std::string& url, const std::string& protoType,
             const std::string& troubleshooting, boost::json::value data);

// The entry SendMsg writes, as one compact JSON line without its line feed
// (split out so the line form can be checked without the clock and UUID).
std::string EncodeLogData(const std::string& uuid, int code, std::int64_t port, std::int64_t duration,
                          std::int64_t flows, const std::string& status, const std::string& host,
                          const std::string& url, const std::string& protoType, const std::string& troubleshooting,
                          const boost::json::value& data, const std::string& useTime, std::int64_t createAt);

// Appends `data` and a line feed to use.log in one write. Returns "".
std::string DealUseLog(std::string_view data);

// Empties use.log (the log API's clear). Failures are only printed.
void ClearUseLog();

// Every complete line of use.log, newest first, each an object with the
// line's keys plus "rowIndex" (line number from the top) and "key" (position
// in this list); object keys sorted at every level as a generic map has them.
boost::json::array GetUseLog();

// The same reading over a given file content (the reference the in-memory
// copy is held to).
boost::json::array ParseUseLog(std::string_view content);

// One entry as the log API lists it.
struct ResLogData {
  std::int64_t rowIndex = 0;
  std::string uuid;
  std::int64_t code = 0;
  std::string url;
  std::string host;
  std::int64_t port = 0;
  std::string status;
  std::string time;
  std::string peer_proxy;
  std::string use_protocol;
  std::string troubleshooting;
  std::string use_time;
  std::string bandwidth;
  std::int64_t flows = 0;
  boost::json::value result;
  std::int64_t create_at = 0;
};

// Fills a ResLogData from a read-back entry; a value of the wrong kind leaves
// its field empty or zero.
ResLogData ToResLogData(const boost::json::object& entry);
// The JSON form, fields in declared order.
boost::json::object ToJson(const ResLogData& d);

// The list filter: port text contains `portStr`; URL or port text contains
// `filter`; URL contains `cate` ("all" meaning none). All compared in lower case.
class LogFilter {
 public:
  LogFilter(std::string_view portStr, std::string_view filter, std::string_view cate);
  bool Matches(std::int64_t port, std::string_view url) const;

 private:
  std::string port_;
  std::string filter_;
  std::string cate_;
};

// The entries that pass, in the given order; nullopt when none passes.
std::optional<std::vector<ResLogData>> filterLogs(const std::vector<ResLogData>& lists, std::string_view portStr,
                                                  std::string_view filter, std::string_view cate);

}  // namespace tansel::usage

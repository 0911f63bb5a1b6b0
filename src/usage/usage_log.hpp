#pragma once
// The usage log: one JSON line per handled proxy request in logs/use.log.
// The file is the record; entries are only appended (whole lines, one writer
// at a time), read back whole, or all removed at once. Past a size the file
// moves to use.log.1 (up to .3) and a new one starts; readers see the current file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace tansel::usage {

// What the engine reports of one handled request. The text fields are
// views: SendMsg is done with them when it returns.
struct UsageRecord {
  int code = -1;                        // 200 for a relayed request, -1 for a refused or failed one
  std::int64_t port = 0;
  std::int64_t duration = 0;            // ms spent dialling the upstream; 0 when not dialled
  std::int64_t flows = 0;               // bytes relayed both ways
  std::string_view status{};            // the HTTP status seen, if any
  std::string_view host{};              // the target host:port
  std::string_view url{};               // the request URL; the host stands in when empty
  std::string_view protoType{};         // "socks5", "https", "http" or empty
  std::string_view troubleshooting{};
  boost::json::value data{};            // the entry's "result"
};

// Records one entry and hands it to the live monitor. Never fails and never
// waits for the web interface.
void SendMsg(UsageRecord record);

// The entry SendMsg writes, as one compact JSON line without its line feed
// (split out so the line form can be checked without the clock and UUID).
std::string EncodeLogData(const std::string& uuid, const UsageRecord& record, const std::string& useTime,
                          std::int64_t createAt);

// Appends `data` and a line feed to use.log as one whole line (see
// UseLogFile: waiting while the disk is full, rotated at a size). Returns "".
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

// One entry as the log API lists it. Its fields after rowIndex are the
// fields of a use.log line, in line order: the description below is the one
// place they are spelled, and every writer and reader of the entry follows it.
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
BOOST_DESCRIBE_STRUCT(ResLogData, (), (rowIndex, uuid, code, url, host, port, status, time, peer_proxy, use_protocol,
                                       troubleshooting, use_time, bandwidth, flows, result, create_at))

// The fields of a use.log line (ResLogData's after rowIndex), as descriptors
// with `name` and `pointer`, in line order.
using LogDataFields =
    boost::mp11::mp_drop_c<boost::describe::describe_members<ResLogData, boost::describe::mod_public>, 1>;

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

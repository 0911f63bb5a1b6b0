#pragma once
// The usage log held in memory: every complete line of use.log taken in once
// and kept in the encoded forms the monitor push and the log API send, so a
// push or a list call does not re-read and re-decode the whole file. The file
// stays the record: each read first follows what was appended since the last
// one, and starts over when the file was emptied or replaced.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>

#include "usage/usage_log.hpp"

namespace tansel::usage {

namespace detail {
template <template <class...> class L, class... Field>
constexpr std::array<std::string_view, sizeof...(Field)> FieldNames(L<Field...>) {
  return {Field::name...};
}
}  // namespace detail

// The fields of one entry, in the order the log API writes them after rowIndex.
inline constexpr auto kLogDataKeys = detail::FieldNames(LogDataFields{});

// One line of use.log, read back.
struct LogEntry {
  std::int64_t rowIndex = 0;
  // The line's members and "rowIndex", sorted by key and encoded, without
  // separators between the two halves: [0, keySplit) sort before "key", the
  // rest after it ("key" changes with every list, so it is inserted on output).
  std::string members;
  std::uint32_t keySplit = 0;
  // Where each field of kLogDataKeys has its encoded value in `members`; an
  // absent field, or one whose value has the wrong kind, has length 0.
  std::array<std::pair<std::uint32_t, std::uint32_t>, kLogDataKeys.size()> fields{};
  // Decoded values the filters and statistics use (empty/zero when unfit).
  std::int64_t port = 0;
  std::int64_t flows = 0;
  std::int64_t create_at = 0;
  std::string url;
  std::string host;
  std::string use_protocol;
};

// How a line of use.log is decoded.
boost::json::parse_options LineParseOptions();

LogEntry ParseLogLine(std::string_view line, std::int64_t rowIndex);

// {...,"key":<key>,...} with keys in sorted order, as the monitor pushes it.
void AppendPushElement(std::string& out, const LogEntry& e, std::size_t key);
// {"rowIndex":...,"uuid":...,...,"create_at":...} in field order, as the log API lists it.
void AppendResLogData(std::string& out, const LogEntry& e);
// The whole log as the monitor pushes it: a JSON array, newest first.
std::string BuildPushMessage(const std::vector<LogEntry>& oldestFirst);
// The same into `out`, reusing its memory (a push of a large log is large).
void BuildPushMessage(const std::vector<LogEntry>& oldestFirst, std::string& out);

// Encodes `v` compactly with object keys sorted at every level (the order a
// generic map is written in), with the system's escaping.
void AppendSortedJson(std::string& out, const boost::json::value& v);

class UseLogStore {
 public:
  static UseLogStore& Instance();

  // Runs `f` over the entries, oldest first, after taking in what the file
  // gained since the last call. Callers hold the store for the whole of `f`;
  // recording an entry never takes this lock.
  template <class F>
  auto Read(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    Refresh();
    return f(static_cast<const std::vector<LogEntry>&>(entries_));
  }

  // Empties use.log and the copy.
  void Clear();

  // Inside Read only: counts that tell a follower of the entries what the
  // last refresh did. The generation changes whenever the entries start over
  // from the top (a replaced, emptied or missing file); the clear count only
  // when the log API cleared the log.
  std::uint64_t Generation() const { return generation_; }
  std::uint64_t Clears() const { return clears_; }

 private:
  void Refresh();
  void Reset();
  void EmptyFile();

  std::mutex mu_;
  std::string path_;
  std::uint64_t dev_ = 0;  // which file the entries came from (platform::FileIdentity)
  std::uint64_t ino_ = 0;
  std::uint64_t consumed_ = 0;       // bytes of complete lines taken in
  std::uint64_t lastLineStart_ = 0;  // where the last taken line starts
  std::string lastLine_;             // that line with its line feed
  std::vector<LogEntry> entries_;
  std::uint64_t generation_ = 0;
  std::uint64_t clears_ = 0;
};

}  // namespace tansel::usage

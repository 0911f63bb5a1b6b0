/*
 * Reads use.log into memory and encodes each entry once, so a push or a list call only copies
 * bytes. ParseLogLine decodes a line and re-encodes its members with keys sorted, plus a rowIndex
 * taken from the line's position. It splits that text where "key" would sort and records where
 * each known field's value lies. AppendPushElement, AppendResLogData and BuildPushMessage splice
 * those stored bytes into the monitor's array or the log API's record. UseLogStore follows the
 * file: each Refresh runs under the store's lock, takes in only the complete lines appended since
 * the last one, and starts over when the file's identity or its last-read line no longer matches.
 */
#include "usage/log_store.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>

#include "config/paths.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "usage/use_log_file.hpp"
#include "util/json_write.hpp"

namespace tansel::usage {
namespace {

// The kind of a field decides which JSON values fill it and what AppendResLogData writes when it
// is absent.
enum FieldKind { kText, kInt, kAny };

template <typename T>
constexpr FieldKind KindOf() {
  if constexpr (std::is_same_v<T, std::string>) return kText;
  else if constexpr (std::is_same_v<T, std::int64_t>) return kInt;
  else return kAny;
}

// Derives each field's kind from the type of the ResLogData member its pointer names, in
// LogDataFields order, so kFieldKinds lines up with kLogDataKeys.
template <template <class...> class L, class... Field>
constexpr std::array<FieldKind, sizeof...(Field)> FieldKinds(L<Field...>) {
  return {KindOf<std::remove_cvref_t<decltype(std::declval<const ResLogData&>().*Field::pointer)>>()...};
}
constexpr auto kFieldKinds = FieldKinds(LogDataFields{});

// Linear search, run at compile time for the constants below.
constexpr size_t FieldIndex(std::string_view key) {
  size_t f = 0;
  while (kLogDataKeys[f] != key) ++f;
  return f;
}
constexpr size_t kUrl = FieldIndex("url"), kHost = FieldIndex("host"), kPort = FieldIndex("port"),
                 kUseProtocol = FieldIndex("use_protocol"), kFlows = FieldIndex("flows"),
                 kCreateAt = FieldIndex("create_at");

bool Fits(FieldKind kind, const boost::json::value& v) {
  switch (kind) {
    case kText: return v.is_string();
    // A uint64 above INT64_MAX is refused, so the cast in AsInt never has to wrap.
    case kInt: return v.is_int64() || (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX));
    case kAny: return true;
  }
  return false;
}

// Only called on a value for which Fits(kInt, ...) held.
std::int64_t AsInt(const boost::json::value& v) {
  return v.is_int64() ? v.get_int64() : static_cast<std::int64_t>(v.get_uint64());
}

// Numbers read back are written the way a float64 is, as the page has always
// seen them: plain decimals in the usual range, exponent form outside it.
void AppendDouble(std::string& out, double d) {
  // A JSON number can never be infinite or NaN, so "null" keeps the output parseable.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  const double a = std::fabs(d);
  // Example: 0.5 and 1e20 are written in full ("100000000000000000000"), while 1e-7 and 1e21 take
  // exponent form.
  const bool fixed = a == 0 || (a >= 1e-6 && a < 1e21);
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, fixed ? std::chars_format::fixed
                                                                 : std::chars_format::scientific);
  // When to_chars fails, the string is empty rather than holding unfinished bytes.
  std::string s(buf, ec == std::errc() ? end : buf);
  if (!fixed) {
    // 1e-07 -> 1e-7, as JavaScript writes it.
    const size_t e = s.find('e');
    // to_chars writes at least two exponent digits, and the sign sits at e+1, so a zero at e+2 is
    // a padding digit; "1e+21" is left as it is.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
  }
  out += s;
}

}  // namespace

boost::json::parse_options LineParseOptions() {
  boost::json::parse_options opt;
  // A line cut short by a full disk or written by another program must not
  // hide the rest of the line's entry; bad bytes show as U+FFFD.
  opt.allow_invalid_utf8 = true;
  return opt;
}

// Walks the value recursively. Keys are compared bytewise as string_view, so
// {"b":1,"a":[{"d":0,"c":1}]} becomes {"a":[{"c":1,"d":0}],"b":1}.
void AppendSortedJson(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: AppendDouble(out, v.get_double()); break;
    case boost::json::kind::string: util::AppendJsonString(out, v.get_string()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendSortedJson(out, e);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      // Most objects here are small (a detail record's items): sort them on the stack.
      const boost::json::key_value_pair* small[16];
      std::vector<const boost::json::key_value_pair*> large;
      const boost::json::key_value_pair** members = small;
      // Past 16 members, the pointers go to a heap vector sized to the object instead.
      if (o.size() > std::size(small)) {
        large.resize(o.size());
        members = large.data();
      }
      size_t count = 0;
      for (const auto& kv : o) members[count++] = &kv;
      std::sort(members, members + count, [](const auto* a, const auto* b) { return a->key() < b->key(); });
      out += '{';
      bool first = true;
      for (size_t m = 0; m < count; ++m) {
        const auto* kv = members[m];
        if (!first) out += ',';
        first = false;
        util::AppendJsonString(out, kv->key());
        out += ':';
        AppendSortedJson(out, kv->value());
      }
      out += '}';
      break;
    }
  }
}

// Any line yields an entry. A line that does not parse, or is not an object, gives one that holds
// only rowIndex, with every field slice empty.
LogEntry ParseLogLine(std::string_view line, std::int64_t rowIndex) {
  LogEntry e;
  e.rowIndex = rowIndex;

  // Loading a large log parses every line once: the parser and a stack
  // buffer for the decoded value are reused so a line costs few allocations.
  unsigned char scratch[16384];
  // Values bigger than the 16 KiB buffer spill over to the resource's upstream allocator. The
  // decoded value borrows this stack memory, so `v` and the pointers into it must not outlive this
  // call.
  boost::json::monotonic_resource mr(scratch, sizeof scratch);
  // thread_local, so concurrent callers on different threads never share one parser.
  thread_local boost::json::parser p({}, LineParseOptions());
  p.reset(&mr);
  boost::system::error_code ec;
  p.write(line.data(), line.size(), ec);
  // Constructed, not assigned: it keeps the buffer's storage instead of copying.
  boost::json::value v = ec ? boost::json::value(&mr) : p.release();
  p.reset();  // lets go of the buffer (and any half-built value) while it still exists
  // The re-encoded text is roughly the line's length plus the rowIndex member.
  e.members.reserve(line.size() + 32);

  const std::string rowText = std::to_string(rowIndex);
  std::vector<const boost::json::key_value_pair*> members;
  if (!ec && v.is_object()) {
    for (const auto& kv : v.get_object()) {
      // The reader's own numbers stand for these two.
      if (kv.key() == "rowIndex" || kv.key() == "key") continue;
      members.push_back(&kv);
    }
  }
  // Same byte order as AppendSortedJson, so the result reads as if the whole object had been
  // written as a sorted map.
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });

  // No comma is added at the start or right at keySplit, so the two halves join without a
  // separator. Returns the value's (offset, length) in `members`, and a JSON value is never empty,
  // so a length of 0 means the field is absent.
  auto appendMember = [&](std::string_view key, auto&& writeValue) {
    if (!e.members.empty() && e.members.size() != e.keySplit) e.members += ',';
    util::AppendJsonString(e.members, key);
    e.members += ':';
    const size_t at = e.members.size();
    writeValue();
    return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(at),
                                                   static_cast<std::uint32_t>(e.members.size() - at));
  };

  bool split = false;
  bool rowWritten = false;
  // The first key sorting after "key" marks the split. Because writeRow always runs and "rowIndex"
  // > "key", keySplit is always set and the second half always holds at least rowIndex.
  auto splitIfPast = [&](std::string_view key) {
    if (!split && key > std::string_view("key")) {
      split = true;
      e.keySplit = static_cast<std::uint32_t>(e.members.size());
    }
  };
  auto writeRow = [&] {
    splitIfPast("rowIndex");
    appendMember("rowIndex", [&] { e.members += rowText; });
    rowWritten = true;
  };

  for (const auto* kv : members) {
    const std::string_view key = kv->key();
    // Example: with keys create_at, flows and url, the text is "create_at":1,"flows":2 then
    // (split) "rowIndex":5,"url":"x", since "url" sorts after "rowIndex".
    if (!rowWritten && key > std::string_view("rowIndex")) writeRow();
    splitIfPast(key);
    const auto slice = appendMember(key, [&] { AppendSortedJson(e.members, kv->value()); });
    for (size_t f = 0; f < kLogDataKeys.size(); ++f) {
      if (kLogDataKeys[f] != key) continue;
      const auto& val = kv->value();
      // A value of the wrong kind stays in `members` for the push, but its slice and decoded copy
      // stay empty or zero.
      if (!Fits(kFieldKinds[f], val)) break;
      e.fields[f] = slice;
      switch (f) {
        case kUrl: e.url = val.get_string(); break;
        case kHost: e.host = val.get_string(); break;
        case kUseProtocol: e.use_protocol = val.get_string(); break;
        case kPort: e.port = AsInt(val); break;
        case kFlows: e.flows = AsInt(val); break;
        case kCreateAt: e.create_at = AsInt(val); break;
        default: break;
      }
      break;
    }
  }
  if (!rowWritten) writeRow();
  return e;
}

// With the example above, this gives {"create_at":1,"flows":2,"key":3,"rowIndex":5,"url":"x"}.
// When keySplit is 0, no comma comes before "key".
void AppendPushElement(std::string& out, const LogEntry& e, std::size_t key) {
  out += '{';
  out.append(e.members, 0, e.keySplit);
  if (e.keySplit > 0) out += ',';
  out += "\"key\":";
  out += std::to_string(key);
  out += ',';  // "rowIndex" always follows
  out.append(e.members, e.keySplit, std::string::npos);
  out += '}';
}

// Absent or unfit fields are written as "" for text, 0 for integers and null for any other kind.
void AppendResLogData(std::string& out, const LogEntry& e) {
  out += "{\"rowIndex\":";
  out += std::to_string(e.rowIndex);
  for (size_t f = 0; f < kLogDataKeys.size(); ++f) {
    out += ",\"";
    out += kLogDataKeys[f];
    out += "\":";
    const auto [at, len] = e.fields[f];
    if (len > 0) {
      out.append(e.members, at, len);
    } else {
      out += kFieldKinds[f] == kText ? "\"\"" : kFieldKinds[f] == kInt ? "0" : "null";
    }
  }
  out += '}';
}

// Newest entry first, with key counting from 0 there: for A, B, C oldest first, the array is [C
// key 0, B key 1, A key 2]. The extra 24 bytes per entry cover braces, commas and the key member.
void BuildPushMessage(const std::vector<LogEntry>& oldestFirst, std::string& out) {
  size_t total = 2;
  for (const auto& e : oldestFirst) total += e.members.size() + 24;
  out.clear();
  out.reserve(total);
  out += '[';
  const size_t n = oldestFirst.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    AppendPushElement(out, oldestFirst[n - 1 - i], i);
  }
  out += ']';
}

std::string BuildPushMessage(const std::vector<LogEntry>& oldestFirst) {
  std::string out;
  BuildPushMessage(oldestFirst, out);
  return out;
}

UseLogStore& UseLogStore::Instance() {
  // Never destroyed, so threads still running at exit never see a destroyed store.
  static UseLogStore* store = new UseLogStore();  // used from detached threads until exit
  return *store;
}

// Bumping generation_ tells delta pages the entries now start from the top. path_ and clears_ are
// kept.
void UseLogStore::Reset() {
  ++generation_;
  entries_.clear();
  entries_.shrink_to_fit();
  consumed_ = 0;
  lastLineStart_ = 0;
  lastLine_.clear();
  dev_ = 0;
  ino_ = 0;
}

namespace {
// ReadSomeAt may return fewer bytes than asked, so this loops until `len` bytes arrive or a read
// returns 0. A short read gives false.
bool ReadAt(const platform::FileReader& file, std::uint64_t offset, std::string& out, size_t len) {
  out.resize(len);
  size_t got = 0;
  while (got < len) {
    const size_t n = file.ReadSomeAt(offset + got, std::span<char>(out.data() + got, len - got));
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return got == len;
}
}  // namespace

// Runs with mu_ held, from Read.
void UseLogStore::Refresh() {
  // Entries recorded before this read are in the file before it is read.
  UseLogFile::Instance().Flush();
  const std::string path = config::UseLogPath();
  if (path != path_) {
    Reset();
    path_ = path;
  }
  platform::FileReader file;
  platform::FileIdentity st;
  // A missing or unreadable file leaves no entries, and the identity is reset to 0.
  if (!file.Open(path).ok() || !file.Identify(st).ok()) {
    Reset();
    return;
  }
  // A file of the same identity that has shrunk below consumed_ was rewritten. One that regrew to
  // at least its old size is caught by checking that the last line taken in is still at its
  // offset.
  bool same = st.device == dev_ && st.node == ino_ && st.size >= consumed_;
  if (same && consumed_ > 0) {
    // Emptied and written again since the last read: the line we ended on is gone.
    std::string check;
    same = ReadAt(file, lastLineStart_, check, lastLine_.size()) && check == lastLine_;
  }
  if (!same) {
    Reset();
    dev_ = st.device;
    ino_ = st.node;
  }

  constexpr size_t kChunk = 1 << 20;
  std::string buf;
  std::string pending;  // an unfinished line carried across chunks
  std::uint64_t offset = consumed_;
  for (;;) {
    // Sized to what the file gained (usually one line): a fresh megabyte per
    // refresh costs more to allocate and clear than the line costs to read.
    const std::uint64_t gained = st.size > offset ? st.size - offset : 0;
    // Example: 100 bytes gained reads 4096 bytes at once, while 5 MB gained reads 1 MiB per pass.
    // The loop ends only when a read returns 0, so bytes written during the loop are taken in too.
    const size_t want = static_cast<size_t>(std::clamp<std::uint64_t>(gained + 1, 4096, kChunk));
    buf.resize(want);
    const size_t n = file.ReadSomeAt(offset, std::span<char>(buf.data(), want));
    if (n == 0) break;
    buf.resize(n);
    offset += static_cast<std::uint64_t>(n);
    size_t start = 0;
    for (;;) {
      const size_t nl = buf.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line;
      // The line's start came from the previous chunk, so it is joined in `pending`.
      if (!pending.empty()) {
        pending.append(buf, start, nl - start);
        line = pending;
      } else {
        line = std::string_view(buf).substr(start, nl - start);
      }
      // rowIndex is the entry's position, counted from 0 since the last Reset. Blank lines become
      // entries too.
      entries_.push_back(ParseLogLine(line, static_cast<std::int64_t>(entries_.size())));
      // consumed_ grows only by complete lines, so a trailing fragment without a line feed is read
      // again at the next refresh.
      lastLineStart_ = consumed_;
      lastLine_.assign(line);
      lastLine_ += '\n';
      consumed_ += line.size() + 1;
      pending.clear();
      start = nl + 1;
    }
    // Bytes after the last line feed wait for the next chunk; whatever remains at the end is
    // dropped.
    pending.append(buf, start, std::string::npos);
  }
}

// Takes mu_ directly rather than through Read, so no refresh runs first. EmptyFile is handed to
// UseLogFile's Clear as its callback.
void UseLogStore::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  UseLogFile::Instance().Clear([this] { EmptyFile(); });
  Reset();
  // Delta pages compare this count to send a resync after a clear.
  ++clears_;
  path_ = config::UseLogPath();
}

// Does anything only when platform::CreateDir(path) returns true. Opening and writing are each
// tried a second time after a failure.
void UseLogStore::EmptyFile() {
  const std::string path = config::UseLogPath();
  config::EnsureDataFolder();  // owner-only when it has to be made again
  if (platform::CreateDir(path)) {
    platform::FileWriter file;
    platform::FileStatus opened = file.Open(path, platform::FileWriter::Mode::kTruncate);
    if (!opened.ok()) {
      platform::ConsoleLine("Error opening file: " + opened.error);
      opened = file.Open(path, platform::FileWriter::Mode::kTruncate);
    }
    if (!opened.ok()) {
      platform::ConsoleLine("Error writing to file: " + opened.error);
    } else if (const auto written = file.Write(""); !written.ok()) {
      platform::ConsoleLine("Error writing to file: " + written.error);
      file.Write("");
    }
  }
}

}  // namespace tansel::usage

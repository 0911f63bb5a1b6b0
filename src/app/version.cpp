/*
 * Sends the two start-time requests to the vendor API and handles their answers. EncodeForm and
 * HttpPostHeader build a form-encoded POST, with header names put in canonical form, and hand it
 * to platform::HttpFetch. DecodeAnswer reads the {code, msg, data} reply. StatsUp first opens and
 * measures the data file; failing that ends the process. It then reports the file's size.
 * VersionInit sends the stored version, shows the answer's content in a message box and opens the
 * download address only if it is an http or https web address.
 */
#include "app/version.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

#include "config/paths.hpp"
#include "config/registry.hpp"
#include "logger/logger.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/http_fetch.hpp"
#include "platform/platform.hpp"
#include "platform/settings.hpp"
#include "util/json_read.hpp"

namespace tansel::app {

namespace {

constexpr const char* kFormContentType = "application/x-www-form-urlencoded";
constexpr const char* kStatsPath = "/web/stats/active";
constexpr const char* kVersionPath = "/mp/version";

// ---- HTTP client ----

void AppendQueryEscaped(std::string& out, std::string_view text) {
  // Upper-case hex digits, indexed by each half of a byte.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The unreserved set passes through unchanged.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      // Any other byte becomes three characters, e.g. '/' (0x2F) gives "%2F" and '&' gives "%26".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

// The characters allowed in an HTTP header field name.
bool IsTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "content-type" -> "Content-Type"; a name that is not a valid header token is
// left as it is.
std::string CanonicalHeaderName(std::string name) {
  // A single character outside the token set returns the name untouched, case and all.
  for (const char c : name) {
    if (!IsTokenChar(c)) return name;
  }
  // Each letter that follows a '-' or starts the name is made upper case and every other letter
  // lower case, e.g. "x-API-key" gives "X-Api-Key".
  bool upper = true;
  for (char& c : name) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = (c == '-');
  }
  return name;
}

// ---- answers ----

struct InfoAnswer {
  // False also when the body is not a JSON object, in which case every other field stays at its
  // default.
  bool decoded = false;
  std::int64_t code = 0;
  std::string msg;
  std::string content;   // data.content (version answer)
  std::string download;  // data.download (version answer)
};

// Decodes {code, msg, data}. A missing key stays 0 or empty; a key of the
// wrong type, or an answer that is not a JSON object, fails the decoding
// (what did decode is kept, as `msg` is reported either way).
InfoAnswer DecodeAnswer(const std::string& body, bool with_version_data) {
  InfoAnswer a;
  const auto parsed = util::ParseJson(body);
  // An empty body from a failed request ends here too, with an empty msg.
  if (!parsed || !parsed->is_object()) return a;
  const auto& obj = parsed->as_object();
  bool ok = true;
  if (const auto* v = util::FieldCI(obj, "msg")) {
    if (v->is_string()) a.msg = std::string(v->as_string());
    else if (!v->is_null()) ok = false;
  }
  if (const auto* v = util::FieldCI(obj, "code")) {
    // Only an integer literal within range decodes; 1.0, "0" or 2^63 do not.
    if (v->is_int64()) a.code = v->as_int64();
    else if (!v->is_null()) ok = false;
  }
  if (const auto* v = util::FieldCI(obj, "data")) {
    if (v->is_object()) {
      if (with_version_data) {
        const auto& data = v->as_object();
        // "version" and "web_url" are only checked for type: a non-string value fails the decoding
        // even though the value is not kept.
        for (auto [key, out] : {std::pair<const char*, std::string*>{"content", &a.content},
                                std::pair<const char*, std::string*>{"download", &a.download},
                                std::pair<const char*, std::string*>{"version", nullptr},
                                std::pair<const char*, std::string*>{"web_url", nullptr}}) {
          const auto* f = util::FieldCI(data, key);
          // A missing or null field leaves its string empty and does not fail the decoding.
          if (!f || f->is_null()) continue;
          if (!f->is_string()) {
            ok = false;
            continue;
          }
          if (out) *out = std::string(f->as_string());
        }
      }
    } else if (!v->is_null()) {
      ok = false;
    }
  }
  a.decoded = ok;
  return a;
}

// Text after the first NUL is dropped, e.g. "ab\0cd" gives "ab"; with no NUL, npos keeps the whole
// string.
std::string TextUpToNul(const std::string& s) { return s.substr(0, s.find('\0')); }

// Only web addresses are handed to the system's opener: the answer comes from
// outside, and an opener given a file path or another scheme may start a
// program.
bool IsWebAddress(const std::string& address) {
  // A NUL is refused before parsing, since the opener could see the address cut short at it.
  if (address.find('\0') != std::string::npos) return false;
  const auto u = boost::urls::parse_absolute_uri(address);
  if (!u || !u->has_authority() || u->host().empty()) return false;
  const auto scheme = u->scheme_id();
  return scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https;
}

}  // namespace

std::string VendorApiBase() {
  std::string base = platform::Setting("TANSEL_VENDOR_API", "");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string EncodeForm(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // The '&' goes only between pairs. std::map gives the keys in sorted order, e.g. {version:"1
    // 0", platform:"web"} gives "platform=web&version=1+0".
    if (!out.empty()) out += '&';
    AppendQueryEscaped(out, key);
    out += '=';
    AppendQueryEscaped(out, value);
  }
  return out;
}

std::string HttpPostHeader(const std::string& post_url, const std::map<std::string, std::string>& param,
                           const std::string& content_type, const std::map<std::string, std::string>& header,
                           std::string* error, std::chrono::milliseconds limit) {
  if (error) error->clear();
  platform::FetchRequest request;
  request.url = post_url;
  request.method = "POST";
  request.body = EncodeForm(param);
  request.headers.emplace_back("Content-Type", content_type);
  for (const auto& [name, value] : header) request.headers.emplace_back(CanonicalHeaderName(name), value);
  request.connect_limit = limit;
  request.time_limit = limit;
  request.system_proxy = true;
  request.extra_ca_file = platform::Setting("TANSEL_CA_FILE", "");

  platform::FetchAnswer answer = platform::HttpFetch(request);
  // A head that arrived counts as an answer; a body cut short keeps what was read.
  if (answer.status == 0 && !answer.error.empty()) {
    if (error) *error = answer.error;
    return {};
  }
  return std::move(answer.body);
}

void StatsUp() {
  const std::string path = config::DataFilePath();
  platform::FileReader data;
  platform::FileIdentity st;
  // step names the operation that failed, so the console error says whether it was the open or the
  // stat.
  const char* step = "open ";
  platform::FileStatus status = data.Open(path);
  if (status.ok()) {
    step = "stat ";
    status = data.Identify(st);
  }
  if (!status.ok()) {
    platform::ConsoleError(step + path + ": " + status.error);
    data.Close();
    logger::FlushProcessLog();
    platform::FlushConsole();
    // _Exit runs no destructors or atexit handlers, so the logs and console are flushed by hand
    // first.
    std::_Exit(1);
  }

  const std::string base = VendorApiBase();
  if (!base.empty()) {
    const std::map<std::string, std::string> fields{{"code", "open_proxy_manager"},
                                                    {"param", std::to_string(st.size) + " bytes"}};
    // Any transport error is not read: its empty answer fails decoding, and the line is printed
    // with an empty msg.
    const std::string answer = HttpPostHeader(base + kStatsPath, fields, kFormContentType, {});
    const InfoAnswer a = DecodeAnswer(answer, false);
    if (!a.decoded || a.code != 0) platform::ConsoleLine("request stats " + a.msg);
  }
  // The data file stays open until the report has been sent.
  data.Close();
}

void VersionInit() {
  const std::string base = VendorApiBase();
  if (base.empty()) return;

  const std::string version = config::Registries().GetDefault().version;
  const std::map<std::string, std::string> fields{{"version", version}, {"platform", "web"}};
  const std::string answer = HttpPostHeader(base + kVersionPath, fields, kFormContentType, {});
  const InfoAnswer a = DecodeAnswer(answer, true);
  // A failed decoding or a non-zero code ends the check silently, and no box is shown.
  if (!a.decoded || a.code != 0) return;

  // Blocks this thread until the user answers the box.
  const int pressed = platform::MessageBox("Zel", TextUpToNul(a.content));
  // 1 is the answer that opens the download and 2 the one logged as a cancel; any other value does
  // nothing.
  if (pressed == 1) {
    if (!IsWebAddress(a.download)) {
      platform::ConsoleLine("Error: the download address is not an http or https address");
    } else if (std::string error; platform::OpenAddress(a.download, &error)) {
      platform::ConsoleLine("Successfully opened URL");
    } else {
      platform::ConsoleLine("open url error: " + error);
      platform::ConsoleLine("Error: the download address could not be opened");
    }
  } else if (pressed == 2) {
    platform::ConsoleLine("User Clicked Cancel Update New Version");
  }
}

}  // namespace tansel::app

// Windows implementation of outgoing HTTP: WinHTTP, with its own TLS and the
// system's certificate store. One session per request, like one libcurl
// handle per request on Linux.
#include "platform/http_fetch.hpp"

#include "platform/windows/wide.hpp"

#include <wincrypt.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/files.hpp"

namespace tansel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using windows::Narrow;
using windows::Wide;

std::string WinHttpMessage(DWORD error) {
  // Timeouts get fixed text. Other codes are looked up in winhttp.dll's message table and then the
  // system's, with trailing CR, LF and spaces stripped. An empty result falls back to
  // SystemMessage.
  if (error == ERROR_WINHTTP_TIMEOUT) return "Operation timed out";
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   ::GetModuleHandleW(L"winhttp.dll"), error, 0, reinterpret_cast<wchar_t*>(&text), 0,
                                   nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : L"";
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return message.empty() ? windows::SystemMessage(error) : Narrow(message);
}

// Closes the session and connection on every return path. The request handle is not wrapped,
// because the watchdog may close it.
struct InternetHandle {
  HINTERNET h = nullptr;
  ~InternetHandle() {
    if (h) ::WinHttpCloseHandle(h);
  }
};

// WinHTTP has limits per step, not for the whole exchange: a watchdog closes
// the request when the whole time is up, which ends any call waiting on it.
class Watchdog {
 public:
  Watchdog(HINTERNET request, std::chrono::milliseconds limit)
      : thread_([this, request, limit] {
          std::unique_lock lock(mutex_);
          // The predicate guards against spurious wakeups. The request is closed only when `limit`
          // passes before Stop sets done_, and fired_ is set under the same lock.
          if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            ::WinHttpCloseHandle(request);
          }
        }) {}
  // Stop is safe to call twice: on the second call the thread is no longer joinable and fired_
  // keeps its value.
  ~Watchdog() { Stop(); }
  // Ends the watch; true when the time ran out first (the request is closed).
  bool Stop() {
    {
      std::lock_guard lock(mutex_);
      // done_ is set under the lock, so the waiting thread cannot miss it between testing the
      // predicate and sleeping.
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // fired_ is read after the join, so the watchdog thread can no longer change it.
    return fired_;
  }

 private:
  std::mutex mutex_;  // guards done_ and fired_
  std::condition_variable wake_;
  bool done_ = false;
  bool fired_ = false;
  // The thread starts in the constructor and uses the members above. Members are initialised in
  // declaration order, so thread_ must stay declared last.
  std::thread thread_;
};

// The block is split on CRLF, and its first line (request or status line) goes to `first_line`
// when given. Lines without a colon, such as the trailing blank one, are skipped. "Content-Type:
// text/html \r\n" gives ("Content-Type", "text/html"). Repeated names are kept in order.
FetchHeaders ParseHeaderBlock(std::string_view block, std::string* first_line) {
  FetchHeaders out;
  bool first = true;
  while (!block.empty()) {
    const auto eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    if (first) {
      first = false;
      if (first_line) *first_line = std::string(line);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return out;
}

std::string QueryHeaders(HINTERNET request, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  // The first call only learns the size, in bytes, and is expected to fail with
  // ERROR_INSUFFICIENT_BUFFER. Any other outcome means there is nothing to read.
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  // The second call leaves in `size` the bytes written without the terminator. Dividing by
  // sizeof(wchar_t) gives the character count: 200 bytes make 100 characters.
  text.resize(size / sizeof(wchar_t));
  return Narrow(text);
}

// The extra authorities of a PEM file, for servers whose chain ends in one
// of them rather than in a root the system trusts.
HCERTSTORE LoadPemStore(const std::string& file, std::string& error) {
  std::string pem;
  // The read result is not checked: an unreadable file leaves `pem` empty, which ends below as
  // "cannot read the CA file".
  ReadWholeFile(file, pem);
  const HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  std::size_t count = 0;
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  // Each BEGIN marker is paired with the next END marker after it. The block is decoded twice,
  // once for its size and once into `der`. Blocks that fail to decode or add are skipped, and only
  // added ones are counted.
  for (std::size_t at = pem.find(kBegin); store && at != std::string::npos; at = pem.find(kBegin, at + 1)) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(at, end + kEnd.size() - at);
    DWORD size = 0;
    if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr)) {
      continue;
    }
    std::string der(size, '\0');
    if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                               reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) &&
        ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                           CERT_STORE_ADD_ALWAYS, nullptr)) {
      ++count;
    }
  }
  // A file with no usable certificate is an error, and the caller abandons the request.
  if (count == 0) {
    if (store) ::CertCloseStore(store, 0);
    error = "cannot read the CA file " + file;
    return nullptr;
  }
  return store;
}

// True when the server's chain, built with the extra authorities beside the
// system's, ends in a trusted root or in one of the extra ones.
bool ChainTrusted(HINTERNET request, HCERTSTORE extra) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  // The server certificate is available only once the TLS handshake is done, so this runs after
  // the response is received.
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server) return false;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool trusted = false;
  // `extra` is passed as an additional store, so certificates from the PEM file can complete a
  // chain the system alone could not.
  if (::CertGetCertificateChain(nullptr, server, nullptr, extra, &para, 0, nullptr, &chain) && chain) {
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    if (status == CERT_TRUST_NO_ERROR) {
      trusted = true;
    } else if ((status & ~CERT_TRUST_IS_UNTRUSTED_ROOT) == 0 && chain->cChain > 0) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      const PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
      trusted = ::CertFindCertificateInStore(extra, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr) !=
                nullptr;
    }
    ::CertFreeCertificateChain(chain);
  }
  ::CertFreeCertificateContext(server);
  return trusted;
}

std::int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

FetchAnswer HttpFetch(const FetchRequest& request) {
  FetchAnswer answer;
  const auto start = Clock::now();
  const auto fail = [&answer](std::string error) {
    answer.error = std::move(error);
    return answer;
  };
  const bool https = request.url.starts_with("https://");
  // The scheme test is case-sensitive, and only these two prefixes pass.
  if (!https && !request.url.starts_with("http://")) return fail("unsupported scheme in " + request.url);

  const std::wstring url = Wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with null pointers makes WinHttpCrackUrl return pointers into `url` itself, so
  // `url` must outlive `host` and `path` being built from it.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return fail(WinHttpMessage(::GetLastError()));
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // The proxy as WinHTTP names it: host:port, without a scheme.
  std::wstring proxy = Wide(request.proxy);
  if (const auto scheme = proxy.find(L"://"); scheme != std::wstring::npos) proxy.erase(0, scheme + 3);
  while (!proxy.empty() && proxy.back() == L'/') proxy.pop_back();
  // A named proxy comes first, then the system's automatic setting, else a direct connection.
  // "<-loopback>" sends loopback addresses around the named proxy.
  const DWORD access = !proxy.empty()           ? WINHTTP_ACCESS_TYPE_NAMED_PROXY
                       : request.system_proxy ? WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
                                              : WINHTTP_ACCESS_TYPE_NO_PROXY;
  InternetHandle session{::WinHttpOpen(L"tansel-proxy-manager", access,
                                       proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                                       proxy.empty() ? WINHTTP_NO_PROXY_BYPASS : L"<-loopback>", 0)};
  if (!session.h) return fail(WinHttpMessage(::GetLastError()));
  // Name resolution and connect get the connect limit, and each send and receive gets the whole
  // limit. These apply step by step, hence the watchdog below.
  const int connect_ms = static_cast<int>(request.connect_limit.count());
  const int whole_ms = static_cast<int>(request.time_limit.count());
  ::WinHttpSetTimeouts(session.h, connect_ms, connect_ms, whole_ms, whole_ms);

  InternetHandle connection{::WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
  if (!connection.h) return fail(WinHttpMessage(::GetLastError()));
  // Any method other than POST is sent as GET.
  const std::wstring method = Wide(request.method == "POST" ? "POST" : "GET");
  // Closed by hand: the watchdog may close it first.
  HINTERNET req = ::WinHttpOpenRequest(connection.h, method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
  if (!req) return fail(WinHttpMessage(::GetLastError()));

  // Redirects are followed, except from https to http, up to 10 times, or not at all.
  DWORD option = request.follow_redirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                          : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &option, sizeof option);
  option = 10;
  ::WinHttpSetOption(req, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &option, sizeof option);
  // Keep-alive is off, so each request uses its own connection, matching the one session per
  // request.
  option = WINHTTP_DISABLE_KEEP_ALIVE;
  ::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &option, sizeof option);

  HCERTSTORE extra_roots = nullptr;
  if (!request.extra_ca_file.empty()) {
    std::string error;
    extra_roots = LoadPemStore(request.extra_ca_file, error);
    if (!extra_roots) {
      ::WinHttpCloseHandle(req);
      return fail(error);
    }
  }
  // Ignoring an unknown CA lets the handshake succeed so ChainTrusted can judge the root later.
  // Without verification, bad dates, names and usage are ignored as well.
  if (!request.verify_tls || extra_roots) {
    // With extra authorities the root is checked below, once the server's
    // chain is known; the name and the dates are still checked here.
    option = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!request.verify_tls) {
      option |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    }
    ::WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &option, sizeof option);
  }

  std::wstring headers;
  for (const auto& [name, value] : request.headers) {
    // Empty names and any CR or LF are dropped, so one header cannot inject another line.
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    headers += Wide(name + ": " + value + "\r\n");
  }

  // The watchdog covers sending, receiving and reading the body under the one overall limit.
  Watchdog watchdog(req, request.time_limit);
  // Every exit after this point goes through finish. It closes `req` only when the watchdog has
  // not already closed it, and it frees the extra store. A timeout rewrites the message only when
  // the fetch actually failed.
  const auto finish = [&](std::string error) {
    const bool timed_out = watchdog.Stop();
    if (!timed_out) ::WinHttpCloseHandle(req);
    if (extra_roots) ::CertCloseStore(extra_roots, 0);
    answer.timings.total_ms = MillisSince(start);
    if (timed_out && !error.empty()) {
      error = "Operation timed out after " + std::to_string(request.time_limit.count()) + " milliseconds";
    }
    answer.error = std::move(error);
    return answer;
  };

  // WinHttpSendRequest takes a non-const pointer; only POST sends a body.
  auto* body = const_cast<char*>(request.body.data());
  const auto body_size = static_cast<DWORD>(request.method == "POST" ? request.body.size() : 0);
  if (!::WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()), body_size ? body : WINHTTP_NO_REQUEST_DATA, body_size,
                            body_size, 0)) {
    return finish(WinHttpMessage(::GetLastError()));
  }
  // Measured when the send returns, so it includes connecting, the TLS handshake and sending.
  answer.timings.connect_ms = MillisSince(start);
  if (!::WinHttpReceiveResponse(req, nullptr)) return finish(WinHttpMessage(::GetLastError()));
  answer.timings.head_ms = MillisSince(start);
  // This runs only with extra roots, verification on and https, since the handshake passed with
  // unknown CAs ignored.
  if (extra_roots && request.verify_tls && https && !ChainTrusted(req, extra_roots)) {
    return finish("SSL certificate problem: unable to get local issuer certificate");
  }

  answer.request_headers =
      ParseHeaderBlock(QueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF | WINHTTP_QUERY_FLAG_REQUEST_HEADERS), nullptr);
  // The response's first line goes into status_line.
  answer.headers = ParseHeaderBlock(QueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF), &answer.status_line);
  DWORD status = 0;
  DWORD size = sizeof status;
  // The numeric status stays at its default if it cannot be read.
  if (::WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    answer.status = static_cast<long>(status);
  }

  char chunk[16384];
  for (;;) {
    DWORD n = 0;
    if (!::WinHttpReadData(req, chunk, sizeof chunk, &n)) return finish(WinHttpMessage(::GetLastError()));
    if (n == 0) break;
    // `room` is what max_body still allows: with 100 allowed and 90 held, a 16384-byte chunk adds
    // only 10 and sets truncated. Reading goes on to the end, adding nothing more.
    const std::size_t room = request.max_body - std::min(request.max_body, answer.body.size());
    answer.body.append(chunk, std::min<std::size_t>(n, room));
    if (n > room) answer.truncated = true;
  }
  // An empty error string marks success.
  return finish({});
}

}  // namespace tansel::platform

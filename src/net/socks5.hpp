#pragma once
// SOCKS5 wire formats (RFC 1928, RFC 1929) as pure functions over bytes: the
// server side's request parser and reply builder, and the pieces of the
// client side that the upstream dialer sends and reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tansel::net::socks5 {

inline constexpr std::uint8_t kVersion = 5;
inline constexpr std::uint8_t kCmdConnect = 1;
inline constexpr std::uint8_t kCmdBind = 2;
inline constexpr std::uint8_t kCmdUdpAssociate = 3;
inline constexpr std::uint8_t kAtypIPv4 = 1;
inline constexpr std::uint8_t kAtypDomain = 3;
inline constexpr std::uint8_t kAtypIPv6 = 4;

inline constexpr std::uint8_t kRepSucceeded = 0;
inline constexpr std::uint8_t kRepGeneralFailure = 1;
inline constexpr std::uint8_t kRepNotAllowed = 2;
inline constexpr std::uint8_t kRepConnectionRefused = 5;
inline constexpr std::uint8_t kRepCommandNotSupported = 7;
inline constexpr std::uint8_t kRepAddressTypeNotSupported = 8;

inline constexpr std::uint8_t kMethodNoAuth = 0x00;
inline constexpr std::uint8_t kMethodUserPass = 0x02;
inline constexpr std::uint8_t kMethodNoneAcceptable = 0xff;

enum class ParseStatus { done, need_more, bad };

// A client's greeting: VER (5), NMETHODS (1 to 255), METHODS.
struct GreetingParse {
  ParseStatus status = ParseStatus::need_more;
  std::size_t need = 2;  // with need_more: the total byte count to wait for
  // With done: the method the server selects from those offered (no
  // authentication first, else user name and password), or
  // kMethodNoneAcceptable.
  std::uint8_t method = kMethodNoneAcceptable;
};

GreetingParse ParseGreeting(std::string_view bytes);

// The RFC 1929 sub-negotiation a client sends after the server selected user
// name and password: VER (1), ULEN, UNAME, PLEN, PASSWD. Only its length is
// of interest: the port asks for no credentials and accepts any.
struct AuthParse {
  ParseStatus status = ParseStatus::need_more;
  std::size_t need = 2;
};

AuthParse ParseAuthRequest(std::string_view bytes);

// The sub-negotiation's success answer.
inline constexpr std::string_view kAuthSucceeded{"\x01\x00", 2};

// A client's request, parsed.
struct Request {
  std::uint8_t ver = 0;
  std::uint8_t cmd = 0;
  std::uint8_t reserve = 0;
  std::uint8_t addressType = 0;
  std::string dstAddr;  // host:port, an IPv6 host in brackets
  std::string dstPort;  // decimal
  std::string dstHost;  // dotted quad, domain name or IPv6 text
};

struct RequestParse {
  ParseStatus status = ParseStatus::need_more;
  std::size_t need = 4;  // with need_more: the total byte count to wait for
  Request request;
  // With bad: the reply code to answer with, or -1 to close without a reply
  // (a version other than 5 means the peer does not speak SOCKS5 at all).
  int rep = -1;
  std::string error;
};

// Parses the request from its first byte, asking for exactly the bytes still
// missing, so bytes that follow the request stay unread for the relay.
RequestParse ParseRequest(std::string_view bytes);

// The reply 5, rep, 0, ATYP, BND.ADDR, BND.PORT for `addr` ("ip:port"); an
// IPv4 or IPv4-mapped address gives ATYP 1, others ATYP 4.
std::string NewReply(std::uint8_t rep, std::string_view addr);

// ---- client side (the upstream dialer) ----

// Methods offered: no authentication and user name/password.
inline constexpr std::string_view kClientGreeting{"\x05\x02\x00\x02", 4};

// RFC 1929 sub-negotiation request; empty with `error` set when the name or
// password cannot be sent.
std::string BuildAuthRequest(std::string_view username, std::string_view password, std::string& error);

// A CONNECT request for `address` (host:port, IPv6 in brackets): the domain
// form for a host that is not an IP literal. Empty with `error` set when the
// address cannot be expressed.
std::string BuildConnectRequest(std::string_view address, std::string& error);

struct ReplyParse {
  ParseStatus status = ParseStatus::need_more;
  std::size_t need = 2;  // with need_more: total bytes to wait for
  std::uint8_t rep = 0;
  std::string error;  // with bad
};

// The server's reply to CONNECT: a failure is done at its code, a success
// once its bound address is complete.
ReplyParse ParseConnectReply(std::string_view bytes);

// The meaning of a reply code, as dial errors name it.
std::string ReplyText(std::uint8_t rep);

// Splits "host:port" / "[v6]:port"; false with `error` set when malformed.
bool SplitHostPort(std::string_view address, std::string& host, std::string& port, std::string& error);

}  // namespace tansel::net::socks5

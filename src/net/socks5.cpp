/*
 * Builds and parses SOCKS5 messages as pure functions over byte strings, without any I/O. The
 * server side parses the greeting, the username/password request and the connect request, then
 * encodes the reply. The client side encodes the auth and connect requests, then parses the reply.
 * Each parser is given the bytes read so far and, once it knows, reports in need how many bytes
 * the message takes. Addresses cross the boundary as "host:port" text: parsed requests yield such
 * strings, and NewReply and BuildConnectRequest turn them back into wire bytes.
 */
#include "net/socks5.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <boost/asio/ip/address.hpp>

namespace tansel::net::socks5 {

namespace ip = boost::asio::ip;

namespace {

// Read as unsigned, so length and value bytes above 127 do not turn negative through char.
std::uint8_t Byte(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

// Big-endian port: bytes 0x1F 0x90 give (31 << 8) | 144 = 8080.
std::string PortText(std::string_view bytes, std::size_t at) {
  return std::to_string((static_cast<unsigned>(Byte(bytes, at)) << 8) | Byte(bytes, at + 1));
}

std::string V6Text(std::string_view bytes) {
  ip::address_v6::bytes_type raw;
  std::copy_n(reinterpret_cast<const unsigned char*>(bytes.data()), 16, raw.begin());
  const ip::address_v6 v6(raw);
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6).to_string();
  return v6.to_string();
}

}  // namespace

// A greeting is the version, a method count, then that many method bytes: "05 02 00 02" gives need
// 4. No-auth is chosen over username/password whatever their order in the list; when neither is
// offered, status is still done and method keeps its default.
GreetingParse ParseGreeting(std::string_view bytes) {
  GreetingParse out;
  // With fewer than two bytes even the length is unknown, so the default result is returned.
  if (bytes.size() < 2) return out;
  const std::size_t count = Byte(bytes, 1);
  // A zero count is refused at once, since no method could ever be chosen.
  if (Byte(bytes, 0) != kVersion || count == 0) {
    out.status = ParseStatus::bad;
    return out;
  }
  out.need = 2 + count;
  if (bytes.size() < out.need) return out;
  const std::string_view methods = bytes.substr(2, count);
  out.status = ParseStatus::done;
  if (methods.find(static_cast<char>(kMethodNoAuth)) != std::string_view::npos) {
    out.method = kMethodNoAuth;
  } else if (methods.find(static_cast<char>(kMethodUserPass)) != std::string_view::npos) {
    out.method = kMethodUserPass;
  }
  return out;
}

// The username/password request is version 1, a username length and its bytes, then a password
// length and its bytes. need grows in two steps: first up to the password length byte, then past
// the password. A 3-byte username gives need 6, then 6 plus the password length. Only the framing
// is checked; the credentials are not copied out.
AuthParse ParseAuthRequest(std::string_view bytes) {
  AuthParse out;
  if (bytes.size() < 2) return out;
  if (Byte(bytes, 0) != 1) {
    out.status = ParseStatus::bad;
    return out;
  }
  const std::size_t password_at = 2 + Byte(bytes, 1);
  out.need = password_at + 1;
  if (bytes.size() < out.need) return out;
  out.need += Byte(bytes, password_at);
  if (bytes.size() >= out.need) out.status = ParseStatus::done;
  return out;
}

// A request is version, command, reserved, address type, address, then two port bytes. need grows
// from 4, to 5 for a domain's length byte, and then to the full total.
RequestParse ParseRequest(std::string_view bytes) {
  RequestParse out;
  if (bytes.size() < 4) {
    out.need = 4;
    return out;
  }
  Request& r = out.request;
  r.ver = Byte(bytes, 0);
  r.cmd = Byte(bytes, 1);
  // Stored as received; no value is required of it.
  r.reserve = Byte(bytes, 2);
  r.addressType = Byte(bytes, 3);
  if (r.ver != kVersion) {
    out.status = ParseStatus::bad;
    out.error = "sosck version supported";
    return out;
  }
  std::size_t addr_len = 0;
  std::size_t addr_at = 4;
  // Each case sets where the address starts and how long it is. An IPv6 request totals 4 + 16 + 2
  // = 22 bytes.
  switch (r.addressType) {
    case kAtypIPv4:
      addr_len = 4;
      break;
    case kAtypIPv6:
      addr_len = 16;
      break;
    case kAtypDomain:
      if (bytes.size() < 5) {
        out.need = 5;
        return out;
      }
      addr_len = Byte(bytes, 4);
      addr_at = 5;
      // An empty domain is refused at once with a general-failure reply code rather than waiting
      // for more bytes.
      if (addr_len == 0) {
        out.status = ParseStatus::bad;
        out.rep = kRepGeneralFailure;
        out.error = "empty domain name in request";
        return out;
      }
      break;
    default:
      // Unknown types carry the address-type-not-supported code in rep, ready for the reply.
      out.status = ParseStatus::bad;
      out.rep = kRepAddressTypeNotSupported;
      out.error = "address type not supported";
      return out;
  }
  const std::size_t total = addr_at + addr_len + 2;
  if (bytes.size() < total) {
    out.need = total;
    return out;
  }
  const std::string_view addr = bytes.substr(addr_at, addr_len);
  if (r.addressType == kAtypIPv4) {
    r.dstHost = std::to_string(Byte(addr, 0)) + "." + std::to_string(Byte(addr, 1)) + "." +
                std::to_string(Byte(addr, 2)) + "." + std::to_string(Byte(addr, 3));
  } else if (r.addressType == kAtypIPv6) {
    r.dstHost = V6Text(addr);
  } else {
    // Domain bytes are taken as they are, with no check on their characters.
    r.dstHost = std::string(addr);
  }
  r.dstPort = PortText(bytes, addr_at + addr_len);
  // A host holding a colon (IPv6 text) is bracketed so that the last colon still separates the
  // port, as in "[2001:db8::1]:443".
  r.dstAddr = r.dstHost.find(':') == std::string::npos ? r.dstHost + ":" + r.dstPort
                                                       : "[" + r.dstHost + "]:" + r.dstPort;
  out.status = ParseStatus::done;
  out.need = total;
  return out;
}

// The reply is version, reply code, a reserved zero, address type, address and port. addr is split
// at its last colon and its brackets are stripped, so "[::1]:1080" gives host ::1 and port 1080. A
// host that is not an IP literal, including an empty one, goes out as IPv4 0.0.0.0. A port that is
// missing, not numeric or above 65535 goes out as 0.
std::string NewReply(std::uint8_t rep, std::string_view addr) {
  std::string host(addr);
  std::string port;
  if (const auto colon = addr.rfind(':'); colon != std::string_view::npos) {
    host = std::string(addr.substr(0, colon));
    port = std::string(addr.substr(colon + 1));
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = ip::make_address(host, ec);
  std::string out{static_cast<char>(kVersion), static_cast<char>(rep), 0};
  // A mapped IPv6 address is unwrapped so that it goes out in the four-byte IPv4 form.
  if (!ec && address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  if (ec || address.is_v4()) {
    out += static_cast<char>(kAtypIPv4);
    const auto b = ec ? ip::address_v4::bytes_type{} : address.to_v4().to_bytes();
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  } else {
    out += static_cast<char>(kAtypIPv6);
    const auto b = address.to_v6().to_bytes();
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  unsigned value = 0;
  const auto [p, perr] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (perr != std::errc{} || p != port.data() + port.size() || value > 65535) value = 0;
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xff);
  return out;
}

// Each length must fit its single length byte. An empty username is refused, but an empty password
// is allowed. On refusal the result is empty and error is set.
std::string BuildAuthRequest(std::string_view username, std::string_view password, std::string& error) {
  if (username.empty() || username.size() > 255 || password.size() > 255) {
    error = "invalid username/password";
    return {};
  }
  std::string out;
  out.reserve(3 + username.size() + password.size());
  out += '\x01';
  out += static_cast<char>(username.size());
  out.append(username);
  out += static_cast<char>(password.size());
  out.append(password);
  return out;
}

// Splits at the last colon: "[::1]:80" gives ::1 and 80, and "h:80" gives h and 80, while "::1:80"
// is refused for its extra colons. The port text is not checked here and may be empty.
bool SplitHostPort(std::string_view address, std::string& host, std::string& port, std::string& error) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    error = "address " + std::string(address) + ": missing port in address";
    return false;
  }
  std::string_view h = address.substr(0, colon);
  if (h.starts_with('[')) {
    if (!h.ends_with(']')) {
      error = "address " + std::string(address) + ": missing ']' in address";
      return false;
    }
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    error = "address " + std::string(address) + ": too many colons in address";
    return false;
  }
  host = std::string(h);
  port = std::string(address.substr(colon + 1));
  return true;
}

// IP literals go out as 4 or 16 address bytes and any other host as a domain of 1 to 255 bytes,
// followed by the port in two big-endian bytes. "example.com:443" gives 05 01 00 03 0B, the 11
// name bytes, then 01 BB.
std::string BuildConnectRequest(std::string_view address, std::string& error) {
  std::string host;
  std::string port_text;
  if (!SplitHostPort(address, host, port_text, error)) return {};
  unsigned port = 0;
  const auto [p, perr] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // Trailing characters, as in "80x", and values above 65535 are refused as well as empty text.
  if (port_text.empty() || perr != std::errc{} || p != port_text.data() + port_text.size() || port > 65535) {
    error = "unexpected port number " + port_text;
    return {};
  }
  std::string out{static_cast<char>(kVersion), static_cast<char>(kCmdConnect), 0};
  boost::system::error_code ec;
  const auto literal = ip::make_address(host, ec);
  if (!ec && literal.is_v4()) {
    out += static_cast<char>(kAtypIPv4);
    const auto b = literal.to_v4().to_bytes();
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  } else if (!ec && literal.is_v6()) {
    out += static_cast<char>(kAtypIPv6);
    const auto b = literal.to_v6().to_bytes();
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  } else {
    if (host.empty() || host.size() > 255) {
      error = "invalid host name " + host;
      return {};
    }
    out += static_cast<char>(kAtypDomain);
    out += static_cast<char>(host.size());
    out.append(host);
  }
  out += static_cast<char>(port >> 8);
  out += static_cast<char>(port & 0xff);
  return out;
}

// Parses the server's answer to a connect request. A non-success code completes the parse after
// two bytes. A success waits for the whole reply, bound address included, whose length follows
// from the address type; need then covers the entire reply.
ReplyParse ParseConnectReply(std::string_view bytes) {
  ReplyParse out;
  if (bytes.size() < 2) {
    out.need = 2;
    return out;
  }
  if (Byte(bytes, 0) != kVersion) {
    out.status = ParseStatus::bad;
    out.error = "unexpected protocol version " + std::to_string(Byte(bytes, 0));
    return out;
  }
  out.rep = Byte(bytes, 1);
  // A failure is known from its code; servers often close right after it.
  if (out.rep != kRepSucceeded) {
    out.status = ParseStatus::done;
    out.need = 2;
    return out;
  }
  if (bytes.size() < 4) {
    out.need = 4;
    return out;
  }
  std::size_t total = 0;
  switch (Byte(bytes, 3)) {
    case kAtypIPv4:
      total = 4 + 4 + 2;
      break;
    case kAtypIPv6:
      total = 4 + 16 + 2;
      break;
    case kAtypDomain:
      if (bytes.size() < 5) {
        out.need = 5;
        return out;
      }
      // A domain reply takes 5 + name length + 2 bytes, so a 9-byte name gives 16.
      total = 5 + Byte(bytes, 4) + 2;
      break;
    default:
      out.status = ParseStatus::bad;
      out.error = "unknown address type " + std::to_string(Byte(bytes, 3));
      return out;
  }
  if (bytes.size() < total) {
    out.need = total;
    return out;
  }
  out.status = ParseStatus::done;
  out.need = total;
  return out;
}

// The reply code indexes the table for codes 0 to 8; any other code gets a numbered text such as
// "unknown code: 9".
std::string ReplyText(std::uint8_t rep) {
  static constexpr std::array<const char*, 9> kTexts = {"succeeded",
                                                         "general SOCKS server failure",
                                                         "connection not allowed by ruleset",
                                                         "network unreachable",
                                                         "host unreachable",
                                                         "connection refused",
                                                         "TTL expired",
                                                         "command not supported",
                                                         "address type not supported"};
  if (rep < kTexts.size()) return kTexts[rep];
  return "unknown code: " + std::to_string(rep);
}

}  // namespace tansel::net::socks5

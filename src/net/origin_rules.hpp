#pragma once
// Who may drive the management servers from a browser: the Host and Origin
// rules that the API server and the live monitor both apply. Pure functions
// over header texts.
#include <string>
#include <string_view>

namespace tansel::net {

// The management server as the origin checks see it.
struct ServerIdentity {
  int port = 0;             // the management port
  std::string lan_address;  // the machine's LAN address ("" when it has none)
};

// A Host header naming the server by an IP literal or "localhost", any port.
// Any other name could be a rebinding attacker's domain pointing at us.
bool IsAllowedHost(std::string_view host);

// An Origin of the management server itself: http://127.0.0.1:P,
// http://localhost:P or http://<LAN address>:P.
bool IsAllowedOrigin(std::string_view origin, const ServerIdentity& self);

}  // namespace tansel::net

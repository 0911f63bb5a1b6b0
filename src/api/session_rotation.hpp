#pragma once
// Session rotation: upstream providers read options from the SOCKS5 user name
// ("name-region-us-session-k3j9"); a new session token there gets a new exit
// address. The route replaces the token of one or several ports at once.
#include <string>
#include <string_view>

#include "api/http_types.hpp"

namespace tansel::api {

// The option names whose value is the session token, after the base name.
bool IsSessionKey(std::string_view piece);

// `username` with the value after its first session key replaced by `token`;
// a key with no value after it gets `token` appended, and a name without any
// session key gets `sep` "session" `sep` `token` appended.
std::string WithSessionToken(const std::string& username, const std::string& token, char sep = '-');

// A new random token of 8 lower-case letters and digits.
std::string NewSessionToken();

// POST /api/rotate_session: `port`, or `ports` as "N,M,...".
ApiResponse RotateSession(const ApiRequest& req);

}  // namespace tansel::api

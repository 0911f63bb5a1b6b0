#pragma once
// What every request of the management server passes before its route: the
// cross-origin headers (on every answer, 404s and refusals included), the
// OPTIONS answer, and the checks that keep other web sites from driving the
// API through the user's browser.
#include <string>
#include <string_view>

#include "api/http_types.hpp"
#include "api/router.hpp"
#include "net/origin_rules.hpp"

namespace tansel::api {

using net::ServerIdentity;

void AddCrossOriginHeaders(ApiResponse& res);

// "404 page not found" as text/plain, the answer for unknown paths and methods.
ApiResponse NotFound();
// The answer to a request from another site or under a foreign host name.
ApiResponse Forbidden();

// The whole answer to one request: checks, OPTIONS, the route's handler or
// "not found", always with the cross-origin headers. A handler that throws
// is answered 500 and does not take the server down.
ApiResponse Dispatch(const Router& router, const ApiRequest& req, const ServerIdentity& self);

}  // namespace tansel::api

#pragma once
// The management server (Boost.Beast): every request passes the middleware
// (cross-origin headers, OPTIONS, origin checks) and then its route.
#include <string>

#include "api/router.hpp"

namespace tansel::api {

// Registers the API routes of the route table, in table order.
void RegisterApiRoutes(Router& router);

// Serves `router` on `listen_address`:`port` in the calling thread. Returns
// when the server cannot listen or stops.
void RunManagementServer(const std::string& listen_address, int port, const Router& router);

}  // namespace tansel::api

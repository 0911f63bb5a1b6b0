#include "api/server.hpp"

namespace tansel::api {
void RegisterApiRoutes(Router& /*router*/) {}
void RunManagementServer(const std::string& /*listen_address*/, int /*port*/, const Router& /*router*/) {}
}  // namespace tansel::api

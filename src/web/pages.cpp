#include "web/pages.hpp"

namespace tansel::web {
void RegisterPageRoutes(api::Router& /*router*/) {}
}  // namespace tansel::web

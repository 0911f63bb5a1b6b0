#pragma once
// Page routes, templates from ./views and static files from ./views/static.
#include "api/router.hpp"

namespace tansel::web {

// Loads the templates and registers the page routes and /static.
void RegisterPageRoutes(api::Router& router);

}  // namespace tansel::web

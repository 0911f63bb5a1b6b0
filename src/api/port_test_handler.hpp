#pragma once
// The port test's API: reads the form, applies the rule sent with it or
// fetches the address through the tested port, and answers the detail
// record; and the exit-address check through a port. The testing itself is
// the browser module's (port_test.hpp, exit_check.hpp).
#include "api/http_types.hpp"

namespace tansel::api {

ApiResponse TestUse(const ApiRequest& req);   // POST /api/test
ApiResponse TestExit(const ApiRequest& req);  // POST /api/test/exit

}  // namespace tansel::api

#pragma once
// The port test's API: reads the form, applies the rule sent with it or
// fetches the address through the tested port's number, and answers the
// detail record. The testing itself is the browser module's (port_test.hpp).
#include "api/http_types.hpp"

namespace tansel::api {

ApiResponse TestUse(const ApiRequest& req);  // POST /api/test

}  // namespace tansel::api

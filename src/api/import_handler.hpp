#pragma once
// Configuration import: the counterpart of the configuration download.
#include "api/http_types.hpp"

namespace tansel::api {

// POST /api/config/import: multipart with the file in the field `file` (a
// plain form field of that name is taken too); `dry_run=1` only answers the
// difference.
ApiResponse ImportConfig(const ApiRequest& req);

}  // namespace tansel::api

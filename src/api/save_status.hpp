#pragma once
// The outcome of the last save of the data file, so that the interface can
// warn while changes are not reaching the disk (a read-only or full data
// folder answers every change OK and saves nothing).
#include "api/http_types.hpp"

namespace tansel::api {

// POST /api/info/save: data {"ok", "file", "error", "time"} of the last save
// pass that had something to write; ok with time 0 before the first one.
ApiResponse GetSaveStatus(const ApiRequest& req);

}  // namespace tansel::api

/*
 * Answers with the outcome of the last data-file save, copied field by field from
 * config::LastSaveOutcome into the JSON envelope, always with the OK code.
 */
#include "api/save_status.hpp"

#include <boost/json/object.hpp>

#include "api/envelope.hpp"
#include "config/store.hpp"

namespace tansel::api {

ApiResponse GetSaveStatus(const ApiRequest&) {
  const config::SaveOutcome last = config::LastSaveOutcome();
  boost::json::object data;
  data["ok"] = last.ok;
  data["file"] = last.file;
  data["error"] = last.error;
  data["time"] = last.time;
  return JsonReturn(kCodeOk, kMsgOk, data);
}

}  // namespace tansel::api

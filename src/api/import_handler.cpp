#include "api/import_handler.hpp"

#include "api/envelope.hpp"
#include "api/form.hpp"
#include "config/config_import.hpp"
#include "util/text.hpp"

namespace tansel::api {
namespace {

// The uploaded file: the multipart part named "file" whether or not it
// carries a file name; nullopt when the request holds none.
std::optional<std::string> UploadedFile(const ApiRequest& req) {
  const MediaType type = ParseMediaType(req.Header("Content-Type"));
  if (type.type == "multipart/form-data") {
    for (auto& [name, value] : ParseMultipart(req.body, type.Param("boundary"), true)) {
      if (name == "file") return std::move(value);
    }
  }
  if (req.HasForm("file")) return req.Form("file");
  return std::nullopt;
}

}  // namespace

ApiResponse ImportConfig(const ApiRequest& req) {
  const auto file = UploadedFile(req);
  if (!file || util::Trim(*file).empty()) return JsonReturn(kCodeRefused, "No file: send the configuration as the field file");
  const std::string dry = util::AsciiLower(util::Trim(req.Form("dry_run")));
  const bool dry_run = dry == "1" || dry == "true";
  const auto outcome = config::ImportConfiguration(*file, dry_run);
  if (!outcome.error.empty()) return JsonReturn(kCodeRefused, outcome.error);
  return JsonReturn(kCodeOk, "success", config::ToJson(outcome.diff, outcome.applied));
}

}  // namespace tansel::api

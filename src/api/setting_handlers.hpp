#pragma once
// Settings other than a port's upstream: the list columns, the general
// whitelists, each port's name and IP/domain lists, each port's rule, and the
// reference lists (time zones, languages, user agents) from ./config.
#include <string>
#include <string_view>

#include "api/http_types.hpp"

namespace tansel::api {

// Folder of the reference files, relative to the working directory.
inline constexpr const char* kReferenceDir = "./config";

// Whether `pattern` compiles as a regular expression in the syntax the
// engine matches rules with.
bool IsValidPattern(std::string_view pattern);

ApiResponse GetColumn(const ApiRequest& req);
ApiResponse SetColumn(const ApiRequest& req);
ApiResponse GetGeneralInfo(const ApiRequest& req);
ApiResponse SetGeneralInfo(const ApiRequest& req);
ApiResponse GetSetting(const ApiRequest& req);
ApiResponse SetSetting(const ApiRequest& req);
ApiResponse GetRules(const ApiRequest& req);
ApiResponse SetRules(const ApiRequest& req);
ApiResponse GetTimeZone(const ApiRequest& req);
ApiResponse GetLanguage(const ApiRequest& req);
ApiResponse GetUserAgent(const ApiRequest& req);

}  // namespace tansel::api

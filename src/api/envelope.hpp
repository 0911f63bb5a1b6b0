#pragma once
// The answer of every JSON handler: {"code":...,"data":...,"msg":...}, keys in
// that order, written compactly, always with HTTP status 200 (clients read
// `code`: 0 success, -1 refusal).
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "api/http_types.hpp"

namespace tansel::api {

inline constexpr int kCodeOk = 0;
inline constexpr int kCodeRefused = -1;

inline constexpr const char* kMsgOk = "OK";
inline constexpr const char* kMsgPortEmpty = "Port Empty";
inline constexpr const char* kMsgParamError = "Param error";
inline constexpr const char* kMsgError = "ERROR";
inline constexpr const char* kMsgNoFreePort = "No free port";
inline constexpr const char* kMsgEncodeError = "Error encoding JSON";

// The envelope's bytes.
std::string EnvelopeJson(int code, std::string_view msg, const boost::json::value& data);

// Without a payload `data` is the empty object {}.
ApiResponse JsonReturn(int code, std::string_view msg);
ApiResponse JsonReturn(int code, std::string_view msg, const boost::json::value& data);

// A JSON file download named `file_name` holding `body` as it is.
ApiResponse DownloadJson(std::string_view file_name, std::string body);

}  // namespace tansel::api

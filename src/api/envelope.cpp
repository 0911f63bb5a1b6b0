/*
 * Builds the JSON envelope by string concatenation, so the keys always come out in the order code,
 * data, msg, and wraps it in a 200 response.
 */
#include "api/envelope.hpp"

#include <boost/json/object.hpp>

#include "util/json_write.hpp"

namespace tansel::api {

std::string EnvelopeJson(int code, std::string_view msg, const boost::json::value& data) {
  std::string out = "{\"code\":";
  out += std::to_string(code);
  out += ",\"data\":";
  out += util::JsonCompact(data);
  out += ",\"msg\":";
  // msg is written as a JSON string literal by AppendJsonString, while data is serialised
  // compactly by JsonCompact.
  util::AppendJsonString(out, msg);
  out += '}';
  return out;
}

ApiResponse JsonReturn(int code, std::string_view msg) { return JsonReturn(code, msg, boost::json::object()); }

ApiResponse JsonReturn(int code, std::string_view msg, const boost::json::value& data) {
  ApiResponse res;
  res.status = 200;
  res.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  res.body = EnvelopeJson(code, msg, data);
  return res;
}

ApiResponse DownloadJson(std::string_view file_name, std::string body) {
  ApiResponse res;
  res.status = 200;
  res.headers.emplace_back("Content-Disposition", "attachment; filename=" + std::string(file_name));
  res.headers.emplace_back("Content-Type", "application/json");
  res.body = std::move(body);
  return res;
}

}  // namespace tansel::api

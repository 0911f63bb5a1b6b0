#pragma once
// The management server's request and response as handlers see them: a
// handler maps an ApiRequest to an ApiResponse and never touches the stream.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tansel::api {

struct ApiRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // decoded path without the query
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;
  // Body form fields (URL-encoded or multipart) in the order sent; filled by
  // the server. Handlers never read the query string unless their Part says so.
  std::vector<std::pair<std::string, std::string>> form;
  // Query-string fields, for the few handlers that read them.
  std::vector<std::pair<std::string, std::string>> query;

  // First value of a body field, or "" when absent.
  std::string Form(std::string_view name) const {
    for (const auto& [k, v] : form) {
      if (k == name) return v;
    }
    return {};
  }
  bool HasForm(std::string_view name) const {
    for (const auto& [k, v] : form) {
      if (k == name) return true;
    }
    return false;
  }
  std::string Query(std::string_view name) const {
    for (const auto& [k, v] : query) {
      if (k == name) return v;
    }
    return {};
  }
  // First header value, name compared ignoring case; "" when absent.
  std::string Header(std::string_view name) const {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < k.size() && same; ++i) same = lower(k[i]) == lower(name[i]);
      if (same) return v;
    }
    return {};
  }
};

struct ApiResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
};

using ApiHandler = std::function<ApiResponse(const ApiRequest&)>;

}  // namespace tansel::api

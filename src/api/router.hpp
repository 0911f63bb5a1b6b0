#pragma once
// Route table of the management server: exact (method, path) routes, plus
// prefix routes for static files. Filled during start-up, read-only afterwards.
#include <string>
#include <string_view>
#include <vector>

#include "api/http_types.hpp"

namespace tansel::api {

class Router {
 public:
  void Add(std::string method, std::string path, ApiHandler handler);
  // Serves every path that begins with `prefix` (for example "/static/").
  void AddPrefix(std::string method, std::string prefix, ApiHandler handler);
  // The handler for the request, or nullptr (answered "404 page not found").
  const ApiHandler* Find(std::string_view method, std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    ApiHandler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace tansel::api

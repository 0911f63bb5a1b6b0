/*
 * Keeps routes in registration order and answers each lookup by a linear scan.
 */
#include "api/router.hpp"

namespace tansel::api {

void Router::Add(std::string method, std::string path, ApiHandler handler) {
  routes_.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void Router::AddPrefix(std::string method, std::string prefix, ApiHandler handler) {
  routes_.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

const ApiHandler* Router::Find(std::string_view method, std::string_view path) const {
  for (const auto& r : routes_) {
    if (r.method != method) continue;
    // The first matching route wins. Method and path compare exactly and case-sensitively, and a
    // prefix route takes any path that begins with its prefix, including the prefix itself.
    if (r.prefix ? path.starts_with(r.path) : path == r.path) return &r.handler;
  }
  return nullptr;
}

}  // namespace tansel::api

#pragma once
// Page routes, templates from ./views and static files from ./views/static.
#include <map>
#include <string>
#include <string_view>

#include "api/http_types.hpp"
#include "api/router.hpp"
#include "web/template.hpp"

namespace tansel::web {

// The page templates by file name (index.html, monitoring.html, ...),
// parsed once at start.
class Renderer {
 public:
  void Add(const std::string& name, Template t) { templates_.insert_or_assign(name, std::move(t)); }
  // 200 with the rendered page; an error status when the template is missing
  // or fails to render.
  api::ApiResponse Html(const std::string& name) const;

 private:
  std::map<std::string, Template> templates_;
};

// Parses every "*.html" directly in `templatesDir`, each with its own function
// map. A file that does not parse is reported on the console and left out.
Renderer LoadTemplates(const std::string& templatesDir);

// Serves the file below `staticDir` that `relative` names; 404 for anything
// missing, not a regular file, or outside the folder.
api::ApiResponse StaticFile(const std::string& staticDir, const std::string& relative);

// The Content-Security-Policy of every page and static answer: only the
// server's own files, and connections to itself and to the live monitor on
// the host named by the request's Host header ("" counts as 127.0.0.1).
std::string ContentSecurityPolicy(std::string_view host_header);

// Loads the templates from `viewsDir` and registers the page routes and
// /static (files from `viewsDir`/static).
void RegisterPageRoutesFrom(api::Router& router, const std::string& viewsDir);

// Loads the templates and registers the page routes and /static.
void RegisterPageRoutes(api::Router& router);

}  // namespace tansel::web

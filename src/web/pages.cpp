/*
 * Serves the web UI. The page templates in a folder are parsed once into a Renderer, which the
 * route handlers share through a shared_ptr and render again on each request. Files under the
 * static subfolder are served only after their path has been checked segment by segment and after
 * link resolution. Every answer from these routes carries a Content-Security-Policy built from the
 * request's Host header. A template that fails to load is reported on the console at start and
 * then turns into a 500 when its page is asked for.
 */
#include "web/pages.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "api/middleware.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "usage/monitor.hpp"
#include "util/text.hpp"

namespace tansel::web {
namespace {

namespace fs = std::filesystem;

api::ApiResponse TextAnswer(int status, std::string body) {
  api::ApiResponse res;
  res.status = status;
  res.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  res.body = std::move(body);
  return res;
}

// The extension is lowercased before lookup, so "LOGO.PNG" gets image/png. An unknown or missing
// extension falls back to application/octet-stream.
std::string ContentType(const fs::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
  };
  const std::string ext = util::AsciiLower(file.extension().string());
  const auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

bool ReadFile(const fs::path& path, std::string& out) {
  // The path is handed to the platform reader as its UTF-8 bytes, not in its native string form.
  const std::u8string utf8 = path.u8string();
  return platform::ReadWholeFile(std::string(utf8.begin(), utf8.end()), out).ok();
}

}  // namespace

std::string ContentSecurityPolicy(std::string_view host_header) {
  // The page may talk to its own server and to the live monitor on the same
  // host; nothing inline runs, so markup that reaches the page as text can
  // never become script.
  std::string host(host_header);
  // Worked examples: "[::1]:8080" gives "[::1]", and "example.org:3000" gives "example.org". A '['
  // with no ']' makes find return npos, and npos + 1 wraps to 0, so the host comes out empty and
  // falls back to 127.0.0.1.
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);  // [v6]:port keeps its brackets
  } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  if (host.empty()) host = "127.0.0.1";
  // The monitor port is fixed, whatever port the page itself was reached on.
  return "default-src 'self'; connect-src 'self' ws://" + host + ":" + std::to_string(usage::kMonitorPort);
}

api::ApiResponse Renderer::Html(const std::string& name) const {
  const auto it = templates_.find(name);
  if (it == templates_.end()) {
    // An unknown name, including a page whose file failed to load, gives a 500 here rather than a
    // 404.
    platform::ConsoleLine("html/template: \"" + name + "\" is undefined");
    return TextAnswer(500, "500 template " + name + " is missing");
  }
  std::string body, error;
  // The body that Execute may have partly filled is dropped on failure, and only the error text is
  // logged.
  if (!it->second.Execute(body, error)) {
    platform::ConsoleLine("template " + name + ": " + error);
    return TextAnswer(500, "500 template " + name + " failed");
  }
  api::ApiResponse res;
  res.status = 200;
  res.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  res.body = std::move(body);
  return res;
}

Renderer LoadTemplates(const std::string& templatesDir) {
  Renderer r;
  std::vector<fs::path> pages;
  std::error_code ec;
  // An error opening or stepping through the directory ends the scan without a message. A missing
  // folder therefore gives an empty Renderer, and every page route answers 500.
  for (fs::directory_iterator it(templatesDir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".html" && it->is_regular_file(ec)) pages.push_back(p);
  }
  // In name order, as a file-name pattern lists them.
  std::sort(pages.begin(), pages.end());
  for (const auto& p : pages) {
    std::string text, error;
    if (!ReadFile(p, text)) {
      platform::ConsoleLine("template " + p.filename().string() + ": cannot be read");
      continue;
    }
    // Each template is parsed with a fresh MapFuncs() map, which Parse then extends with the
    // language's own functions.
    auto t = Template::Parse(text, MapFuncs(), error);
    if (!t) {
      platform::ConsoleLine("template " + p.filename().string() + ": " + error);
      continue;
    }
    // Templates are keyed by bare file name, such as "index.html", which is the name Html is
    // called with.
    r.Add(p.filename().string(), std::move(*t));
  }
  return r;
}

api::ApiResponse StaticFile(const std::string& staticDir, const std::string& relative) {
  // Only plain names below the folder: no "..", no empty or "." segments
  // that could climb out once joined.
  if (relative.empty() || relative.find('\0') != std::string::npos || relative.find('\\') != std::string::npos)
    return api::NotFound();
  size_t pos = 0;
  // Walks the segments between '/' characters. "css/a.css" passes, while "a//b", "/a", "a/" and
  // "./a" each contain an empty or "." segment and get a 404.
  while (pos <= relative.size()) {
    const size_t slash = relative.find('/', pos);
    const std::string seg = relative.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (seg.empty() || seg == "." || seg == "..") return api::NotFound();
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  std::error_code ec;
  const fs::path root = fs::canonical(staticDir, ec);
  if (ec) return api::NotFound();
  // canonical resolves links and fails when the file does not exist, so a missing file becomes a
  // 404 here.
  const fs::path file = fs::canonical(root / relative, ec);
  if (ec) return api::NotFound();
  // A link inside the folder must not lead out of it either.
  const auto rel = file.lexically_relative(root);
  // After link resolution, a path that leads back up out of the root starts with "..", and an
  // empty result means no path within the root.
  if (rel.empty() || *rel.begin() == "..") return api::NotFound();
  if (!fs::is_regular_file(file, ec)) return api::NotFound();
  api::ApiResponse res;
  // A file that exists but cannot be read is also answered with 404.
  if (!ReadFile(file, res.body)) return api::NotFound();
  res.status = 200;
  res.headers.emplace_back("Content-Type", ContentType(file));
  return res;
}

void RegisterPageRoutesFrom(api::Router& router, const std::string& viewsDir) {
  // Templates are read only once, when the routes are registered; later edits to the files are not
  // picked up by these handlers.
  auto renderer = std::make_shared<const Renderer>(LoadTemplates(viewsDir));
  // Every page and static answer carries the policy for the host it was asked by.
  const auto with_policy = [](const api::ApiRequest& req, api::ApiResponse res) {
    res.headers.emplace_back("Content-Security-Policy", ContentSecurityPolicy(req.Header("Host")));
    return res;
  };
  const api::ApiHandler index = [renderer, with_policy](const api::ApiRequest& req) {
    return with_policy(req, renderer->Html("index.html"));
  };
  // All of these UI paths render the same index.html.
  for (const char* path : {"/", "/index", "/Login/Login", "/Dashboard/ProxyServer", "/Dashboard/Use",
                           "/Dashboard/GeneralSetting", "/Dashboard/Configs", "/Dashboard/Setting", "/Dashboard/Log",
                           "/Dashboard/Rules", "/Dashboard/Browser", "/Dashboard/General"}) {
    router.Add("GET", path, index);
  }
  router.Add("GET", "/ws", [renderer, with_policy](const api::ApiRequest& req) {
    return with_policy(req, renderer->Html("monitoring.html"));
  });
  const std::string staticDir = (fs::path(viewsDir) / "static").string();
  router.AddPrefix("GET", "/static/", [staticDir, with_policy](const api::ApiRequest& req) {
    // The request path after "/static/" is the name below the folder, so "/static/css/a.css" asks
    // for "css/a.css".
    return with_policy(req, StaticFile(staticDir, req.path.substr(std::string_view("/static/").size())));
  });
}

// "./views" is resolved against the process's current working directory.
void RegisterPageRoutes(api::Router& router) { RegisterPageRoutesFrom(router, "./views"); }

}  // namespace tansel::web

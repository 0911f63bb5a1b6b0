/*
 * Drives the router built by RegisterPageRoutesFrom over a throwaway views folder. Template pages
 * render to HTML, and a missing or failing template answers 500 without affecting other routes.
 * /static/ serves files only from inside views/static. SetUp builds fixed files plus one symlink
 * leaving the folder and one staying inside it, and TearDown deletes the whole root. Get looks up
 * the handler and calls it directly with a bare GET request.
 */
#include "web/pages.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tansel::web {
namespace {

namespace fs = std::filesystem;

class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so pattern must be a writable array; root_ copies the
    // path before pattern goes out of scope.
    char pattern[] = "/tmp/tansel-views-XXXXXX";
    root_ = ::mkdtemp(pattern);
    views_ = root_ / "views";
    fs::create_directories(views_ / "static" / "sub");
    // The quoted string shows that output is HTML-escaped, and add shows the template functions
    // are registered.
    Write(views_ / "index.html", "<p>{{\"<index>\"}} {{add 1 2}}</p>");
    Write(views_ / "monitoring.html", "monitor {{upper \"ws\"}}");
    // No route uses broken.html, and registration must still succeed with it present.
    Write(views_ / "broken.html", "{{if}}");
    Write(views_ / "notes.txt", "not a template");
    Write(views_ / "secret.txt", "views secret");
    Write(root_ / "outside.txt", "outside secret");
    Write(views_ / "static" / "app.js", "console.log(1)");
    Write(views_ / "static" / "sub" / "a.css", "b{}");
    Write(views_ / "static" / "image.PNG", std::string("\x89PNG\0\x01", 6));
    // link.txt resolves outside views and must be refused, while inner.js resolves inside static
    // and must be served.
    fs::create_symlink(root_ / "outside.txt", views_ / "static" / "link.txt");
    fs::create_symlink(views_ / "static" / "app.js", views_ / "static" / "inner.js");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }

  api::ApiResponse Get(const api::Router& router, const std::string& path) {
    const api::ApiHandler* h = router.Find("GET", path);
    if (!h) {
      // An unrouted path is reported as 404, so cases can compare status alone whether or not a
      // route exists.
      api::ApiResponse none;
      none.status = 404;
      return none;
    }
    api::ApiRequest req;
    req.method = "GET";
    req.path = path;
    req.target = path;
    return (*h)(req);
  }

  static std::string ContentType(const api::ApiResponse& res) {
    for (const auto& [k, v] : res.headers) {
      if (k == "Content-Type") return v;
    }
    return {};
  }

  fs::path root_;
  fs::path views_;
};

TEST_F(Pages, PageRoutesRenderTheirTemplates) {
  api::Router router;
  RegisterPageRoutesFrom(router, views_.string());
  // Every listed page path serves index.html, so each body is the rendered index.
  for (const char* path : {"/", "/index", "/Login/Login", "/Dashboard/ProxyServer", "/Dashboard/Use",
                           "/Dashboard/GeneralSetting", "/Dashboard/Configs", "/Dashboard/Setting", "/Dashboard/Log",
                           "/Dashboard/Rules", "/Dashboard/Browser", "/Dashboard/General"}) {
    const auto res = Get(router, path);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.body, "<p>&lt;index&gt; 3</p>") << path;
    EXPECT_EQ(ContentType(res), "text/html; charset=utf-8");
  }
  const auto ws = Get(router, "/ws");
  EXPECT_EQ(ws.status, 200);
  EXPECT_EQ(ws.body, "monitor WS");
  // Only GET is routed, and a Dashboard path outside the list finds no handler.
  EXPECT_EQ(router.Find("POST", "/"), nullptr);
  EXPECT_EQ(router.Find("GET", "/Dashboard/Other"), nullptr);
}

TEST_F(Pages, MissingOrBrokenTemplateAnswersAnErrorAndServingGoesOn) {
  fs::remove(views_ / "monitoring.html");
  api::Router router;
  RegisterPageRoutesFrom(router, views_.string());
  EXPECT_EQ(Get(router, "/ws").status, 500);
  EXPECT_EQ(Get(router, "/").status, 200);

  Write(views_ / "index.html", "{{add \"x\" 1}}");  // parses, fails when rendered
  api::Router second;
  RegisterPageRoutesFrom(second, views_.string());
  // The template parses, but add fails on a string when rendered, so the 500 comes from execution.
  EXPECT_EQ(Get(second, "/").status, 500);

  api::Router none;
  // With no views folder at all, pages answer 500 while static files answer 404.
  RegisterPageRoutesFrom(none, (root_ / "no-such-folder").string());
  EXPECT_EQ(Get(none, "/").status, 500);
  EXPECT_EQ(Get(none, "/static/app.js").status, 404);
}

TEST_F(Pages, StaticFilesStayInsideTheirFolder) {
  api::Router router;
  RegisterPageRoutesFrom(router, views_.string());
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* type;
  };
  for (const Case& c : {
           // Any dot-dot segment is refused, even sub/../app.js, which resolves back inside
           // static. Backslashes count as separators too, and a doubled slash cannot reach an
           // absolute path.
           Case{"/static/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
           Case{"/static/sub/a.css", 200, "b{}", "text/css; charset=utf-8"},
           Case{"/static/inner.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
           Case{"/static/missing.js", 404, nullptr, nullptr},
           Case{"/static/sub", 404, nullptr, nullptr},
           Case{"/static/", 404, nullptr, nullptr},
           Case{"/static/../secret.txt", 404, nullptr, nullptr},
           Case{"/static/sub/../../secret.txt", 404, nullptr, nullptr},
           Case{"/static/sub/../app.js", 404, nullptr, nullptr},
           Case{"/static//etc/passwd", 404, nullptr, nullptr},
           Case{"/static/link.txt", 404, nullptr, nullptr},
           Case{"/static/sub\\..\\..\\secret.txt", 404, nullptr, nullptr},
       }) {
    const auto res = Get(router, c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(res.body, c.body) << c.path;
      EXPECT_EQ(ContentType(res), c.type) << c.path;
    } else {
      // For refused paths only the absence of "secret" is checked, so no file outside static leaks
      // into an error body.
      EXPECT_EQ(res.body.find("secret"), std::string::npos) << c.path;
    }
  }
  const auto png = Get(router, "/static/image.PNG");
  // The body holds a NUL, so the expected string is built with an explicit length of 6; the
  // upper-case extension still maps to image/png.
  EXPECT_EQ(png.body, std::string("\x89PNG\0\x01", 6));
  EXPECT_EQ(ContentType(png), "image/png");

  // Read at each request: a file changed while serving is served new.
  Write(views_ / "static" / "app.js", "changed");
  EXPECT_EQ(Get(router, "/static/app.js").body, "changed");
}

TEST_F(Pages, PagesAndStaticFilesCarryThePolicyForTheAskedHost) {
  api::Router router;
  RegisterPageRoutesFrom(router, views_.string());
  for (const char* path : {"/", "/Dashboard/Log", "/ws", "/static/app.js", "/static/missing.js"}) {
    api::ApiRequest req;
    req.method = "GET";
    req.path = path;
    req.headers = {{"host", "192.168.1.20:9966"}};
    // Find is dereferenced without a check because each listed path is routed, including
    // /static/missing.js, whose 404 still carries the header.
    const auto res = (*router.Find("GET", path))(req);
    std::string policy;
    for (const auto& [k, v] : res.headers) {
      if (k == "Content-Security-Policy") policy = v;
    }
    // The ws source keeps the asked host name but replaces the asked port with 1122.
    EXPECT_EQ(policy, "default-src 'self'; connect-src 'self' ws://192.168.1.20:1122") << path;
  }
  struct Case {
    const char* host;
    const char* ws;
  };
  for (const Case& c : {Case{"127.0.0.1:9966", "ws://127.0.0.1:1122"}, Case{"localhost", "ws://localhost:1122"},
                        Case{"[::1]:9966", "ws://[::1]:1122"}, Case{"[fe80::1]", "ws://[fe80::1]:1122"},
                        Case{"", "ws://127.0.0.1:1122"}}) {
    // IPv6 literals keep their brackets, a host without a port gains :1122, and an empty host
    // falls back to 127.0.0.1.
    EXPECT_EQ(ContentSecurityPolicy(c.host), std::string("default-src 'self'; connect-src 'self' ") + c.ws) << c.host;
  }
}

TEST(ShippedViews, PlaceholdersRender) {
  api::Router router;
  RegisterPageRoutes(router);  // ./views of the source tree
  // Handlers are called with an empty request, with no host or path, and must still render.
  EXPECT_EQ(router.Find("GET", "/")->operator()({}).status, 200);
  EXPECT_EQ(router.Find("GET", "/ws")->operator()({}).status, 200);
}

}  // namespace
}  // namespace tansel::web

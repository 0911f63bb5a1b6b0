// The application page itself: every page route serves it, under the
// policy; navigation, language and the icon.
export default [
  {
    name: "every page route serves the application under the policy",
    async run({ page, base, assert }) {
      for (const path of ["/", "/index", "/Dashboard/ProxyServer", "/Dashboard/Rules", "/Dashboard/Log", "/Dashboard/Browser", "/Dashboard/Setting", "/Login/Login"]) {
        const res = await page.goto(base + path);
        assert.equal(res.status(), 200, path);
        assert.match(res.headers()["content-security-policy"], /^default-src 'self'; connect-src 'self' ws:\/\/127\.0\.0\.1:1122$/);
        await page.locator("header nav").waitFor();
      }
      const icon = await page.locator('link[rel="icon"]').getAttribute("href");
      const res = await page.request.get(base + icon);
      assert.equal(res.headers()["content-type"], "image/svg+xml");
      assert.ok(res.headers()["content-security-policy"]);
    },
  },
  {
    name: "navigation reaches each screen",
    async run({ page, base, assert, shot }) {
      await page.goto(base + "/");
      for (const [label, path] of [["Rules", "/Dashboard/Rules"], ["Log", "/Dashboard/Log"], ["Statistics", "/Dashboard/Log?view=stats"], ["Browser", "/Dashboard/Browser"], ["Settings", "/Dashboard/Setting"], ["Ports", "/"]]) {
        await page.getByRole("link", { name: label, exact: true }).click();
        await page.waitForURL(base + path);
        assert.equal(await page.locator('nav a[aria-current="page"]').textContent(), label);
      }
      await shot("ports");
    },
  },
];

// The application page itself: every page route serves it, under the
// policy; navigation, language and the icon; the catalogues.
import { readdirSync, readFileSync } from "node:fs";

const i18n = new URL("../../views/static/i18n/", import.meta.url);

export default [
  {
    name: "every page route serves the application under the policy",
    async run({ page, base, assert }) {
      for (const path of ["/", "/index", "/Dashboard/ProxyServer", "/Dashboard/Rules", "/Dashboard/Log", "/Dashboard/Browser", "/Dashboard/Setting", "/Login/Login"]) {
        const res = await page.goto(base + path);
        assert.equal(res.status(), 200, path);
        assert.match(res.headers()["content-security-policy"], /^default-src 'self'; connect-src 'self' ws:\/\/127\.0\.0\.1:1122$/);
        await page.locator("header nav").waitFor();
        // Leaving a page that still loads would cancel its requests.
        await page.waitForLoadState("networkidle");
      }
      // The second-screen monitor page too.
      const ws = await page.goto(base + "/ws");
      assert.equal(ws.status(), 200);
      assert.ok(ws.headers()["content-security-policy"]);
      await page.waitForLoadState("networkidle");
      await page.goto(base + "/");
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
  {
    name: "every catalogue has the English keys, and only those",
    async run({ assert }) {
      const en = JSON.parse(readFileSync(new URL("en.json", i18n), "utf8"));
      const files = readdirSync(i18n).filter((f) => f.endsWith(".json")).sort();
      assert.deepEqual(files, ["en.json", "es.json", "fr.json", "vi.json", "zh-tw.json"]);
      for (const f of files) {
        const cat = JSON.parse(readFileSync(new URL(f, i18n), "utf8"));
        assert.deepEqual(Object.keys(cat).sort(), Object.keys(en).sort(), f);
        for (const [k, v] of Object.entries(cat)) {
          assert.ok(typeof v === "string" && v !== "", `${f} ${k} is empty`);
          // The same placeholders as the English text.
          const names = (s) => (s.match(/\{\w+\}/g) || []).sort();
          assert.deepEqual(names(v), names(en[k]), `${f} ${k}`);
        }
      }
    },
  },
  {
    name: "keyboard: slash focuses the filter, n adds a port, Esc closes",
    async run({ page, base, assert }) {
      await page.goto(base + "/");
      await page.locator("[data-filter]").waitFor();
      await page.keyboard.press("/");
      assert.equal(await page.evaluate(() => document.activeElement.hasAttribute("data-filter")), true);
      await page.locator("[data-filter]").blur();
      await page.keyboard.press("n");
      await page.getByRole("dialog", { name: "Add port" }).waitFor();
      await page.keyboard.press("Escape");
      assert.equal(await page.getByRole("dialog").count(), 0);
    },
  },
  {
    name: "the language follows the browser until the user picks one",
    locale: "zh-TW",
    async run({ page, base, assert }) {
      await page.goto(base + "/");
      await page.getByRole("link", { name: "規則" }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-Hant-TW");
      // The column titles come from the server in the same language.
      await page.locator("th", { hasText: "內部名稱" }).waitFor();
      await page.getByLabel("語言").selectOption("es");
      await page.getByRole("link", { name: "Reglas" }).waitFor();
      await page.waitForLoadState("networkidle");
      await page.reload();
      await page.getByRole("link", { name: "Reglas" }).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem("tansel.lang")), "es");
    },
  },
];

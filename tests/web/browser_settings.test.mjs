// The Browser screen (per-port launch settings, launch), Settings and
// exports, and the account switch with its refusal.
import { readFileSync } from "node:fs";

export default [
  {
    name: "browser settings saved per port and browser, then launched",
    async run({ page, base, assert, addPort, deleteAllPorts, api, shot }) {
      await deleteAllPorts();
      const p = await addPort({ name: "surf" });
      await page.goto(`${base}/Dashboard/Browser?port=${p}`);
      const form = page.getByRole("region", { name: `Chrome on port ${p}` });
      await form.getByLabel("Program path").fill("/bin/true");
      await form.getByLabel("Proxy scheme").selectOption("socks5");
      await form.getByLabel("Language", { exact: true }).selectOption("fr-FR");
      await form.getByLabel("User agent", { exact: true }).selectOption({ label: "Edge 120 on Windows 10" });
      await form.getByLabel("Incognito window").check();
      await form.getByRole("button", { name: "Save" }).click();
      await page.getByRole("status").filter({ hasText: `Browser settings of port ${p} saved` }).waitFor();
      const chrome = (await api("/api/info/chrome", { port: p, browser: "chrome" })).data;
      assert.equal(chrome.browser_address, "/bin/true");
      assert.equal(chrome.mode, "socks5");
      assert.equal(chrome.language, "fr-FR");
      assert.match(chrome.header, /Edg\/120/);
      assert.equal(chrome.incognito, 1);
      // Edge keeps its own settings.
      assert.equal((await api("/api/info/chrome", { port: p, browser: "edge" })).data.browser_address, "");
      await shot("chrome");

      await form.getByRole("button", { name: "Launch Chrome" }).click();
      await page.getByRole("status").filter({ hasText: `Chrome started on port ${p}` }).waitFor();
      assert.equal((await api("/api/config_detail", { port: p })).data.chrome_open_status, 1);

      await page.getByLabel("Edge").check();
      const edge = page.getByRole("region", { name: `Edge on port ${p}` });
      await edge.getByRole("button", { name: "Launch Edge" }).click();
      await edge.getByRole("alert").filter({ hasText: "Port Not Config" }).waitFor();
    },
  },
  {
    name: "settings: lists form, configuration view and downloads",
    async run({ page, base, assert, addPort, deleteAllPorts, shot }) {
      await deleteAllPorts();
      const p = await addPort({ name: "exported", password: "s3cret" });
      await page.goto(`${base}/Dashboard/Configs?port=${p}`);
      await page.getByRole("heading", { name: `Access lists of port ${p}` }).waitFor();
      const view = page.locator("pre.config-view");
      await view.waitFor();
      assert.doesNotMatch(await view.textContent(), /s3cret/);
      await page.getByRole("button", { name: "Show passwords" }).click();
      await page.getByRole("button", { name: "Hide passwords" }).waitFor();
      assert.match(await view.textContent(), /s3cret/);
      await shot("config");

      const [csv] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Download port list" }).click()]);
      assert.equal(csv.suggestedFilename(), "ProxyList.csv");
      const text = readFileSync(await csv.path(), "utf8");
      assert.match(text, new RegExp(`exported,user,s3cret,127.0.0.1:1080,${p},`));
      const [json] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Download configuration" }).click()]);
      assert.equal(json.suggestedFilename(), "proxy_data.json");
      assert.ok(JSON.parse(readFileSync(await json.path(), "utf8")).default);
    },
  },
  {
    name: "account switch, and the refusal of an unsafe name",
    async run({ page, base, assert, addPort, deleteAllPorts, api, shot }) {
      await deleteAllPorts();
      await addPort({ name: "first-account-port" });
      await page.goto(base + "/Login/Login");
      const input = page.getByLabel("Switch to account");
      await input.fill("../escape");
      await page.getByRole("button", { name: "Switch", exact: true }).click();
      await page.getByRole("alert").filter({ hasText: "The server refused the switch: Invalid account name" }).waitFor();
      await shot("refused");

      await input.fill("alice");
      await page.getByRole("button", { name: "Switch", exact: true }).click();
      await page.getByRole("status").filter({ hasText: "Switched to alice: 0 ports" }).waitFor();
      await page.locator("[data-current-account]", { hasText: "alice" }).waitFor();
      await page.locator(".account-picker", { hasText: "alice" }).waitFor();
      assert.equal((await api("/api/config")).data.default.account_id, "alice");
      // Alice's ports are her own; the earlier account's port waits in its file.
      await page.getByRole("link", { name: "Ports" }).click();
      await page.getByText("No ports yet").waitFor();
      await addPort({ name: "alice-port" });

      await page.getByRole("link", { name: "alice" }).click();
      await input.fill("bob");
      await page.getByRole("button", { name: "Switch", exact: true }).click();
      await page.getByRole("status").filter({ hasText: "Switched to bob" }).waitFor();
      // The account used before is one click away.
      await page.getByRole("group", { name: "Used before" }).getByRole("button", { name: "alice" }).click();
      await page.getByRole("status").filter({ hasText: "Switched to alice: 1 ports" }).waitFor();
    },
  },
];

// The usage log, statistics, port test and the live page: real requests
// through a port seen in the list and live, their detail, filters, downloads,
// clearing, and a log of 100,000 entries in the virtual list.
import { appendFileSync, readFileSync } from "node:fs";

const rows = (page) => page.locator(".log-row");

async function freshPort({ api, addPort, deleteAllPorts }) {
  await deleteAllPorts();
  const port = await addPort();
  await api("/api/log/clear");
  return port;
}

export default [
  {
    name: "a request seen live, its detail, filter, download and clear",
    async run({ page, base, assert, curl, waitFor, api, addPort, deleteAllPorts, shot }) {
      const port = await freshPort({ api, addPort, deleteAllPorts });
      await page.goto(base + "/Dashboard/Log");
      await page.getByText("No entries").waitFor();
      await page.getByRole("button", { name: "Live", exact: true }).click();
      await page.getByText("live", { exact: true }).waitFor();
      const res = await curl("-x", `http://127.0.0.1:${port}`, "http://127.0.0.1:8080/seen-live?x=1");
      assert.match(res.stdout, /GET \/seen-live/);
      const live = rows(page).filter({ hasText: "/seen-live" });
      await live.waitFor();
      assert.match(await live.textContent(), /200/);

      // The detail, tab by tab; arrow keys keep the detail with the selection.
      await live.click();
      const tabs = page.getByRole("tablist");
      await page.getByRole("tabpanel").getByText("Request Method").waitFor();
      await tabs.getByRole("tab", { name: "Request" }).click();
      await page.getByRole("tabpanel").getByText("User-Agent").waitFor();
      await tabs.getByRole("tab", { name: "Response" }).click();
      await page.getByRole("tabpanel").getByText("Content-Type").waitFor();
      await tabs.getByRole("tab", { name: "Body" }).click();
      await page.getByRole("tabpanel").getByText("target-a", { exact: false }).waitFor();
      await shot("inspector");

      // New rows wait behind the marker while a row is selected.
      await curl("-x", `http://127.0.0.1:${port}`, "http://127.0.0.1:8080/while-reading");
      await page.getByRole("button", { name: "1 new" }).click();
      await rows(page).filter({ hasText: "/while-reading" }).waitFor();

      // Back to the server's list: its filter.
      await page.getByRole("button", { name: "Live", exact: true }).click();
      await waitFor(async () => (await rows(page).count()) === 2, 5000, "two rows listed");
      await page.getByLabel("Filter").fill("seen-live");
      await waitFor(async () => (await rows(page).count()) === 1, 5000, "one row after the filter");
      await page.getByText("1 entries").waitFor();

      const [download] = await Promise.all([
        page.waitForEvent("download"),
        page.getByRole("button", { name: "Download", exact: true }).click(),
      ]);
      assert.equal(download.suggestedFilename(), "use_log.json");
      const saved = JSON.parse(readFileSync(await download.path(), "utf8"));
      assert.equal(saved.length, 1);
      assert.match(saved[0].url, /seen-live/);

      await page.getByRole("button", { name: "Clear log" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Clear log" }).click();
      await page.getByText("No entries").waitFor();
      assert.equal((await api("/api/log/list", { port: "all" })).data, null);
    },
  },
  {
    name: "the live page for a second screen",
    async run({ page, base, curl, api, addPort, deleteAllPorts, shot }) {
      const port = await freshPort({ api, addPort, deleteAllPorts });
      await page.goto(base + "/ws");
      await page.getByText("live", { exact: true }).waitFor();
      await curl("-x", `http://127.0.0.1:${port}`, "http://127.0.0.1:8080/second-screen");
      await page.locator("td", { hasText: "/second-screen" }).waitFor();
      await shot("live");
    },
  },
  {
    name: "statistics tables",
    async run({ page, base, assert, curl, api, addPort, deleteAllPorts, shot }) {
      const port = await freshPort({ api, addPort, deleteAllPorts });
      for (const p of ["/a", "/b", "/c"]) await curl("-x", `http://127.0.0.1:${port}`, "http://127.0.0.1:8080" + p);
      await curl("--socks5-hostname", `127.0.0.1:${port}`, "http://127.0.0.1:8080/d");
      await page.goto(base + "/");
      await page.getByRole("link", { name: "Statistics" }).click();
      await page.getByText("4 requests in the log").waitFor();
      const protocols = page.locator(".stats-card").first();
      await protocols.locator("td", { hasText: /^http$/ }).waitFor();
      // Most requests first; the header sorts the other way round.
      assert.match(await protocols.locator("tbody tr").first().textContent(), /^http3/);
      await protocols.getByRole("button", { name: /Requests/ }).click();
      assert.match(await protocols.locator("tbody tr").first().textContent(), /^socks51/);
      await shot("stats");
    },
  },
  {
    name: "port test answers in the inspector",
    async run({ page, base, addPort, deleteAllPorts, api, shot }) {
      const port = await freshPort({ api, addPort, deleteAllPorts });
      await page.goto(base + "/");
      await page.locator(`tr[data-port="${port}"]`).getByRole("button", { name: "Test", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: `Test port ${port}` });
      await dialog.getByLabel("URL").fill("http://127.0.0.1:8080/ads/banner");
      await dialog.getByLabel("Rule (optional)").fill("ads");
      await dialog.getByRole("button", { name: "Test", exact: true }).click();
      await dialog.getByRole("tabpanel").getByText("502").waitFor();
      await dialog.getByRole("tab", { name: "Body" }).click();
      await dialog.getByRole("tabpanel").getByText("Rules match").waitFor();
      await shot("port-test");
      // A refusal of the server shows next to the form.
      await dialog.getByLabel("URL").fill("");
      await dialog.getByRole("button", { name: "Test", exact: true }).click();
      await dialog.getByRole("alert").getByText("Url Empty").waitFor();
    },
  },
  {
    name: "100,000 entries in the virtual list",
    async run({ page, base, assert, waitFor, api, addPort, deleteAllPorts, shot }) {
      await freshPort({ api, addPort, deleteAllPorts });
      const file = process.env.TANSEL_WEB_USELOG;
      assert.ok(file, "TANSEL_WEB_USELOG names the program's use.log");
      const lines = [];
      for (let i = 0; i < 100000; i++) {
        const code = i % 10 === 0 ? -1 : 200;
        lines.push(JSON.stringify({ uuid: `u${i}`, code, url: `http://h${i % 50}.example/p/${i}`, host: `h${i % 50}.example:80`,
          port: 10000 + (i % 61), status: code === 200 ? "200" : "", time: "3 ms", peer_proxy: "-", use_protocol: "http",
          troubleshooting: code === 200 ? "-" : "upstream refused", use_time: "2026-12-15 10:00:00 UTC", bandwidth: "10 B",
          flows: 10, result: "", create_at: 1765792800 + i }));
      }
      appendFileSync(file, lines.join("\n") + "\n");
      const started = Date.now();
      await page.goto(base + "/Dashboard/Log");
      await page.getByText("100000 entries").waitFor({ timeout: 30000 });
      const shown = Date.now() - started;
      assert.ok((await rows(page).count()) < 100, "only the rows in view are in the page");
      // The newest first; the failure's reason is in its row.
      assert.match(await rows(page).first().textContent(), /p\/99999/);
      assert.match(await rows(page).filter({ hasText: "p/99990" }).textContent(), /upstream refused/);
      await page.locator(".virtual-list").evaluate((el) => (el.scrollTop = el.scrollHeight));
      await rows(page).filter({ hasText: "/p/0" }).waitFor();
      assert.ok((await rows(page).count()) < 100);
      await rows(page).filter({ hasText: "/p/0" }).click();
      await page.keyboard.press("ArrowUp");
      await page.locator(".log-row.selected", { hasText: "p/1" }).waitFor();
      await shot("large-log");
      console.log(`     100,000 entries listed and drawn in ${shown} ms`);
      await api("/api/log/clear");
    },
  },
];

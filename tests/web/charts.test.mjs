// Charts over time: the statistics screen's charts from a seeded log, the
// bucket and key switches, the grid's last-hour sparklines, and the HAR
// download of the log screen; the stacking and windowing behind them as tables.
import { appendFileSync, readFileSync } from "node:fs";
import { lastSlots, stack, stepData } from "../../views/static/lib/series.js";

// One use.log line as the program writes it.
function entry(i, { port, at, code = 200, host = "a.example:443", flows = 100 }) {
  return JSON.stringify({
    uuid: `chart-${i}`, code, url: `https://${host}/`, host, port, status: code === 200 ? "200" : "", time: "3 ms",
    peer_proxy: "-", use_protocol: "https", troubleshooting: code === 200 ? "-" : "upstream refused",
    use_time: "2026-12-15 10:00:00 UTC", bandwidth: `${flows} B`, flows, result: "", create_at: at,
  });
}

function seed(assert, entries) {
  const file = process.env.TANSEL_WEB_USELOG;
  assert.ok(file, "TANSEL_WEB_USELOG names the program's use.log");
  appendFileSync(file, entries.map((e, i) => entry(i, e)).join("\n") + "\n");
}

// The legend's first row names the time axis; the keys follow.
const legendKeys = async (chart) => (await chart.locator(".u-legend .u-series .u-label").allTextContents()).slice(1);

export default [
  {
    name: "stacking, steps and the last-hour window",
    async run({ assert }) {
      const answer = { bucket: 60, start: 600, series: [{ key: "a", requests: [1, 0, 2] }, { key: "b", requests: [3, 1, 0] }] };
      const { xs, raw } = stepData(answer, "requests");
      assert.deepEqual(xs, [600, 660, 720, 780], "one more point: the end of the last bucket");
      assert.deepEqual(raw, [[1, 0, 2, 2], [3, 1, 0, 0]]);
      const cases = [
        { shown: [true, true], data: [[1, 0, 2, 2], [4, 1, 2, 2]], bands: [{ series: [2, 1] }] },
        // A hidden key lies flat on what is under it and bands skip it.
        { shown: [false, true], data: [[0, 0, 0, 0], [3, 1, 0, 0]], bands: [] },
        { shown: [true, false], data: [[1, 0, 2, 2], [1, 0, 2, 2]], bands: [] },
      ];
      for (const c of cases) assert.deepEqual(stack(raw, c.shown), { data: c.data, bands: c.bands }, JSON.stringify(c.shown));
      assert.deepEqual(stack([[1], [2], [3]], [true, false, true]).bands, [{ series: [3, 1] }]);

      // now = 7199 is in bucket 119: the window is buckets 60..119.
      const windows = [
        { name: "inside", start: 4200, requests: [2, 0, 1], total: 3, at: { 10: 2, 12: 1 } },
        { name: "older buckets dropped", start: 3540, requests: [5], total: 0, at: {} },
        { name: "ahead of the clock dropped", start: 7200, requests: [4], total: 0, at: {} },
        { name: "the current bucket is the last slot", start: 7140, requests: [7], total: 7, at: { 59: 7 } },
      ];
      for (const w of windows) {
        const got = lastSlots({ bucket: 60, start: w.start, series: [{ key: "k", requests: w.requests }] }, "k", 7199);
        const expected = new Array(60).fill(0);
        for (const [slot, n] of Object.entries(w.at)) expected[slot] = n;
        assert.deepEqual(got, { values: expected, total: w.total }, w.name);
      }
      assert.deepEqual(lastSlots({ bucket: 60, start: 0, series: [] }, "k", 7199).total, 0, "a key without a series");
    },
  },
  {
    name: "statistics charts from a seeded log, bucket and key switches",
    async run({ page, base, out, assert, api, waitFor, shot }) {
      await api("/api/log/clear");
      await page.goto(base + "/Dashboard/Log?view=stats");
      await page.getByText("The log has no entries yet").waitFor();

      const t0 = Math.floor(Date.now() / 1000) - 3 * 3600;
      const entries = [];
      for (let m = 0; m < 180; m += 3) {
        entries.push({ port: 10001, at: t0 + m * 60, flows: 2000 + 50 * m });
        if (m % 9 === 0) entries.push({ port: 10002, at: t0 + m * 60 + 5, host: "b.example:443", flows: 900 });
        if (m % 30 === 0) entries.push({ port: 10002, at: t0 + m * 60 + 7, code: -1, flows: 0 });
      }
      seed(assert, entries);
      const expected = await api("/api/log/series", { bucket: 60, by: "port" });
      assert.equal(expected.code, 0, expected.msg);
      const keys = expected.data.series.map((s) => s.key);
      assert.deepEqual(keys, ["10001", "10002"]);

      await page.getByRole("button", { name: "Refresh" }).click();
      const charts = page.locator(".chart-card");
      await waitFor(async () => (await page.locator(".chart-card canvas").count()) === 3, 10000, "three charts drawn");
      for (const title of ["Requests per 1 min", "Traffic per 1 min", "Failures per 1 min"]) {
        const chart = charts.filter({ has: page.getByRole("heading", { name: title }) });
        assert.deepEqual(await legendKeys(chart), keys, title);
      }
      // The canvas has something drawn on it, not only the background.
      const inked = await page.locator(".chart-card canvas").first().evaluate((c) => {
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
        return n;
      });
      assert.ok(inked > 1000, `drawn pixels: ${inked}`);
      // Off the chart the legend sums each key over the range; on it, the
      // exact value of the bucket under the cursor.
      const first = charts.first().locator(".u-legend .u-series").nth(1).locator(".u-value");
      const sum = expected.data.series[0].requests.reduce((a, b) => a + b, 0);
      assert.equal(await first.textContent(), String(sum));
      const box = await page.locator(".chart-card .u-over").first().boundingBox();
      await page.mouse.move(box.x + 2, box.y + box.height / 2);
      await waitFor(async () => (await first.textContent()) === "1", 5000, "value under the cursor");
      await shot("light");

      // Another bucket and the hosts: each a new query with its own legend.
      const asked = page.waitForRequest((r) => r.url().endsWith("/api/log/series") && /bucket=3600/.test(r.postData() || ""));
      await page.getByRole("button", { name: "1 h", exact: true }).click();
      await asked;
      await page.getByRole("heading", { name: "Requests per 1 h" }).waitFor();
      assert.equal(await page.getByRole("button", { name: "1 h", exact: true }).getAttribute("aria-pressed"), "true");
      await page.getByRole("button", { name: "By host", exact: true }).click();
      await waitFor(async () => (await legendKeys(charts.first())).includes("b.example:443"), 5000, "host keys in the legend");
      assert.deepEqual(await legendKeys(charts.first()), ["a.example:443", "b.example:443"]);

      // Taking a key out of the legend leaves the others drawn, then back.
      await charts.first().locator(".u-legend .u-series").nth(1).click();
      assert.match(await charts.first().locator(".u-legend .u-series").nth(1).getAttribute("class"), /u-off/);
      await charts.first().locator(".u-legend .u-series").nth(1).click();

      await page.getByRole("button", { name: "By port", exact: true }).click();
      await page.getByRole("button", { name: "5 min", exact: true }).click();
      await page.getByRole("heading", { name: "Requests per 5 min" }).waitFor();
      await page.emulateMedia({ colorScheme: "dark" });
      await page.mouse.move(0, 0); // the legend's sums, not one bucket
      await page.waitForTimeout(300);
      await shot("dark");
      await page.screenshot({ path: `${out}/readme-charts.png`, fullPage: true, clip: { x: 0, y: 0, width: 1360, height: 1000 } });
      await api("/api/log/clear");
    },
  },
  {
    name: "100,000 entries over 28 hours charted per minute",
    async run({ page, base, assert, api, waitFor }) {
      await api("/api/log/clear");
      const start = Math.floor(Date.now() / 1000) - 100000;
      const entries = [];
      for (let i = 0; i < 100000; i++) entries.push({ port: 10000 + (i % 61), at: start + i, code: i % 10 === 0 ? -1 : 200 });
      seed(assert, entries);
      const started = Date.now();
      await page.goto(base + "/Dashboard/Log?view=stats");
      await waitFor(async () => (await page.locator(".chart-card canvas").count()) === 3, 20000, "three charts drawn");
      const drawn = Date.now() - started;
      // Ten ports of their own, the other 51 summed.
      const keys = await legendKeys(page.locator(".chart-card").first());
      assert.equal(keys.length, 11);
      assert.equal(keys[10], "Other");
      const call = await page.evaluate(() =>
        Math.round(performance.getEntriesByType("resource").find((r) => r.name.endsWith("/api/log/series")).duration));
      const warmStart = Date.now();
      await api("/api/log/series", { bucket: 60 });
      const warm = Date.now() - warmStart;
      // The first call also takes in the appended file; the second only walks the log.
      console.log(`     100,000 entries in 1-minute buckets charted in ${drawn} ms (series call ${call} ms, again ${warm} ms)`);
      assert.ok(drawn < 15000, `charted in ${drawn} ms`);
      await api("/api/log/clear");
    },
  },
  {
    name: "each port's last hour as a sparkline",
    async run({ page, base, out, assert, api, addPort, deleteAllPorts, waitFor, shot }) {
      await deleteAllPorts();
      await api("/api/log/clear");
      const a = await addPort({ name: "busy-then-quiet" });
      const b = await addPort({ name: "quiet-then-busy" });
      const idle = await addPort({ name: "idle" });
      const now = Math.floor(Date.now() / 1000);
      const minuteAgo = (n) => (Math.floor(now / 60) - n) * 60; // the start of that minute
      const entries = [];
      // a: a burst 50 minutes ago, one request 20 minutes ago, and older
      // traffic that is not its last hour.
      for (let i = 0; i < 6; i++) entries.push({ port: a, at: minuteAgo(50) + i });
      entries.push({ port: a, at: minuteAgo(20) });
      for (let i = 0; i < 9; i++) entries.push({ port: a, at: now - 3 * 3600 + i });
      // b: a little traffic an hour ago, most of it 5 minutes ago.
      entries.push({ port: b, at: minuteAgo(40) });
      for (let i = 0; i < 8; i++) entries.push({ port: b, at: minuteAgo(5) + i });
      seed(assert, entries);

      await page.goto(base + "/");
      const spark = (port) => page.locator(`td[data-spark="${port}"] svg`);
      await spark(idle).waitFor();
      assert.equal(await spark(a).getAttribute("aria-label"), "7 requests in the last hour");
      assert.equal(await spark(b).getAttribute("aria-label"), "9 requests in the last hour");
      assert.equal(await spark(idle).getAttribute("aria-label"), "0 requests in the last hour");

      // The highest point sits in the minute of the burst (the page's clock
      // may be a minute on from the test's).
      const points = async (port) =>
        (await spark(port).locator("polyline").getAttribute("points")).split(" ").map((p) => p.split(",").map(Number));
      const slotOf = (minutes) => 59 - minutes;
      const peak = (pts) => pts.reduce((best, p, i) => (p[1] < pts[best][1] ? i : best), 0);
      for (const [port, ago] of [[a, 50], [b, 5]]) {
        const pts = await points(port);
        assert.equal(pts.length, 60);
        const at = peak(pts);
        assert.ok(Math.abs(at - slotOf(ago)) <= 1, `port ${port} peaks at slot ${at}, expected about ${slotOf(ago)}`);
        // Quiet minutes lie on the baseline; the single request stands lower than the burst.
        const base = Math.max(...pts.map((p) => p[1]));
        assert.ok(pts.filter((p) => p[1] < base).length === 2, `port ${port}: two minutes with requests`);
      }
      const flat = await points(idle);
      assert.ok(flat.every((p) => p[1] === flat[0][1]), "no entries: a flat line");
      assert.match(await spark(idle).getAttribute("class"), /empty/);

      // One call for the whole grid, and again when the grid reloads.
      let calls = 0;
      page.on("request", (r) => r.url().endsWith("/api/log/series") && calls++);
      await page.getByLabel("Filter").fill("quiet");
      await waitFor(async () => (await page.locator("td[data-spark]").count()) === 2, 5000, "filtered rows");
      await waitFor(() => calls === 1, 5000, "one series call after the reload");
      await shot("light");
      await page.getByLabel("Filter").fill("");
      await spark(idle).waitFor();
      await page.screenshot({ path: `${out}/readme-sparklines.png`, clip: { x: 0, y: 0, width: 1360, height: 215 } });
      await page.emulateMedia({ colorScheme: "dark" });
      await shot("dark");
      await api("/api/log/clear");
    },
  },
  {
    name: "the HAR button downloads the listed entries",
    async run({ page, base, assert, curl, api, addPort, deleteAllPorts, waitFor }) {
      await deleteAllPorts();
      await api("/api/log/clear");
      const a = await addPort();
      const b = await addPort();
      assert.match((await curl("-x", `http://127.0.0.1:${a}`, "http://127.0.0.1:8080/har-a")).stdout, /GET \/har-a/);
      assert.match((await curl("-x", `http://127.0.0.1:${b}`, "http://127.0.0.1:8080/har-b")).stdout, /GET \/har-b/);
      await page.goto(base + "/Dashboard/Log");
      await page.getByText("2 entries").waitFor();
      await page.getByLabel("Port").fill(String(b));
      await page.getByText("1 entries").waitFor();

      const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "HAR", exact: true }).click()]);
      assert.match(download.suggestedFilename(), /\.har$/);
      const har = JSON.parse(readFileSync(await download.path(), "utf8"));
      assert.equal(har.log.version, "1.2");
      assert.equal(har.log.entries.length, 1, "only the port the screen lists");
      assert.match(har.log.entries[0].request.url, /har-b/);
      await waitFor(async () => (await api("/api/log/list", { port: "all" })).data.length === 2, 5000, "log unchanged");
    },
  },
];

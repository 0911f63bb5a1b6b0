// A small runner for the browser tests: playwright-core drives the system's
// chromium against the program that tests/e2e/web.sh started. Each test file
// default-exports a list of {name, run}; every test gets a fresh browser
// context, a screenshot at its end (pass or fail) in the output folder, and
// fails when the page logged an error or a request failed.
//   node run.mjs --base URL --out DIR --chromium PATH [file.test.mjs ...]
import { chromium } from "playwright-core";
import { mkdirSync, readdirSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import * as helpers from "./helpers.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  if (i < 0) return fallback;
  const v = args[i + 1];
  args.splice(i, 2);
  return v;
};
const base = opt("--base", "http://127.0.0.1:9966");
const out = resolve(opt("--out", join(here, "output")));
const executablePath = opt("--chromium", "/usr/bin/chromium");
const only = opt("--only", "");
const suites = args.length ? args.map((a) => resolve(a)) : readdirSync(here).filter((f) => f.endsWith(".test.mjs")).sort().map((f) => join(here, f));
mkdirSync(out, { recursive: true });

const TEST_LIMIT_MS = 60000;
const browser = await chromium.launch({ executablePath, headless: true, args: ["--disable-gpu", "--no-first-run"] });
let passed = 0;
const failures = [];

for (const suite of suites) {
  const tests = (await import(pathToFileURL(suite).href)).default;
  const suiteName = basename(suite, ".test.mjs");
  for (const test of tests) {
    if (only && !test.name.includes(only)) continue;
    const label = `${suiteName}: ${test.name}`;
    const context = await browser.newContext({
      acceptDownloads: true,
      locale: test.locale || "en-US",
      viewport: { width: 1360, height: 820 },
      colorScheme: test.colorScheme || "light",
    });
    const page = await context.newPage();
    const problems = [];
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(`console error: ${m.text()}`);
    });
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("requestfailed", (r) => {
      // A download fetched as a blob, or a socket the test closed on purpose.
      if (r.url().startsWith("blob:")) return;
      problems.push(`request failed: ${r.method()} ${r.url()} ${r.failure()?.errorText}`);
    });
    page.on("response", (r) => {
      if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.request().method()} ${r.url()}`);
    });
    const shotName = `${suiteName}-${test.name.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-|-$/g, "")}`;
    const ctx = {
      page,
      context,
      base,
      out,
      shot: (name) => page.screenshot({ path: join(out, `${shotName}-${name}.png`), fullPage: false }),
      ...helpers,
    };
    const started = Date.now();
    try {
      let timer;
      await Promise.race([
        test.run(ctx),
        new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error(`over ${TEST_LIMIT_MS} ms`)), TEST_LIMIT_MS);
        }),
      ]).finally(() => clearTimeout(timer));
      // Let late requests of the screen finish before judging the console.
      await page.waitForLoadState("networkidle", { timeout: 5000 }).catch(() => {});
      const unexpected = problems.filter((p) => !(test.allow || []).some((re) => re.test(p)));
      if (unexpected.length) throw new Error(unexpected.join("\n"));
      passed++;
      console.log(`ok   ${label} (${Date.now() - started} ms)`);
    } catch (e) {
      failures.push(label);
      console.log(`FAIL ${label}\n     ${String(e.stack || e).split("\n").slice(0, 6).join("\n     ")}`);
    } finally {
      await page.screenshot({ path: join(out, `${shotName}.png`) }).catch(() => {});
      await context.close();
    }
  }
}
await browser.close();
console.log(`${passed} passed, ${failures.length} failed; screenshots in ${out}`);
process.exit(failures.length ? 1 : 0);

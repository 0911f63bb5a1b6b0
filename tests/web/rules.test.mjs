// Access lists and the URL rule, set in the page, refusing real requests;
// the page's URL check against the table the C++ matcher passes too.
import { readFileSync } from "node:fs";

const cases = JSON.parse(readFileSync(new URL("../net/url_rule_cases.json", import.meta.url), "utf8"));

export default [
  {
    name: "a domain blacklist set in the page refuses the request",
    async run({ page, base, assert, addPort, deleteAllPorts, curl, api, shot }) {
      await deleteAllPorts();
      const p = await addPort({ name: "listed" });
      const through = () => curl("-x", `http://127.0.0.1:${p}`, "http://127.0.0.1:8080/listed");
      assert.match((await through()).stdout, /GET \/listed/);

      await page.goto(`${base}/Dashboard/Rules?port=${p}`);
      await page.getByRole("heading", { name: `Access lists of port ${p}` }).waitFor();
      const domains = page.getByRole("group", { name: "Domain lists" });
      await domains.getByLabel("Check domains").check();
      await domains.getByLabel("Blacklist: all but these").check();
      await domains.getByLabel("Domain blacklist").fill("example.invalid\n127.0.0.1");
      await page.getByRole("button", { name: "Save" }).first().click();
      await page.getByRole("status").filter({ hasText: `Lists of port ${p} saved` }).waitFor();
      const stored = await api("/api/info/setting", { port: p });
      assert.deepEqual(stored.data.domain_black, ["example.invalid", "127.0.0.1"]);
      assert.equal(stored.data.domain_mode, 2);
      assert.doesNotMatch((await through()).stdout, /GET \/listed/);
      await shot("lists");

      // Reloaded, the page shows what is stored; unchecking lets requests through again.
      await page.waitForLoadState("networkidle");
      await page.reload();
      await domains.getByLabel("Check domains").uncheck();
      await page.getByRole("button", { name: "Save" }).first().click();
      await page.getByRole("status").filter({ hasText: "saved" }).waitFor();
      assert.match((await through()).stdout, /GET \/listed/);
    },
  },
  {
    name: "a URL rule with the live check refuses the matching request",
    async run({ page, base, assert, addPort, deleteAllPorts, curl, api, shot }) {
      await deleteAllPorts();
      const p = await addPort({ name: "ruled" });
      await page.goto(`${base}/Dashboard/Rules?port=${p}`);
      const rule = page.getByRole("region", { name: `URL rule of port ${p}` });
      await rule.getByText("This port has no URL rule.").waitFor();
      await rule.getByLabel("Pattern").fill("blocked\\.path");
      await rule.getByLabel("Does this URL match?").fill("http://127.0.0.1:8080/blocked.path");
      await rule.getByText("Matches: the port refuses this URL").waitFor();
      await rule.getByLabel("Does this URL match?").fill("http://127.0.0.1:8080/blockedXpath");
      await rule.getByText("No match: the rule lets this URL through").waitFor();
      await rule.getByRole("button", { name: "Save" }).click();
      await page.getByRole("status").filter({ hasText: `Rule of port ${p} saved` }).waitFor();
      await shot("rule");
      const r = await api("/api/info/rules", { port: p });
      assert.equal(r.data.bandwidth.value, "blocked\\.path");
      assert.doesNotMatch((await curl("-x", `http://127.0.0.1:${p}`, "http://127.0.0.1:8080/blocked.path")).stdout, /GET/);
      assert.match((await curl("-x", `http://127.0.0.1:${p}`, "http://127.0.0.1:8080/open.path")).stdout, /GET \/open.path/);

      await rule.getByRole("button", { name: "Remove rule" }).click();
      await rule.getByText("This port has no URL rule.").waitFor();
      assert.match((await curl("-x", `http://127.0.0.1:${p}`, "http://127.0.0.1:8080/blocked.path")).stdout, /GET \/blocked.path/);
    },
  },
  {
    name: "the page's URL check agrees with the proxy's matcher on the shared table",
    async run({ page, base, assert }) {
      await page.goto(base + "/Dashboard/Rules");
      const got = await page.evaluate(async (cases) => {
        const { urlRuleMatches } = await import("/static/lib/url_rule.js");
        return cases.map((c) => urlRuleMatches(c.pattern, c.url));
      }, cases);
      cases.forEach((c, i) => assert.equal(got[i], c.match, `pattern ${c.pattern} url ${c.url}`));
    },
  },
  {
    name: "the general whitelists are stored as typed",
    async run({ page, base, assert, api }) {
      await page.goto(base + "/Dashboard/GeneralSetting");
      const general = page.getByRole("region", { name: "Whitelists of all ports" });
      await general.getByLabel("Proxy whitelist").fill("127.0.0.1\n192.168.77.2");
      await general.getByRole("button", { name: "Save" }).click();
      await page.getByRole("status").filter({ hasText: "Whitelists saved" }).waitFor();
      const g = await api("/api/info/general");
      assert.deepEqual(g.data.proxy_whitelists, ["127.0.0.1", "192.168.77.2"]);
      await general.getByLabel("Proxy whitelist").fill("");
      await general.getByRole("button", { name: "Save" }).click();
      await page.getByRole("status").filter({ hasText: "Whitelists saved" }).waitFor();
      assert.deepEqual((await api("/api/info/general")).data.proxy_whitelists, [""]);
    },
  },
];

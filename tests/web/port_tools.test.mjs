// The port tools of the grid and the editor, and the configuration import of
// Settings, against the real program. Port 1081 is a microsocks that takes any
// user name; TANSEL_IPINFO_URL points at a fake service answering country US.
const row = (page, port) => page.locator(`tr[data-port="${port}"]`);
const ANY = { server: "127.0.0.1:1081", password: "pw" };

export default [
  {
    name: "exit check answers through the port and warns on another country",
    async run({ page, base, assert, api, addPort, deleteAllPorts, shot }) {
      await deleteAllPorts();
      const us = await addPort({ ...ANY, name: "us", country: "US" });
      const de = await addPort({ ...ANY, name: "de", country: "DE" });
      const closed = await addPort({ ...ANY, name: "shut", country: "US" });
      await api("/api/close_port", { port: closed });
      await page.goto(base + "/");
      await row(page, closed).waitFor();

      await row(page, us).getByRole("button", { name: "Exit IP" }).click();
      const answerOf = (port) => page.locator(`dl[aria-label="Exit of port ${port}"]`);
      await answerOf(us).waitFor();
      const text = await answerOf(us).textContent();
      for (const part of ["203.0.113.9", "US", "Testville", "AS64500 Example", "ms"]) assert.ok(text.includes(part), `${part} in ${text}`);
      assert.equal(await page.locator("[data-exit-warning]").count(), 0);

      await row(page, de).getByRole("button", { name: "Exit IP" }).click();
      await answerOf(de).waitFor();
      const mismatch = "Exit country US differs from the port's DE";
      await page.getByRole("alert").filter({ hasText: mismatch }).waitFor();
      const badge = row(page, de).locator("[data-exit-warning]");
      assert.equal(await badge.getAttribute("aria-label"), mismatch);
      await shot("exit-mismatch");

      // Folding the answer and reloading the list keep the warning on the row.
      await page.locator(`tr[data-exit-of="${de}"]`).getByRole("button", { name: "Hide" }).click();
      assert.equal(await answerOf(de).count(), 0);
      await row(page, us).getByRole("button", { name: "Close", exact: true }).click();
      await row(page, us).getByRole("button", { name: "Open", exact: true }).waitFor();
      assert.equal(await badge.count(), 1);

      // The next check replaces it: the port now asks for the exit's country.
      assert.equal((await api("/api/update_port", { port: de, country: "us" })).code, 0);
      await row(page, de).getByRole("button", { name: "Exit IP" }).click();
      await answerOf(de).waitFor();
      assert.equal(await badge.count(), 0);

      // A closed port refuses the fetch: the server's reason next to the button.
      await row(page, closed).getByRole("button", { name: "Exit IP" }).click();
      const refusal = page.locator(`tr[data-exit-of="${closed}"]`).getByRole("alert");
      await refusal.waitFor();
      assert.match(await refusal.textContent(), new RegExp(`^Exit check of port ${closed}: The IP-information service answered 502`));
      assert.equal(
        await row(page, closed).getByRole("button", { name: "Exit IP" }).getAttribute("aria-describedby"),
        `exit-${closed}`,
      );
    },
  },
  {
    name: "rotation changes the user name and a request still passes",
    async run({ page, base, assert, api, addPort, deleteAllPorts, curl, waitFor, shot }) {
      await deleteAllPorts();
      const a = await addPort({ ...ANY, name: "a", username: "acc-region-us" });
      const b = await addPort({ ...ANY, name: "b", username: "acc-region-us-session-00000000-sessTime-30" });
      const userOf = async (port) => (await api("/api/config_detail", { port })).data.username;
      await page.goto(base + "/");
      await row(page, b).waitFor();

      await row(page, a).getByRole("button", { name: `More actions for port ${a}` }).click();
      await row(page, a).getByRole("menuitem", { name: "Rotate" }).click();
      const notice = page.getByRole("status", { name: "New user names" });
      await notice.waitFor();
      const first = await userOf(a);
      assert.match(first, /^acc-region-us-session-[a-z0-9]{8}$/);
      assert.equal(await notice.locator(`[data-rotated="${a}"] .mono`).textContent(), first);
      // The grid read the new name back.
      await waitFor(async () => (await row(page, a).locator('td[data-col="username"]').getAttribute("title")) === first, 5000, "new name in the row");
      const through = await curl("-x", `http://127.0.0.1:${a}`, "http://127.0.0.1:8080/after-rotate");
      assert.match(through.stdout, /GET \/after-rotate/);

      // The selection: both ports at once; an existing session value is replaced in place.
      await page.getByLabel(`Select port ${a}`).click();
      await page.getByLabel(`Select port ${b}`).click();
      await page.getByRole("region", { name: "Selected ports" }).getByRole("button", { name: "Rotate" }).click();
      await waitFor(async () => (await notice.locator("li").count()) === 2 && (await userOf(a)) !== first, 5000, "both rotated");
      assert.match(await userOf(a), /^acc-region-us-session-[a-z0-9]{8}$/);
      const second = await userOf(b);
      assert.match(second, /^acc-region-us-session-[a-z0-9]{8}-sessTime-30$/);
      assert.notEqual(second, "acc-region-us-session-00000000-sessTime-30");
      assert.equal(await notice.locator(`[data-rotated="${b}"] .mono`).textContent(), second);
      const socks = await curl("--socks5-hostname", `127.0.0.1:${b}`, "http://127.0.0.1:8080/after-rotate-socks");
      assert.match(socks.stdout, /GET \/after-rotate-socks/);
      await shot("rotated");

      // A port deleted meanwhile: the server's refusal under its row, nothing rotated.
      await api("/api/delete_port", { port: a });
      await row(page, a).getByRole("button", { name: `More actions for port ${a}` }).click();
      await row(page, a).getByRole("menuitem", { name: "Rotate" }).click();
      await page.getByRole("alert").filter({ hasText: `Port ${a}: Port Not Config: ${a}` }).waitFor();
      assert.equal(await userOf(b), second);
    },
  },
  {
    name: "the editor builds the user name from a base and option pairs",
    async run({ page, base, assert, api, addPort, deleteAllPorts, shot, waitFor }) {
      await deleteAllPorts();
      const p = await addPort({ ...ANY, name: "built", username: "acc-region-us-session-k3j9" });
      await page.goto(base + "/");
      await row(page, p).getByRole("button", { name: "Edit" }).click();
      const panel = page.getByRole("dialog", { name: `Port ${p}` });
      const user = panel.getByLabel("User name");
      await user.waitFor();
      await panel.getByRole("button", { name: "Options" }).click();
      const builder = panel.getByRole("group", { name: "Option builder" });
      assert.equal(await builder.getByLabel("Base name").inputValue(), "acc");
      assert.deepEqual(
        [await builder.getByLabel("Option 1", { exact: true }).inputValue(), await builder.getByLabel("Value 1").inputValue(),
          await builder.getByLabel("Option 2", { exact: true }).inputValue(), await builder.getByLabel("Value 2").inputValue()],
        ["region", "us", "session", "k3j9"],
      );

      await builder.getByLabel("Value 1").fill("de");
      await builder.getByRole("button", { name: "Remove option 2" }).click();
      await builder.getByRole("button", { name: "Add option" }).click();
      await builder.getByLabel("Option 2", { exact: true }).fill("sessTime");
      await builder.getByLabel("Value 2").fill("30");
      await waitFor(async () => (await user.inputValue()) === "acc-region-de-sessTime-30", 5000, "acc-region-de-sessTime-30");
      await waitFor(async () => (await builder.locator("[data-built-name]").textContent()) === "acc-region-de-sessTime-30", 5000, "built name shown");
      await shot("builder");

      // A value holding the separator is flagged: it would read back as more pieces.
      await builder.getByLabel("Value 2").fill("3-0");
      await builder.getByText('Contains the separator "-"').waitFor();
      await builder.getByLabel("Value 2").fill("30");

      // Typed in its own field, the name is read into the parts again.
      await user.fill("zed-zone-x");
      // The parts follow on the next render, not within the fill itself.
      const base_name = builder.getByLabel("Base name");
      await waitFor(async () => (await base_name.inputValue()) === "zed", 5000, "base name read back");
      await waitFor(async () => (await builder.getByLabel("Option 1", { exact: true }).inputValue()) === "zone", 5000, "zone");
      // Another separator reads the same text differently, without changing it.
      await builder.getByLabel("Separator").fill("_");
      await waitFor(async () => (await base_name.inputValue()) === "zed-zone-x", 5000, "name read with the new separator");
      await waitFor(async () => (await builder.getByLabel("Option 1", { exact: true }).count()) === 0, 5000, "no option pairs");
      await builder.getByRole("button", { name: "Add option" }).click();
      await builder.getByLabel("Option 1", { exact: true }).fill("country");
      await builder.getByLabel("Value 1").fill("fr");
      await waitFor(async () => (await user.inputValue()) === "zed-zone-x_country_fr", 5000, "zed-zone-x_country_fr");

      await panel.getByRole("button", { name: "Save", exact: true }).click();
      await page.getByRole("status").filter({ hasText: `Port ${p} saved` }).waitFor();
      assert.equal((await api("/api/config_detail", { port: p })).data.username, "zed-zone-x_country_fr");
    },
  },
  {
    name: "configuration import: difference first, applied only on confirmation",
    async run({ page, base, assert, api, addPort, deleteAllPorts, waitFor, shot }) {
      await deleteAllPorts();
      const keep = await addPort({ ...ANY, name: "keep" });
      const gone = await addPort({ ...ANY, name: "gone" });
      const config = await (await fetch(base + "/api/config/download")).json();
      const ports = config.proxy_lists.filter((r) => r.port !== gone);
      ports.find((r) => r.port === keep).name = "renamed";
      ports.push({ ...ports[0], port: 10060, name: "imported" });
      const next = { ...config, proxy_lists: ports, default: { ...config.default, whites: { ...config.default.whites, whitelists: "127.0.0.1" } } };
      const bad = { ...next, proxy_lists: ports.map((r) => (r.port === 10060 ? { ...r, server: "no-port-here" } : r)) };
      const file = (name, doc) => ({ name, mimeType: "application/json", buffer: Buffer.from(JSON.stringify(doc)) });
      const configNow = async () => (await api("/api/config")).data;
      const before = await configNow();

      await page.goto(base + "/Dashboard/Setting");
      const chooser = page.getByLabel("Configuration file");
      // A file the server refuses names the port and the field; no difference shown.
      await chooser.setInputFiles(file("bad.json", bad));
      await page.getByRole("alert").filter({ hasText: 'The import was refused: port 10060, field server: not host:port ("no-port-here")' }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Apply import" }).count(), 0);

      await chooser.setInputFiles(file("next.json", next));
      const diff = page.getByRole("region", { name: "What importing next.json changes" });
      await diff.waitFor();
      assert.equal(await diff.locator('[data-diff="added"]').textContent(), "10060");
      assert.equal(await diff.locator('[data-diff="removed"]').textContent(), String(gone));
      assert.equal(await diff.locator('[data-diff="changed"]').textContent(), `${keep}: name`);
      assert.equal(await diff.locator('[data-diff="lists"]').textContent(), "whitelists");
      assert.equal(await diff.locator('[data-diff="rules"]').count(), 0);
      await diff.scrollIntoViewIfNeeded();
      await shot("import-difference");
      // The dry run and Cancel change nothing.
      await diff.getByRole("button", { name: "Cancel" }).click();
      assert.equal(await diff.count(), 0);
      assert.deepEqual(await configNow(), before);

      await chooser.setInputFiles(file("next.json", next));
      await diff.getByRole("button", { name: "Apply import" }).click();
      await page.getByRole("status").filter({ hasText: "next.json imported" }).waitFor();
      const after = await configNow();
      assert.deepEqual(after.proxy_lists.map((r) => [r.port, r.name]), [[keep, "renamed"], [10060, "imported"]]);
      assert.equal(after.default.whites.whitelists, "127.0.0.1");
      // The sections of the screen read the new configuration.
      await waitFor(async () => /"renamed"/.test(await page.locator(".config-view").textContent()), 5000, "config view reloaded");
      assert.ok(await page.locator("option", { hasText: "10060 · imported" }).count());
      const { whitelists, proxy_whitelists } = before.default.whites;
      assert.equal((await api("/api/setting/general", { whitelists, proxy_whitelists })).code, 0);
    },
  },
];

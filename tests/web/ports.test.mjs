// The port grid: add, edit, a real request through the port, columns,
// language, open/close/delete of one row and of a selection.
const row = (page, port) => page.locator(`tr[data-port="${port}"]`);

export default [
  {
    name: "add a port, edit it, send a request through it",
    async run({ page, base, assert, curl, waitFor, api, deleteAllPorts, shot }) {
      await deleteAllPorts();
      await page.goto(base + "/");
      await page.getByText("No ports yet").waitFor();
      await page.getByRole("button", { name: "Add port", exact: true }).click();
      const panel = page.getByRole("dialog", { name: "Add port" });
      const save = panel.getByRole("button", { name: "Save", exact: true });
      assert.ok(await save.isDisabled(), "Save waits for a change");
      await panel.getByLabel("Name", { exact: true }).fill("office");
      await save.click();
      // The upstream fields are required, each error under its field.
      assert.equal(await panel.getByRole("alert").count(), 3);
      await panel.getByLabel("Upstream server").fill("127.0.0.1:1080");
      await panel.getByLabel("User name").fill("user");
      await panel.getByLabel("Password").fill("wrong");
      assert.equal(await panel.getByLabel("Password").getAttribute("type"), "password");
      await panel.getByRole("button", { name: "Show" }).click();
      assert.equal(await panel.getByLabel("Password").getAttribute("type"), "text");
      await save.click();
      await page.getByRole("status").filter({ hasText: "Port 10000 added" }).waitFor();
      await row(page, 10000).waitFor();
      assert.match(await row(page, 10000).textContent(), /office/);

      // The wrong password: the upstream refuses, the target is not reached.
      const refused = await curl("-x", "http://127.0.0.1:10000", "http://127.0.0.1:8080/first");
      assert.doesNotMatch(refused.stdout, /GET \/first/);

      // Edit: the panel beside the grid shows the stored values; Esc cancels.
      await row(page, 10000).getByRole("button", { name: "Edit" }).click();
      const edit = page.getByRole("dialog", { name: "Port 10000" });
      await edit.getByLabel("Password").waitFor();
      assert.equal(await edit.getByLabel("Password").inputValue(), "wrong");
      assert.equal(await edit.getByLabel("Password").getAttribute("type"), "password");
      await edit.getByLabel("Password").fill("pass");
      await edit.getByLabel("Name", { exact: true }).fill("office-2");
      await shot("edit-panel");
      await edit.getByRole("button", { name: "Save", exact: true }).click();
      await page.getByRole("status").filter({ hasText: "Port 10000 saved" }).waitFor();
      await waitFor(async () => /office-2/.test(await row(page, 10000).textContent()), 5000, "new name in the row");
      const env = await api("/api/config_detail", { port: 10000 });
      assert.equal(env.data.password, "pass");

      const through = await curl("-x", "http://127.0.0.1:10000", "http://127.0.0.1:8080/through-http");
      assert.match(through.stdout, /GET \/through-http/);
      const socks = await curl("--socks5-hostname", "127.0.0.1:10000", "http://127.0.0.1:8080/through-socks");
      assert.match(socks.stdout, /GET \/through-socks/);
      await page.waitForLoadState("networkidle");
      await page.reload();
      await waitFor(async () => /2 \/ 3|2 \/ 2/.test(await row(page, 10000).textContent()), 5000, "counters");

      await page.keyboard.press("Escape");
      await row(page, 10000).getByRole("button", { name: "Edit" }).click();
      await page.keyboard.press("Escape");
      assert.equal(await page.getByRole("dialog").count(), 0);
    },
  },
  {
    name: "address copy, filter, copy, close, open and delete",
    async run({ page, context, base, assert, addPort, deleteAllPorts, waitFor, api }) {
      await deleteAllPorts();
      const a = await addPort({ name: "alpha", username: "user-alpha-region-us-session-0123456789abcdef" });
      const b = await addPort({ name: "beta" });
      await context.grantPermissions(["clipboard-read", "clipboard-write"]);
      await page.goto(base + "/");
      await row(page, a).waitFor();

      await row(page, a).getByRole("button", { name: `Copy address 127.0.0.1:${a}` }).click();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `127.0.0.1:${a}`);
      await row(page, a).getByRole("button", { name: "Other address forms" }).click();
      await row(page, a).getByRole("menuitem", { name: `socks5://127.0.0.1:${a}` }).click();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `socks5://127.0.0.1:${a}`);
      await row(page, a).getByRole("button", { name: "Other address forms" }).click();
      await row(page, a).getByRole("menuitem", { name: `LAN 192.168.77.2:${a}` }).click();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `192.168.77.2:${a}`);

      // A long user name shows its start and end; the whole text in the tooltip.
      const user = row(page, a).locator('td[data-col="username"]');
      assert.match(await user.textContent(), /^user-alpha-re.*…/);
      assert.equal(await user.getAttribute("title"), "user-alpha-region-us-session-0123456789abcdef");

      await page.keyboard.press("/");
      await page.keyboard.type("beta");
      await waitFor(async () => (await page.locator("tr[data-port]").count()) === 1, 5000, "filtered rows");
      assert.equal(await page.locator("tr[data-port]").getAttribute("data-port"), String(b));
      await page.getByText("Ports: 1").waitFor();
      await page.getByLabel("Filter").fill("");
      await row(page, a).waitFor();

      await row(page, b).getByRole("button", { name: "Copy", exact: true }).click();
      const copy = b + 1;
      await row(page, copy).waitFor();
      assert.match(await row(page, copy).textContent(), /beta/);

      await row(page, a).getByRole("button", { name: "Close", exact: true }).click();
      await row(page, a).getByRole("button", { name: "Open", exact: true }).waitFor();
      assert.equal((await api("/api/config_detail", { port: a })).data.port_status, 1);
      await row(page, a).getByRole("button", { name: "Open", exact: true }).click();
      await row(page, a).getByRole("button", { name: "Close", exact: true }).waitFor();

      // Delete asks first; Cancel keeps the port.
      await row(page, copy).getByRole("button", { name: `More actions for port ${copy}` }).click();
      await row(page, copy).getByRole("menuitem", { name: "Delete" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Cancel" }).click();
      assert.equal(await row(page, copy).count(), 1);
      await row(page, copy).getByRole("button", { name: `More actions for port ${copy}` }).click();
      await row(page, copy).getByRole("menuitem", { name: "Delete" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
      await waitFor(async () => (await row(page, copy).count()) === 0, 5000, "deleted row gone");
      assert.equal((await api("/api/config_detail", { port: copy })).data.port, 0);
    },
  },
  {
    name: "multi-select with shift-click closes and deletes several ports",
    async run({ page, base, assert, addPort, deleteAllPorts, waitFor, api, curl }) {
      await deleteAllPorts();
      const ports = [];
      for (let i = 0; i < 4; i++) ports.push(await addPort({ name: `m${i}` }));
      await page.goto(base + "/");
      await row(page, ports[3]).waitFor();
      await page.getByLabel(`Select port ${ports[0]}`).click();
      await page.getByLabel(`Select port ${ports[2]}`).click({ modifiers: ["Shift"] });
      const bar = page.getByRole("region", { name: "Selected ports" });
      await bar.getByText("3 selected").waitFor();
      await bar.getByRole("button", { name: "Close", exact: true }).click();
      await row(page, ports[2]).getByRole("button", { name: "Open", exact: true }).waitFor();
      for (const p of ports.slice(0, 3)) assert.equal((await api("/api/config_detail", { port: p })).data.port_status, 1);
      assert.equal((await api("/api/config_detail", { port: ports[3] })).data.port_status, 0);
      const refused = await curl("-x", `http://127.0.0.1:${ports[1]}`, "http://127.0.0.1:8080/closed");
      assert.doesNotMatch(refused.stdout, /GET \/closed/);

      // Close all: every port refuses, and the page says so (the list shows saved states).
      await page.getByRole("button", { name: "Close all ports" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Close all ports" }).click();
      await page.getByText("All ports are closed").waitFor();
      const all = await curl("-x", `http://127.0.0.1:${ports[3]}`, "http://127.0.0.1:8080/all-closed");
      assert.doesNotMatch(all.stdout, /GET \/all-closed/);

      await bar.getByRole("button", { name: "Delete", exact: true }).click();
      await page.getByRole("alertdialog", { name: /Delete 3 ports/ }).getByRole("button", { name: "Delete" }).click();
      await waitFor(async () => (await page.locator("tr[data-port]").count()) === 1, 5000, "one row left");
      assert.equal(await bar.count(), 0);
    },
  },
  {
    name: "columns chooser and language change the grid",
    async run({ page, base, assert, addPort, deleteAllPorts, waitFor, api, shot }) {
      await deleteAllPorts();
      const p = await addPort({ name: "cols", country: "FR" });
      await page.goto(base + "/");
      await row(page, p).waitFor();
      await page.getByRole("button", { name: "Columns", exact: true }).click();
      const chooser = page.getByRole("group", { name: "Columns" });
      await chooser.getByLabel("Country").check();
      await chooser.getByLabel("Username").uncheck();
      await chooser.getByRole("button", { name: "Save" }).click();
      await page.locator("th", { hasText: "Country" }).waitFor();
      assert.equal(await page.locator("th", { hasText: "Username" }).count(), 0);
      assert.match(await row(page, p).locator('td[data-col="country"]').textContent(), /FR/);
      const cols = await api("/api/info/columns");
      assert.ok(cols.data.columns_id.includes(9) && !cols.data.columns_id.includes(3));

      // The language: titles from the server and the page's own texts, kept over a reload.
      await page.getByLabel("Language").selectOption("fr");
      await page.locator("th", { hasText: "Pays" }).waitFor();
      await page.getByRole("button", { name: "Ajouter un port" }).waitFor();
      await page.waitForLoadState("networkidle");
      await page.reload();
      await page.getByRole("link", { name: "Règles" }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), "fr");
      await shot("french");
      await page.getByLabel("Langue").selectOption("en");
      await page.getByRole("button", { name: "Add port" }).waitFor();
      await api("/api/setting/columns", { columns_id: "" });
    },
  },
  {
    name: "a browser launch the server refuses shows its reason on the row",
    async run({ page, base, assert, addPort, deleteAllPorts }) {
      await deleteAllPorts();
      const p = await addPort({ name: "nobrowser" });
      await page.goto(base + "/");
      await row(page, p).getByRole("button", { name: `More actions for port ${p}` }).click();
      await row(page, p).getByRole("menuitem", { name: "Launch Chrome" }).click();
      await page.getByRole("alert").filter({ hasText: `Port ${p}: Port Not Config` }).waitFor();
    },
  },
  {
    name: "the grid in the dark scheme",
    colorScheme: "dark",
    async run({ page, base, addPort, deleteAllPorts, out }) {
      await deleteAllPorts();
      for (const [name, user] of [["office", "user-alice-region-us-sessid-7f3a"], ["shop-de", "bob-zone-nolimit-region-de"], ["", "carol"]])
        await addPort({ name, username: user, country: "US" });
      await page.goto(base + "/");
      await page.locator("tr[data-port]").nth(2).waitFor();
      await page.screenshot({ path: `${out}/ports-dark.png` });
    },
  },
  {
    name: "the grid with traffic, as README shows it",
    async run({ page, base, addPort, deleteAllPorts, curl, api, out }) {
      await deleteAllPorts();
      const rows = [
        ["office", "user"],
        ["shop-de", "user"],
        ["ads-review", "carol-region-fr"],
        ["scraper-1", "user-dave-region-jp-session-a81f-sessTime-30"],
        ["scraper-2", "user-dave-region-jp-session-b22c-sessTime-30"],
        ["", "erin"],
      ];
      const ports = [];
      for (const [name, user] of rows) ports.push(await addPort({ name, username: user, password: "pass", country: "US" }));
      // microsocks knows one user: the first two ports carry the traffic.
      for (let i = 0; i < 5; i++) await curl("-x", `http://127.0.0.1:${ports[0]}`, "http://127.0.0.1:8080/big/" + 300000);
      await curl("--socks5-hostname", `127.0.0.1:${ports[1]}`, "http://127.0.0.1:8080/big/2000000");
      await api("/api/close_port", { port: ports[5] });
      await page.goto(base + "/");
      await page.locator("tr[data-port]").nth(rows.length - 1).waitFor();
      await page.getByLabel(`Select port ${ports[3]}`).click();
      await page.getByLabel(`Select port ${ports[4]}`).click();
      await page.screenshot({ path: `${out}/readme-ports.png`, clip: { x: 0, y: 0, width: 1360, height: 370 } });
    },
  },
  {
    name: "61 ports: typing in the filter asks the server once, not per key",
    async run({ page, base, assert, addPort, deleteAllPorts, waitFor }) {
      await deleteAllPorts();
      for (let i = 0; i < 61; i++) await addPort({ name: `p${String(i).padStart(2, "0")}` });
      await page.goto(base + "/");
      await page.locator("tr[data-port]").nth(60).waitFor();
      await page.waitForLoadState("networkidle");
      let lists = 0;
      page.on("request", (r) => r.url().endsWith("/api/account_list") && lists++);
      const started = Date.now();
      await page.getByLabel("Filter").pressSequentially("p4"); // back to back: well inside the debounce even on a busy machine
      await waitFor(async () => (await page.locator("tr[data-port]").count()) === 10, 5000, "ten rows p40-p49");
      assert.equal(lists, 1);
      assert.ok(Date.now() - started < 3000, `filter took ${Date.now() - started} ms`);
    },
  },
  {
    name: "a refused port list shows the server's reason with Retry, as text",
    async run({ page, base, addPort, deleteAllPorts, assert }) {
      await deleteAllPorts();
      const p = await addPort({ name: "<b>bold</b>" });
      let refuse = true;
      await page.route("**/api/account_list", (route) =>
        refuse
          ? route.fulfill({ status: 200, contentType: "text/html", body: '{"code":-1,"data":{},"msg":"<img src=x>Busy"}' })
          : route.continue(),
      );
      await page.goto(base + "/");
      const alert = page.getByRole("alert").filter({ hasText: "The port list could not be loaded: <img src=x>Busy" });
      await alert.waitFor();
      assert.equal(await page.locator("img[src=x]").count(), 0);
      refuse = false;
      await alert.getByRole("button", { name: "Retry" }).click();
      await row(page, p).waitFor();
      // A name from the server is text, never markup.
      assert.equal(await row(page, p).locator('td[data-col="name"]').textContent(), "<b>bold</b>");
      assert.equal(await row(page, p).locator("b").count(), 0);
    },
  },
];

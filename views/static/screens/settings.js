// Settings and exports: a port's name and lists, the configuration as the
// server holds it (view and download), the port list download, and the
// outcome of the last save.
import { html, useEffect, useRef, useState } from "../lib/html.js";
import { api, download } from "../lib/api.js";
import { t } from "../lib/i18n.js";
import { ErrorText, useAction } from "../components/common.js";
import { PortPicker, usePortChoice } from "../components/port_picker.js";
import { PortLists } from "./rules.js";

// Passwords stay hidden in the view unless asked for.
function masked(value) {
  return JSON.parse(JSON.stringify(value), (k, v) => (k === "password" && typeof v === "string" && v !== "" ? "••••••" : v));
}

function ConfigView() {
  const [config, setConfig] = useState(null);
  const [reveal, setReveal] = useState(false);
  const load = useAction();
  const dl = useAction();
  const reload = () => load.run(async () => setConfig(await api("/api/config")));
  useEffect(() => {
    reload();
  }, []);
  return html`<section aria-labelledby="config-title">
    <h2 id="config-title">${t("settings.config")}</h2>
    <div class="toolbar">
      <button type="button" onClick=${() => dl.run(() => download("/api/config/download", null, "proxy_data.json"))}>
        ${t("settings.downloadConfig")}</button>
      <button type="button" onClick=${() => dl.run(() => download("/api/account_list/download", {}, "ProxyList.csv"))}>
        ${t("settings.downloadPorts")}</button>
      <button type="button" aria-pressed=${reveal} onClick=${() => setReveal(!reveal)}>
        ${reveal ? t("settings.hidePasswords") : t("settings.showPasswords")}</button>
      <button type="button" onClick=${reload}>${t("settings.refresh")}</button>
    </div>
    <${ErrorText} error=${load.error || dl.error} />
    <p class="note">${t("settings.configNote")}</p>
    ${config && html`<pre class="card config-view mono" aria-label=${t("settings.config")}>${JSON.stringify(reveal ? config : masked(config), null, 2)}</pre>`}
  </section>`;
}

// What an import would change, as the dry run answers it.
function ImportDiff({ diff }) {
  const none = !diff.added.length && !diff.removed.length && !diff.changed.length && !diff.lists_changed.length && !diff.rules_changed;
  if (none) return html`<p>${t("settings.importSame")}</p>`;
  const ports = (list) => list.join(", ");
  return html`<dl class="import-diff">
    ${diff.added.length > 0 && html`<dt>${t("settings.importAdded")}</dt><dd data-diff="added">${ports(diff.added)}</dd>`}
    ${diff.removed.length > 0 && html`<dt>${t("settings.importRemoved")}</dt><dd data-diff="removed">${ports(diff.removed)}</dd>`}
    ${diff.changed.length > 0 &&
    html`<dt>${t("settings.importChanged")}</dt>
      <dd data-diff="changed"><ul>
        ${diff.changed.map((c) => html`<li>${t("settings.importPortFields", { port: c.port, fields: c.fields.join(", ") })}</li>`)}
      </ul></dd>`}
    ${diff.lists_changed.length > 0 && html`<dt>${t("settings.importLists")}</dt><dd data-diff="lists">${diff.lists_changed.join(", ")}</dd>`}
    ${diff.rules_changed && html`<dt>${t("settings.importRules")}</dt><dd data-diff="rules">${t("settings.importRulesChanged")}</dd>`}
  </dl>`;
}

// Import of a configuration file: the server checks it whole and answers the
// difference (dry run) first; only "Apply import" changes anything.
function ConfigImport({ onImported }) {
  const [file, setFile] = useState(null);
  const [diff, setDiff] = useState(null);
  const [done, setDone] = useState("");
  const check = useAction();
  const apply = useAction();
  const input = useRef(null);
  const send = (f, dryRun) => {
    const form = new FormData();
    form.append("file", f);
    if (dryRun) form.append("dry_run", "1");
    return api("/api/config/import", form);
  };
  const choose = (e) => {
    const f = e.currentTarget.files && e.currentTarget.files[0];
    setFile(f || null);
    setDiff(null);
    setDone("");
    apply.setError("");
    if (!f) return;
    check.run(async () => {
      try {
        setDiff(await send(f, true));
      } catch (err) {
        // The same file, once mended, can be chosen again.
        if (input.current) input.current.value = "";
        throw err;
      }
    });
  };
  const reset = () => {
    setFile(null);
    setDiff(null);
    if (input.current) input.current.value = "";
  };
  const confirm = () =>
    apply.run(async () => {
      await send(file, false);
      setDone(t("settings.imported", { file: file.name }));
      reset();
      onImported();
    });
  return html`<section aria-labelledby="import-title">
    <h2 id="import-title">${t("settings.import")}</h2>
    <p class="note">${t("settings.importNote")}</p>
    <div class="toolbar">
      <label class="row-inline">${t("settings.importFile")}
        <input type="file" ref=${input} accept=".json,application/json" onChange=${choose} disabled=${apply.busy} /></label>
    </div>
    <${ErrorText} error=${check.error && t("settings.importRefused", { msg: check.error })} />
    ${check.busy && html`<p class="note" role="status">${t("settings.importChecking")}</p>`}
    ${diff && file &&
    html`<div class="card" role="region" aria-label=${t("settings.importDiff", { file: file.name })}>
      <strong>${t("settings.importDiff", { file: file.name })}</strong>
      <${ImportDiff} diff=${diff} />
      <div class="panel-actions">
        <button type="button" class="primary" disabled=${apply.busy} onClick=${confirm}>${t("settings.importApply")}</button>
        <button type="button" onClick=${reset}>${t("common.cancel")}</button>
      </div>
    </div>`}
    <${ErrorText} error=${apply.error && t("settings.importRefused", { msg: apply.error })} />
    ${done && html`<p class="ok-text" role="status">${done}</p>`}
  </section>`;
}

function SaveStatus() {
  const [status, setStatus] = useState(null);
  const load = useAction();
  useEffect(() => {
    load.run(async () => setStatus(await api("/api/info/save")));
  }, []);
  if (!status && !load.error) return null;
  return html`<section aria-labelledby="save-title">
    <h2 id="save-title">${t("settings.lastSave")}</h2>
    <${ErrorText} error=${load.error} />
    ${status &&
    html`<p class="card" data-save-ok=${String(!!status.ok)}>
      ${status.error
        ? html`<span class="error">${t("settings.saveFailed", { file: status.file || "", error: status.error })}</span>`
        : status.file
          ? t("settings.saveOk", { file: status.file, time: status.time || "" })
          : t("settings.noSaveYet")}
    </p>`}
  </section>`;
}

function PortSettings() {
  const choice = usePortChoice();
  return html`<${PortPicker} ...${choice} />
    ${choice.port > 0 && html`<${PortLists} key=${"s" + choice.port} port=${choice.port} />`}`;
}

export function SettingsScreen() {
  // An import replaces what every section here shows: they read it again.
  const [imports, setImports] = useState(0);
  return html`<section class="screen settings-screen">
    <h1>${t("nav.settings")}</h1>
    <${PortSettings} key=${"p" + imports} />
    <${ConfigView} key=${"c" + imports} />
    <${ConfigImport} onImported=${() => setImports((n) => n + 1)} />
    <${SaveStatus} key=${"v" + imports} />
  </section>`;
}

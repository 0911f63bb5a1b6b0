// Settings and exports: a port's name and lists, the configuration as the
// server holds it (view and download), the port list download, and the
// outcome of the last save.
import { html, useEffect, useState } from "../lib/html.js";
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

export function SettingsScreen() {
  const choice = usePortChoice();
  return html`<section class="screen settings-screen">
    <h1>${t("nav.settings")}</h1>
    <${PortPicker} ...${choice} />
    ${choice.port > 0 && html`<${PortLists} key=${"s" + choice.port} port=${choice.port} />`}
    <${ConfigView} />
    <${SaveStatus} />
  </section>`;
}

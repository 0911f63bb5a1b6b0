// Per-port Chrome and Edge launch settings: program, user agent, language,
// private window, and the launch itself.
import { html, useEffect, useState } from "../lib/html.js";
import { api } from "../lib/api.js";
import { t } from "../lib/i18n.js";
import { ErrorText, useAction, useEditedRecord, useToast } from "../components/common.js";
import { PortPicker, usePortChoice } from "../components/port_picker.js";

const EMPTY = { browser_address: "", browser_cache_address: "", incognito: 0, close_other: 0, header: "", language: "", mode: "http" };

// The reference lists of the config folder, read once per page.
let references = null;
function useReferences() {
  const [refs, setRefs] = useState(references);
  useEffect(() => {
    if (references) return;
    Promise.all([api("/api/user_agent"), api("/api/get_language"), api("/api/get_timezone")])
      .then(([agents, languages, zones]) => {
        references = { agents: agents || [], languages: languages || [], zones: zones || [] };
        setRefs(references);
      })
      .catch(() => setRefs({ agents: [], languages: [], zones: [] }));
  }, []);
  return refs || { agents: [], languages: [], zones: [] };
}

function BrowserForm({ port, browser }) {
  const chrome = browser === "chrome";
  const refs = useReferences();
  const rec = useEditedRecord(async () => {
    const d = await api("/api/info/chrome", { port, browser });
    const s = { ...EMPTY };
    for (const k of Object.keys(EMPTY)) if (d[k] !== undefined && d[k] !== null && d[k] !== "") s[k] = d[k];
    return s;
  }, [port, browser]);
  const state = rec.state;
  const launch = useAction();
  const [toastView, toast] = useToast();
  const set = (k) => (e) => {
    const el = e.currentTarget;
    rec.set(k, el.type === "checkbox" ? (el.checked ? 1 : 0) : el.value);
  };
  const submit = (e) => {
    e.preventDefault();
    rec.store(
      () =>
        api("/api/setting/chrome", {
          port,
          browser,
          // The server decodes the two paths once more (they may hold any character).
          browser_address: encodeURIComponent(state.browser_address),
          browser_cache_address: encodeURIComponent(state.browser_cache_address),
          incognito: state.incognito,
          close_other: state.close_other,
          header: chrome ? state.header : "",
          language: state.language,
          mode: state.mode,
        }),
      t("browser.saved", { port }),
    );
  };
  const start = () =>
    launch.run(async () => {
      await api("/api/open", { port, browse: browser });
      toast(t(chrome ? "ports.chromeLaunched" : "ports.edgeLaunched", { port }));
    });
  const stop = () =>
    launch.run(async () => {
      await api("/api/close", { port, browse: browser });
      toast(t(chrome ? "browser.chromeClosed" : "browser.edgeClosed"));
    });
  const knownAgent = state && refs.agents.some((a) => a.code === state.header);
  return html`<section aria-labelledby="browser-title">
    <h2 id="browser-title">${t(chrome ? "browser.chromeOf" : "browser.edgeOf", { port })}</h2>
    <${ErrorText} error=${rec.loadError} onRetry=${rec.reload} />
    ${state &&
    html`<form class="card" onSubmit=${submit}>
      <div class="form-grid">
        <label for="b-path">${t("browser.program")}</label>
        <input id="b-path" class="mono" value=${state.browser_address} onInput=${set("browser_address")}
          placeholder=${chrome ? "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe" : "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"} />
        <label for="b-cache">${t("browser.profile")}</label>
        <input id="b-cache" class="mono" value=${state.browser_cache_address} onInput=${set("browser_cache_address")} />
        <label for="b-mode">${t("browser.mode")}</label>
        <select id="b-mode" value=${state.mode} onChange=${set("mode")}>
          ${["http", "socks5"].map((m) => html`<option value=${m}>${m}</option>`)}
        </select>
        <label for="b-lang">${t("browser.language")}</label>
        <select id="b-lang" value=${state.language} onChange=${set("language")}>
          <option value="">${t("browser.languageDefault")}</option>
          ${refs.languages.map((l) => html`<option value=${l.code}>${l.name} (${l.code})</option>`)}
          ${state.language && !refs.languages.some((l) => l.code === state.language) && html`<option value=${state.language}>${state.language}</option>`}
        </select>
        ${chrome &&
        html`<label for="b-agent-pick">${t("browser.userAgent")}</label>
          <div class="row-inline">
            <select id="b-agent-pick" value=${knownAgent ? state.header : ""} onChange=${set("header")}>
              <option value="">${state.header && !knownAgent ? t("browser.customAgent") : t("browser.agentNone")}</option>
              ${refs.agents.map((a) => html`<option value=${a.code}>${a.name}</option>`)}
            </select>
            <input aria-label=${t("browser.userAgentText")} class="mono grow" value=${state.header} onInput=${set("header")} />
          </div>`}
        <label for="b-zone">${t("browser.timeZone")}</label>
        <div>
          <select id="b-zone" disabled>
            ${refs.zones.map((z) => html`<option value=${z.code}>${z.name}</option>`)}
          </select>
          <p class="note">${t("browser.timeZoneNote")}</p>
        </div>
        <span></span>
        <label class="row-inline"><input type="checkbox" checked=${!!Number(state.incognito)} onChange=${set("incognito")} />
          ${t(chrome ? "browser.incognito" : "browser.inprivate")}</label>
        <span></span>
        <label class="row-inline"><input type="checkbox" checked=${!!Number(state.close_other)} onChange=${set("close_other")} />
          ${t("browser.closeOther")}</label>
      </div>
      <div class="panel-actions">
        <button type="submit" class="primary" disabled=${!rec.changed || rec.saving}>${t("common.save")}</button>
        <button type="button" disabled=${!rec.changed} onClick=${rec.revert}>${t("common.cancel")}</button>
        <span class="spacer"></span>
        <button type="button" disabled=${launch.busy || rec.changed} onClick=${start}>${t(chrome ? "ports.launchChrome" : "ports.launchEdge")}</button>
        <button type="button" disabled=${launch.busy} onClick=${stop}>${t(chrome ? "browser.closeChrome" : "browser.closeEdge")}</button>
      </div>
      <${ErrorText} error=${rec.saveError || launch.error} />
      <p class="note">${t("browser.closeNote")}</p>
    </form>`}
    ${rec.toastView} ${toastView}
  </section>`;
}

export function BrowserScreen() {
  const choice = usePortChoice();
  const [browser, setBrowser] = useState("chrome");
  return html`<section class="screen browser-screen">
    <h1>${t("nav.browser")}</h1>
    <${PortPicker} ...${choice} />
    <div class="toolbar" role="radiogroup" aria-label=${t("browser.which")}>
      ${["chrome", "edge"].map(
        (b) => html`<label class="row-inline"><input type="radio" name="browser" checked=${browser === b}
          onChange=${() => setBrowser(b)} />${b === "chrome" ? "Chrome" : "Edge"}</label>`,
      )}
    </div>
    ${choice.port > 0 && html`<${BrowserForm} key=${browser + choice.port} port=${choice.port} browser=${browser} />`}
  </section>`;
}

// The port a per-port screen works on, kept in the address (?port=N) so a
// link from the grid opens the screen on that port.
import { html, useEffect, useState } from "../lib/html.js";
import { api } from "../lib/api.js";
import { lang, t } from "../lib/i18n.js";
import { navigate, queryParam } from "../lib/nav.js";
import { ErrorText } from "./common.js";

export function usePortChoice() {
  const [ports, setPorts] = useState(null);
  const [error, setError] = useState("");
  useEffect(() => {
    api("/api/account_list", { lang: lang() })
      .then((d) => setPorts(d.list || []))
      .catch((e) => setError(String(e.message || e)));
  }, []);
  const asked = Number(queryParam("port")) || 0;
  const port = ports && ports.some((p) => p.port === asked) ? asked : ports && ports.length ? ports[0].port : 0;
  return { ports, port, error };
}

export function PortPicker({ ports, port, error }) {
  const choose = (e) => {
    const url = new URL(location.href);
    url.searchParams.set("port", e.currentTarget.value);
    navigate(url.pathname + url.search);
  };
  return html`<div class="toolbar">
    <label class="row-inline">
      <span>${t("picker.port")}</span>
      <select value=${String(port)} onChange=${choose} disabled=${!ports || ports.length === 0}>
        ${(ports || []).map((p) => html`<option value=${String(p.port)}>${p.port} · ${p.name}</option>`)}
      </select>
    </label>
    ${ports && ports.length === 0 && html`<span class="note">${t("picker.none")}</span>`}
    <${ErrorText} error=${error} />
  </div>`;
}

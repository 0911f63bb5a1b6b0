// The detail of one usage-log entry or port-test answer, in tabs General /
// Request / Response / Body / Timing, as the detail record groups it
// (headers: [General, Request Headers, Response Headers], body, time).
import { html, useState } from "../lib/html.js";
import { t } from "../lib/i18n.js";

const TABS = [
  { id: "general", label: "log.tab_general", group: 1 },
  { id: "request", label: "log.tab_request", group: 2 },
  { id: "response", label: "log.tab_response", group: 3 },
  { id: "body", label: "log.tab_body" },
  { id: "timing", label: "log.tab_timing" },
];

// "Key: value" items of one group, split at the first ": ".
export function groupItems(record, id) {
  const group = (record && Array.isArray(record.headers) ? record.headers : []).find((g) => g && g.id === id);
  return (group && Array.isArray(group.children) ? group.children : []).map((c) => {
    const title = String(c.title ?? "");
    const at = title.indexOf(": ");
    return at < 0 ? [title, ""] : [title.slice(0, at), title.slice(at + 2)];
  });
}

// Text as text, JSON pretty-printed, anything with control bytes as "binary".
export function bodyView(body) {
  if (body === null || body === undefined || body === "") return { kind: "empty", text: "" };
  const text = typeof body === "string" ? body : JSON.stringify(body);
  const trimmed = text.trim();
  if (trimmed.startsWith("{") || trimmed.startsWith("[")) {
    try {
      return { kind: "json", text: JSON.stringify(JSON.parse(trimmed), null, 2) };
    } catch {
      /* not JSON after all */
    }
  }
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u0008\u000e-\u001f\ufffd]/.test(text)) return { kind: "binary", text: t("log.binary", { n: new TextEncoder().encode(text).length }) };
  return { kind: "text", text };
}

function Pairs({ items }) {
  if (!items.length) return html`<p class="note">${t("log.none")}</p>`;
  return html`<table class="pairs"><tbody>
    ${items.map(([k, v]) => html`<tr><th scope="row">${k}</th><td class="mono">${v}</td></tr>`)}
  </tbody></table>`;
}

export function Inspector({ record }) {
  const [tab, setTab] = useState("general");
  if (record === null || record === undefined) return html`<div class="inspector-empty note">${t("log.select_hint")}</div>`;
  // A refused or failed entry carries its reason as text, not a detail record.
  if (typeof record !== "object") {
    return html`<div class="inspector"><p class="mono">${String(record) || t("log.none")}</p></div>`;
  }
  const onKey = (e) => {
    const i = TABS.findIndex((x) => x.id === tab);
    if (e.key === "ArrowRight") setTab(TABS[(i + 1) % TABS.length].id);
    if (e.key === "ArrowLeft") setTab(TABS[(i + TABS.length - 1) % TABS.length].id);
  };
  const current = TABS.find((x) => x.id === tab);
  let content;
  if (current.group) {
    content = html`<${Pairs} items=${groupItems(record, current.group)} />`;
  } else if (tab === "body") {
    const b = bodyView(record.body);
    content = b.kind === "empty" ? html`<p class="note">${t("log.none")}</p>` : html`<pre class=${"body-view " + b.kind}>${b.text}</pre>`;
  } else {
    content = html`<p>${t("log.time_taken")}: <strong>${Number(record.time) || 0} ms</strong></p>`;
  }
  return html`<div class="inspector">
    <div class="tabs" role="tablist" onKeyDown=${onKey}>
      ${TABS.map((x) => html`<button type="button" role="tab" aria-selected=${x.id === tab} tabIndex=${x.id === tab ? 0 : -1}
        class=${x.id === tab ? "tab active" : "tab"} onClick=${() => setTab(x.id)}>${t(x.label)}</button>`)}
    </div>
    <div role="tabpanel" class="tab-panel">${content}</div>
  </div>`;
}

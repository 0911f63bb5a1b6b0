// The port test: URL, optional rule, and the answer in the inspector.
import { html, useEffect, useRef, useState } from "../lib/html.js";
import { t } from "../lib/i18n.js";
import { api } from "../lib/api.js";
import { ErrorText, useAction } from "./common.js";
import { Inspector } from "./entry_detail.js";

export function PortTestDialog({ port, onClose }) {
  const [url, setUrl] = useState("http://");
  const [rule, setRule] = useState("");
  const [answer, setAnswer] = useState(null);
  const test = useAction();
  const first = useRef(null);
  useEffect(() => {
    first.current && first.current.focus();
    const esc = (e) => e.key === "Escape" && onClose();
    document.addEventListener("keydown", esc);
    return () => document.removeEventListener("keydown", esc);
  }, []);
  const run = (ev) => {
    ev.preventDefault();
    setAnswer(null);
    test.run(async () => {
      const fields = { port, url };
      if (rule.trim()) Object.assign(fields, { action_type: "url", value: rule.trim() });
      setAnswer(await api("/api/test", fields));
    });
  };
  return html`<div class="dialog port-test" role="dialog" aria-modal="true" aria-label=${t("test.title", { port })}>
    <h2>${t("test.title", { port })}</h2>
    <form class="form-grid" onSubmit=${run}>
      <label for="test-url">${t("test.url")}</label>
      <input id="test-url" ref=${first} value=${url} onInput=${(e) => setUrl(e.currentTarget.value)} />
      <label for="test-rule">${t("test.rule")}</label>
      <input id="test-rule" value=${rule} placeholder=${t("test.rule_hint")} onInput=${(e) => setRule(e.currentTarget.value)} />
      <span></span>
      <div class="row-inline">
        <button type="submit" class="primary" disabled=${test.busy}>${t("test.run")}</button>
        <button type="button" onClick=${onClose}>${t("common.close")}</button>
        ${test.busy && html`<span class="note">${t("test.running")}</span>`}
      </div>
    </form>
    <${ErrorText} error=${test.error} />
    ${answer && html`<${Inspector} record=${answer} />`}
  </div>`;
}

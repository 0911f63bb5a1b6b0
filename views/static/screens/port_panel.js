// The side panel that edits one port or adds a new one, beside the grid so
// the user sees which row they edit. Save stays off until something changed;
// Esc cancels.
import { html, useEffect, useRef, useState } from "../lib/html.js";
import { api } from "../lib/api.js";
import { t } from "../lib/i18n.js";
import { ErrorText, useAction } from "../components/common.js";

// Field, label key, and whether the upstream needs it.
const FIELDS = [
  ["name", "port.name", false],
  ["server", "port.server", true],
  ["username", "port.username", true],
  ["password", "port.password", true],
  ["country", "port.country", false],
  ["city", "port.city", false],
  ["sessid", "port.sessid", false],
  ["sess_time", "port.sessTime", false],
];

export function PortPanel({ mode, port, onClose, onSaved }) {
  const adding = mode === "add";
  const [initial, setInitial] = useState(null);
  const [values, setValues] = useState(null);
  const [reveal, setReveal] = useState(false);
  const [fieldErrors, setFieldErrors] = useState({});
  const load = useAction();
  const save = useAction();
  const first = useRef(null);

  useEffect(() => {
    if (adding) {
      const empty = Object.fromEntries(FIELDS.map(([k]) => [k, ""]));
      setInitial(empty);
      setValues(empty);
      return;
    }
    load.run(async () => {
      const r = await api("/api/config_detail", { port });
      const v = Object.fromEntries(FIELDS.map(([k]) => [k, r[k] ?? ""]));
      setInitial(v);
      setValues(v);
    });
  }, [port, mode]);
  useEffect(() => {
    if (values && first.current) first.current.focus();
  }, [values === null]);
  useEffect(() => {
    const esc = (e) => {
      if (e.key === "Escape" && !document.querySelector(".dialog")) onClose();
    };
    document.addEventListener("keydown", esc);
    return () => document.removeEventListener("keydown", esc);
  }, [onClose]);

  const changed = values && initial && FIELDS.some(([k]) => values[k] !== initial[k]);
  const set = (k) => (e) => {
    const v = e.currentTarget.value;
    setValues((old) => ({ ...old, [k]: v }));
    setFieldErrors((old) => ({ ...old, [k]: "" }));
  };

  const submit = (e) => {
    e.preventDefault();
    const missing = {};
    for (const [k, , required] of FIELDS) {
      const v = k === "password" ? values[k] : values[k].trim();
      if (required && v === "") missing[k] = t("port.required");
    }
    setFieldErrors(missing);
    if (Object.keys(missing).length) return;
    save.run(async () => {
      if (adding) {
        const fields = { ...values, minute: values.sess_time };
        delete fields.sess_time;
        // An empty country is left out so the server gives its default.
        if (fields.country === "") delete fields.country;
        const d = await api("/api/set_port", fields);
        onSaved(d.port, true);
      } else {
        const fields = { port };
        for (const [k] of FIELDS) if (values[k] !== initial[k]) fields[k] = values[k];
        await api("/api/update_port", fields);
        onSaved(port, false);
      }
    });
  };

  const title = adding ? t("ports.add") : t("port.editTitle", { port });
  return html`<aside class="side-panel" role="dialog" aria-label=${title}>
    <h2>${title}</h2>
    <${ErrorText} error=${load.error} />
    ${values &&
    html`<form onSubmit=${submit} novalidate>
      <div class="form-grid">
        ${FIELDS.map(
          ([k, label], i) => html`
            <label for=${"pf-" + k}>${t(label)}</label>
            <div class="row-inline">
              <input id=${"pf-" + k} name=${k} ref=${i === 0 ? first : null} autocomplete="off" spellcheck=${false}
                type=${k === "password" && !reveal ? "password" : "text"} value=${values[k]} onInput=${set(k)}
                placeholder=${k === "server" ? "host:port" : k === "country" && adding ? "Global" : ""}
                aria-invalid=${fieldErrors[k] ? "true" : null} />
              ${k === "password" &&
              html`<button type="button" aria-pressed=${reveal} onClick=${() => setReveal(!reveal)}>
                ${reveal ? t("port.hide") : t("port.show")}</button>`}
            </div>
            ${fieldErrors[k] && html`<span class="field-error"><${ErrorText} error=${fieldErrors[k]} /></span>`}
          `,
        )}
      </div>
      ${adding && html`<p class="note">${t("port.addHint")}</p>`}
      <div class="panel-actions">
        <button type="submit" class="primary" disabled=${!changed || save.busy}>${t("common.save")}</button>
        <button type="button" onClick=${onClose}>${t("common.cancel")}</button>
      </div>
      <${ErrorText} error=${save.error} />
    </form>`}
  </aside>`;
}

// Small pieces the screens share: an error line, a confirmation dialog, a
// passing notice, and a hook that runs an API call with its own error state.
import { html, useEffect, useRef, useState } from "../lib/html.js";
import { t } from "../lib/i18n.js";

// An error line; with `onRetry` a failed load offers to try again instead of
// leaving an empty screen.
export function ErrorText({ error, onRetry }) {
  if (!error) return null;
  return html`<p class="error" role="alert">${error}
    ${onRetry && html` <button type="button" onClick=${onRetry}>${t("common.retry")}</button>`}</p>`;
}

// A modal question with one action and Cancel; Esc cancels.
export function ConfirmDialog({ message, action, danger, onConfirm, onCancel }) {
  const ok = useRef(null);
  useEffect(() => {
    ok.current && ok.current.focus();
    const esc = (e) => e.key === "Escape" && onCancel();
    document.addEventListener("keydown", esc);
    return () => document.removeEventListener("keydown", esc);
  }, []);
  return html`<div class="dialog" role="alertdialog" aria-modal="true" aria-label=${message}>
    <p>${message}</p>
    <div class="panel-actions">
      <button type="button" ref=${ok} class=${danger ? "primary danger-bg" : "primary"} onClick=${onConfirm}>${action}</button>
      <button type="button" onClick=${onCancel}>${t("common.cancel")}</button>
    </div>
  </div>`;
}

// A short notice at the bottom of the window that goes by itself.
export function useToast() {
  const [text, setText] = useState("");
  const timer = useRef(0);
  const show = (s) => {
    setText(s);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setText(""), 2500);
  };
  const view = text ? html`<div class="toast" role="status">${text}</div>` : null;
  return [view, show];
}

// Runs an async action with its own busy flag and error text, for the control
// that started it.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const run = async (fn) => {
    setBusy(true);
    setError("");
    try {
      return await fn();
    } catch (e) {
      setError(String(e.message || e));
      return undefined;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

// A record the user edits and saves: read from the server, changed in the
// page, stored, then read back (every state-changing action reloads what it
// changed). `read` resolves the record in its page form.
export function useEditedRecord(read, deps) {
  const [state, setState] = useState(null);
  const [saved, setSaved] = useState(null);
  const load = useAction();
  const save = useAction();
  const [toastView, toast] = useToast();
  const reload = () =>
    load.run(async () => {
      const s = await read();
      setState(s);
      setSaved(s);
    });
  useEffect(() => {
    reload();
  }, deps);
  return {
    state,
    changed: state !== null && saved !== null && JSON.stringify(state) !== JSON.stringify(saved),
    set: (k, v) => setState((s) => ({ ...s, [k]: v })),
    revert: () => setState(saved),
    store: (write, message) =>
      save.run(async () => {
        await write();
        toast(message);
        await reload();
      }),
    loadError: load.error,
    reload,
    saveError: save.error,
    saving: save.busy,
    toastView,
  };
}

// The account switch as a profile picker: the account the configuration
// belongs to, a switch to another by name, and the names used before on this
// browser. The server refuses unsafe names; its reason is shown as it is.
import { html, useState } from "../lib/html.js";
import { api } from "../lib/api.js";
import { lang, t } from "../lib/i18n.js";
import { currentAccount, refreshAccount } from "../lib/account.js";
import { ErrorText, useAction, useToast } from "../components/common.js";

const RECENT_KEY = "tansel.accounts";

function recent() {
  try {
    const list = JSON.parse(localStorage.getItem(RECENT_KEY) || "[]");
    return Array.isArray(list) ? list.filter((x) => typeof x === "string") : [];
  } catch {
    return [];
  }
}

function remember(name) {
  try {
    localStorage.setItem(RECENT_KEY, JSON.stringify([name, ...recent().filter((x) => x !== name)].slice(0, 10)));
  } catch {
    /* not kept */
  }
}

export function AccountsScreen() {
  const [name, setName] = useState("");
  const [, setTick] = useState(0);
  const sw = useAction();
  const [toastView, toast] = useToast();
  const account = currentAccount();
  const switchTo = (target) =>
    sw.run(async () => {
      // The port list request carries the signed-in account; the server
      // saves the current account's ports and loads the other's.
      const d = await api("/api/account_list", { userName: target, lang: lang() });
      remember(target);
      await refreshAccount();
      setName("");
      setTick((n) => n + 1);
      toast(t("account.switched", { name: target, n: (d.list || []).length }));
    });
  const submit = (e) => {
    e.preventDefault();
    if (name.trim() === "") {
      sw.setError(t("account.nameRequired"));
      return;
    }
    switchTo(name);
  };
  const others = recent().filter((x) => x !== account);
  return html`<section class="screen accounts-screen">
    <h1>${t("nav.account")}</h1>
    <div class="card">
      <p>${t("account.current")}: <strong data-current-account>${account === null ? "…" : account || t("account.none")}</strong></p>
      <p class="note">${t("account.explain")}</p>
    </div>
    <form class="card" onSubmit=${submit}>
      <label class="row-inline">
        <span>${t("account.switchTo")}</span>
        <input value=${name} onInput=${(e) => setName(e.currentTarget.value)} autocomplete="username" spellcheck=${false} maxlength="200" />
        <button type="submit" class="primary" disabled=${sw.busy}>${t("account.switch")}</button>
      </label>
      <${ErrorText} error=${sw.error && t("account.refused", { msg: sw.error })} />
      ${others.length > 0 &&
      html`<div class="toolbar" role="group" aria-label=${t("account.recent")}>
        <span class="note">${t("account.recent")}</span>
        ${others.map((n) => html`<button type="button" disabled=${sw.busy} onClick=${() => switchTo(n)}>${n}</button>`)}
      </div>`}
    </form>
    ${toastView}
  </section>`;
}

import { html } from "../lib/html.js";
import { t } from "../lib/i18n.js";

export function AccountsScreen() {
  return html`<section class="screen"><h1>${t("nav.account")}</h1></section>`;
}

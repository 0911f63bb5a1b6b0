// The usage log screen (list, filters, inspector, live mode).
import { html } from "../lib/html.js";
import { t } from "../lib/i18n.js";

export function LogScreen() {
  return html`<section class="screen"><h1>${t("nav.log")}</h1></section>`;
}

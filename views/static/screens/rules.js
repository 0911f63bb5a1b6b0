import { html } from "../lib/html.js";
import { t } from "../lib/i18n.js";

export function RulesScreen() {
  return html`<section class="screen"><h1>${t("nav.rules")}</h1></section>`;
}

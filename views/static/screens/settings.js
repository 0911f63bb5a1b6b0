import { html } from "../lib/html.js";
import { t } from "../lib/i18n.js";

export function SettingsScreen() {
  return html`<section class="screen"><h1>${t("nav.settings")}</h1></section>`;
}

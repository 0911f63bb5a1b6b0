import { html } from "../lib/html.js";
import { t } from "../lib/i18n.js";

export function BrowserScreen() {
  return html`<section class="screen"><h1>${t("nav.browser")}</h1></section>`;
}

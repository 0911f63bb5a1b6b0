import { html } from "../lib/html.js";
import { t } from "../lib/i18n.js";

export function PortsScreen() {
  return html`<section class="screen"><h1>${t("nav.ports")}</h1></section>`;
}

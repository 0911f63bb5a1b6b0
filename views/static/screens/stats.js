// The statistics screen (per-protocol and per-host tables with charts).
import { html } from "../lib/html.js";
import { t } from "../lib/i18n.js";

export function StatsScreen() {
  return html`<section class="screen"><h1>${t("nav.stats")}</h1></section>`;
}

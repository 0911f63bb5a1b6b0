// The port test: URL, optional rule, and the answer in the inspector.
import { html } from "../lib/html.js";
import { t } from "../lib/i18n.js";

export function PortTestDialog({ port, onClose }) {
  return html`<div class="dialog" role="dialog" aria-label=${t("ports.test") + " " + port}>
    <p>${t("ports.test")} ${port}</p>
    <button type="button" onClick=${onClose}>${t("common.close")}</button>
  </div>`;
}

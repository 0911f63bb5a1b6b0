// The detail of one usage-log entry or port-test answer, in tabs General /
// Request / Response / Body / Timing.
import { html } from "../lib/html.js";

export function Inspector({ record }) {
  return html`<pre class="inspector">${record ? JSON.stringify(record, null, 2) : ""}</pre>`;
}

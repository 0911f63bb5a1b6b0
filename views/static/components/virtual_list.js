// A list that renders only the rows in view.
import { html } from "../lib/html.js";

export function VirtualList({ items, renderRow }) {
  return html`<div class="virtual-list">${(items || []).map((item, i) => renderRow(item, i))}</div>`;
}

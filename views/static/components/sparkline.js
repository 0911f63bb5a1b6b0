// A port's requests over its last hour as a tiny inline SVG: one per grid
// row, so no chart library instance each. Scaled to the row's own busiest
// minute (the shape tells when, the tooltip tells how many); a port without
// entries shows a flat line at the bottom.
import { html } from "../lib/html.js";

const WIDTH = 48; // the grid has no room to spare: a dot under a pixel per minute
const HEIGHT = 18;
const PAD = 2; // keeps the stroke inside the box at the top and bottom

export function sparkPoints(values, width = WIDTH, height = HEIGHT) {
  const max = Math.max(0, ...values);
  const step = values.length > 1 ? width / (values.length - 1) : 0;
  return values
    .map((v, i) => {
      const y = max > 0 ? height - PAD - ((height - 2 * PAD) * v) / max : height - PAD;
      return `${+(i * step).toFixed(1)},${+y.toFixed(1)}`;
    })
    .join(" ");
}

export function Sparkline({ values, title }) {
  const empty = !values.some((v) => v > 0);
  return html`<svg class=${"spark" + (empty ? " empty" : "")} width=${WIDTH} height=${HEIGHT} viewBox=${`0 0 ${WIDTH} ${HEIGHT}`}
    role="img" aria-label=${title}>
    <title>${title}</title>
    <polygon points=${`0,${HEIGHT - PAD} ${sparkPoints(values)} ${WIDTH},${HEIGHT - PAD}`} />
    <polyline points=${sparkPoints(values)} />
  </svg>`;
}

// One chart over time of the series answer (requests, bytes or failures per
// key), stacked, drawn by uPlot. Colours of the axes follow the page's theme;
// the legend names each key with its sum, or its exact value in the bucket
// under the cursor.
import uPlot from "../vendor/uPlot.esm.js";
import { html, useEffect, useRef, useState } from "../lib/html.js";
import { stack, stepData } from "../lib/series.js";

// Ten colours that stay apart from each other on a light and a dark panel,
// and a grey for "other".
const PALETTE = ["#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#3fa7d6"];
const OTHER_COLOUR = "#8a8f98";
const HEIGHT = 170;
// Whole counts only: no "0.5 requests" on the axis.
const COUNT_STEPS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5, 1e6, 1e7, 1e8];
// Byte ticks at round binary sizes (5 KB, not 4.9 KB).
const BYTE_STEPS = [0, 1, 2, 3, 4, 5].flatMap((k) => [1, 2, 5, 10, 20, 50, 100, 200, 500].map((n) => n * 1024 ** k));

// Time ticks in the page's language: hours and minutes, with the date under
// the first tick and wherever the day changes; dates alone once ticks are a
// day or more apart.
function timeTicks(u, splits, axisIdx, space, incr) {
  const locale = document.documentElement.lang || undefined;
  let lastDay = "";
  return splits.map((v) => {
    if (v == null) return null;
    const d = new Date(v * 1000);
    const day = d.toLocaleDateString(locale, { month: "numeric", day: "numeric" });
    if (incr >= 86400) return day;
    const time = d.toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });
    const text = day !== lastDay ? `${time}\n${day}` : time;
    lastDay = day;
    return text;
  });
}

function colourOf(key, index) {
  return key === "other" ? OTHER_COLOUR : PALETTE[index % PALETTE.length];
}

function themeColours() {
  const css = getComputedStyle(document.documentElement);
  const get = (name, fallback) => css.getPropertyValue(name).trim() || fallback;
  return { text: get("--muted", "#5b6470"), line: get("--line", "#d8dde3") };
}

// Re-renders its user when the system switches between light and dark.
function useColourScheme() {
  const [dark, setDark] = useState(() => matchMedia("(prefers-color-scheme: dark)").matches);
  useEffect(() => {
    const query = matchMedia("(prefers-color-scheme: dark)");
    const change = () => setDark(query.matches);
    query.addEventListener("change", change);
    return () => query.removeEventListener("change", change);
  }, []);
  return dark;
}

// `answer`: the series route's data; `field`: requests | bytes | failures;
// `format`: a value as the legend and the axis show it; `labelOf`: a key's
// legend text; `timeLabel`: the legend's name of the time axis, `wholeLabel`
// what it reads while the cursor is off the chart and the legend shows each
// key's sum over the whole range.
export function TimeChart({ answer, field, format, counts, labelOf, timeLabel, wholeLabel, label, syncKey }) {
  const wrap = useRef(null);
  const dark = useColourScheme();
  useEffect(() => {
    const el = wrap.current;
    if (!el) return undefined;
    const { xs, raw } = stepData(answer, field);
    const last = xs.length - 2; // the repeated end point reads as the last bucket
    const sums = answer.series.map((s) => s[field].reduce((a, b) => a + b, 0));
    const shown = raw.map(() => true);
    const colours = themeColours();
    const axis = {
      stroke: colours.text,
      grid: { stroke: colours.line, width: 1 },
      ticks: { stroke: colours.line, width: 1 },
      font: "11px system-ui, sans-serif",
    };
    const series = [
      {
        label: timeLabel,
        value: (u, v, si, di) => (di == null ? wholeLabel : new Date(xs[Math.min(di, last)] * 1000).toLocaleString()),
      },
      ...answer.series.map((s, i) => {
        const colour = colourOf(s.key, i);
        return {
          label: labelOf(s.key),
          stroke: colour,
          width: 1,
          fill: colour + (dark ? "b0" : "90"),
          paths: uPlot.paths.stepped({ align: 1 }),
          points: { show: false },
          value: (u, v, si, di) => format(di == null ? sums[si - 1] : raw[si - 1][Math.min(di, last)]),
        };
      }),
    ];
    const y = {
      ...axis,
      size: 64,
      incrs: counts ? COUNT_STEPS : BYTE_STEPS,
      values: (u, vals) => vals.map((v) => (counts && !Number.isInteger(v) ? "" : format(v))),
    };
    const first = stack(raw, shown);
    const opts = {
      width: Math.max(200, el.clientWidth),
      height: HEIGHT,
      series,
      bands: first.bands,
      axes: [{ ...axis, values: timeTicks }, y],
      // Stacked amounts read from zero, even when no bucket is empty.
      scales: { x: { time: true }, y: { range: (u, min, max) => uPlot.rangeNum(0, Math.max(max, 1), 0.1, true) } },
      cursor: { sync: { key: syncKey }, points: { show: false }, y: false },
      legend: { live: true },
      hooks: {
        // A key taken out in the legend leaves the stack: the rest close up.
        setSeries: [
          (u, si) => {
            if (si == null || si < 1) return;
            shown[si - 1] = u.series[si].show;
            const next = stack(raw, shown);
            u.delBand(null);
            next.bands.forEach((b) => u.addBand(b));
            u.setData([xs, ...next.data]);
          },
        ],
      },
    };
    const chart = new uPlot(opts, [xs, ...first.data], el);
    chart.root.setAttribute("aria-label", label);
    chart.root.setAttribute("role", "figure");
    const resize = new ResizeObserver(() => {
      const width = Math.max(200, el.clientWidth);
      if (width !== chart.width) chart.setSize({ width, height: HEIGHT });
    });
    resize.observe(el);
    return () => {
      resize.disconnect();
      chart.destroy();
    };
  }, [answer, field, dark, label]);
  return html`<div class="time-chart" ref=${wrap}></div>`;
}

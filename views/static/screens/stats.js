// The statistics screen: charts over time of the series route (requests,
// traffic and failures per port or per host, stacked), then the per-protocol
// and per-host tables of the stats route, sortable, each with a bar per row
// (requests) to compare at a glance.
import { html, useEffect, useRef, useState } from "../lib/html.js";
import { t } from "../lib/i18n.js";
import { api, download } from "../lib/api.js";
import { formatBytes } from "../lib/format.js";
import { BUCKETS } from "../lib/series.js";
import { ErrorText, useAction } from "../components/common.js";
import { TimeChart } from "../components/time_chart.js";

export function sortRows(rows, key, descending) {
  const sorted = [...(rows || [])].sort((a, b) => {
    const x = a[key];
    const y = b[key];
    const c = typeof x === "number" && typeof y === "number" ? x - y : String(x ?? "").localeCompare(String(y ?? ""));
    return descending ? -c : c;
  });
  return sorted;
}

function StatsTable({ title, rows, titleLabel }) {
  const [sort, setSort] = useState({ key: "request_num", descending: true });
  const shown = sortRows(rows, sort.key, sort.descending);
  const max = Math.max(1, ...shown.map((r) => r.request_num || 0));
  const header = (key, label, cls) => {
    const active = sort.key === key;
    return html`<th class=${cls} aria-sort=${active ? (sort.descending ? "descending" : "ascending") : "none"}>
      <button type="button" class="sort" onClick=${() => setSort({ key, descending: active ? !sort.descending : key !== "title" })}>
        ${label}${active ? (sort.descending ? " ▾" : " ▴") : ""}</button></th>`;
  };
  return html`<div class="card stats-card">
    <h2>${title}</h2>
    ${shown.length === 0
      ? html`<p class="note">${t("stats.empty")}</p>`
      : html`<table class="grid">
          <thead><tr>${header("title", titleLabel)}${header("request_num", t("stats.requests"), "num")}${header("flows", t("stats.traffic"), "num")}<th>${t("stats.share")}</th></tr></thead>
          <tbody>${shown.map((r) => html`<tr>
            <td class="mono">${r.title === "" ? t("stats.blank") : r.title}</td>
            <td class="num">${r.request_num}</td>
            <td class="num">${formatBytes(r.flows)}</td>
            <td class="bar-cell"><span class="bar" style=${{ width: Math.round((100 * (r.request_num || 0)) / max) + "%" }}
              title=${`${r.request_num} / ${max}`}></span></td>
          </tr>`)}</tbody>
        </table>`}
  </div>`;
}

// A row of buttons of which one is pressed.
function Choice({ label, options, value, onChange }) {
  return html`<div class="choice" role="group" aria-label=${label}>
    ${options.map((o) => html`<button type="button" aria-pressed=${o.value === value}
      onClick=${() => onChange(o.value)}>${o.label}</button>`)}
  </div>`;
}

function SeriesCharts({ answer, bucket }) {
  const per = t(BUCKETS.find((b) => b.seconds === bucket)?.label || "stats.bucket_1m");
  const labelOf = (key) => (key === "other" ? t("stats.other") : key === "" ? t("stats.blank") : key);
  const count = (v) => String(Math.round(v));
  const chart = (field, title, format, counts) => html`<div class="card chart-card">
    <h2>${title}</h2>
    <${TimeChart} answer=${answer} field=${field} format=${format} counts=${counts} labelOf=${labelOf}
      timeLabel=${t("stats.time")} wholeLabel=${t("stats.whole_range")} label=${title} syncKey="stats" />
  </div>`;
  return html`<div class="charts">
    ${chart("requests", t("stats.requests_per", { per }), count, true)}
    ${chart("bytes", t("stats.traffic_per", { per }), formatBytes, false)}
    ${chart("failures", t("stats.failures_per", { per }), count, true)}
  </div>`;
}

export function StatsScreen() {
  const [data, setData] = useState(null);
  const [bucket, setBucket] = useState(60);
  const [by, setBy] = useState("port");
  const [series, setSeries] = useState(null); // {answer, bucket}
  const load = useAction();
  const seriesLoad = useAction();
  const act = useAction();
  const reload = () => load.run(async () => setData(await api("/api/log/stats")));
  // Only the answer to the latest choice is drawn, whatever order answers come in.
  const asked = useRef(0);
  const reloadSeries = async () => {
    const n = ++asked.current;
    const ok = await seriesLoad.run(async () => {
      const answer = await api("/api/log/series", { bucket, by });
      if (n === asked.current) setSeries({ answer, bucket });
      return true;
    });
    // A refused choice (too many buckets) shows its reason, not the previous choice's charts.
    if (!ok && n === asked.current) setSeries(null);
  };
  useEffect(() => {
    reload();
  }, []);
  useEffect(() => {
    reloadSeries();
  }, [bucket, by]);
  return html`<section class="screen stats-screen">
    <h1>${t("nav.stats")}</h1>
    <div class="toolbar">
      <span class="count">${data ? t("stats.total", { n: data.request_num }) : t("log.loading")}</span>
      <span class="spacer"></span>
      <button type="button" onClick=${() => {
        reload();
        reloadSeries();
      }}>${t("stats.refresh")}</button>
      <button type="button" onClick=${() => act.run(() => download("/api/log/stats_download", {}, "StatsRecord.csv"))}>${t("common.download")}</button>
    </div>
    <div class="toolbar">
      <${Choice} label=${t("stats.bucket")} value=${bucket} onChange=${setBucket}
        options=${BUCKETS.map((b) => ({ value: b.seconds, label: t(b.label) }))} />
      <${Choice} label=${t("stats.key")} value=${by} onChange=${setBy}
        options=${[{ value: "port", label: t("stats.by_port") }, { value: "host", label: t("stats.by_host") }]} />
    </div>
    <${ErrorText} error=${seriesLoad.error} onRetry=${reloadSeries} />
    ${!series && !seriesLoad.error && html`<p class="card note">${t("log.loading")}</p>`}
    ${series &&
    (series.answer.series.length === 0
      ? html`<p class="card note" data-charts-empty>${t("stats.charts_empty")}</p>`
      : html`<${SeriesCharts} answer=${series.answer} bucket=${series.bucket} />`)}
    <${ErrorText} error=${load.error} onRetry=${reload} />
    <${ErrorText} error=${act.error} />
    ${data && html`<div class="two-cols">
      <${StatsTable} title=${t("stats.by_protocol")} titleLabel=${t("stats.protocol")} rows=${data.protocol} />
      <${StatsTable} title=${t("stats.by_host")} titleLabel=${t("stats.host")} rows=${data.domain} />
    </div>
    <p class="note">${t("stats.host_note")}</p>`}
  </section>`;
}

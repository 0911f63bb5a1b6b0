// The usage log screen: the list with the server's filters, a virtual list
// of rows, the inspector of the selected entry, and the Live switch that
// follows the delta monitor with pause, a cap on rows kept and an "N new"
// marker when the user is reading (scrolled or selected).
import { html, useEffect, useMemo, useRef, useState } from "../lib/html.js";
import { t } from "../lib/i18n.js";
import { api, download } from "../lib/api.js";
import { copyText, debounce, formatBytes } from "../lib/format.js";
import { ConfirmDialog, ErrorText, useAction, useToast } from "../components/common.js";
import { Inspector, groupItems } from "../components/entry_detail.js";
import { VirtualList } from "../components/virtual_list.js";
import { matchesFilters, openLiveFeed } from "../components/live_feed.js";

const ROW_HEIGHT = 28;
const CAPS = [1000, 5000, 20000, 100000];
const CATEGORIES = ["all", "https", "http"];

export function entryKey(e) {
  return `${e.uuid}|${e.rowIndex}`;
}

// 2xx neutral, 3xx muted, 4xx amber, 5xx and failures red.
export function statusClass(e) {
  const s = Number(e.status);
  if (e.code !== 200 || s >= 500) return "st-bad";
  if (s >= 400) return "st-warn";
  if (s >= 300) return "st-muted";
  return "";
}

function quote(s) {
  return "'" + String(s).replace(/'/g, "'\\''") + "'";
}

// The request of an entry as a curl command through its port.
export function curlOf(entry, host = "127.0.0.1") {
  const record = entry.result && typeof entry.result === "object" ? entry.result : null;
  const general = Object.fromEntries(groupItems(record, 1).map(([k, v]) => [k.toLowerCase(), v]));
  const method = general["request method"] || "GET";
  let url = general["request url"] || entry.url || entry.host || "";
  if (method === "CONNECT" || entry.use_protocol === "https") url = "https://" + String(url).replace(/^https?:\/\//, "");
  else if (url.startsWith("/")) url = "http://" + (entry.host || "").replace(/:80$/, "") + url;
  else if (!/^[a-z]+:\/\//i.test(url)) url = "http://" + url;
  const parts = ["curl", "-x", quote(`http://${host}:${entry.port}`)];
  if (method !== "GET" && method !== "CONNECT") parts.push("-X", quote(method));
  const seen = new Set();
  for (const [k, v] of groupItems(record, 2)) {
    const lower = k.toLowerCase();
    if (lower === "host" || lower === "content-length" || seen.has(lower)) continue;
    seen.add(lower);
    parts.push("-H", quote(`${k}: ${v}`));
  }
  parts.push(quote(url));
  return parts.join(" ");
}

function Row({ e, selected, onSelect }) {
  const trouble = e.troubleshooting && e.troubleshooting !== "-" ? e.troubleshooting : "";
  return html`<div role="option" aria-selected=${selected} class=${`log-row ${statusClass(e)}${selected ? " selected" : ""}`}
    style=${{ height: ROW_HEIGHT + "px" }} onClick=${onSelect} title=${e.url}>
    <span class="mono">${e.use_time}</span>
    <span class="num">${e.port}</span>
    <span>${e.use_protocol}</span>
    <span class="url">${e.url}</span>
    <span class="num">${e.status}</span>
    <span class="num">${e.flows > 0 ? formatBytes(e.flows) : ""}</span>
    <span class="num">${e.time}</span>
    <span class="trouble">${trouble}</span>
  </div>`;
}

export function LogScreen() {
  const [filters, setFilters] = useState({ port: "", filter: "", cate: "all" });
  const [applied, setApplied] = useState(filters);
  const [rows, setRows] = useState(null);
  const [pending, setPending] = useState([]);
  const [selected, setSelected] = useState(null);
  const [live, setLive] = useState(false);
  const [paused, setPaused] = useState(false);
  const [cap, setCap] = useState(5000);
  const [feedState, setFeedState] = useState("");
  const [confirmClear, setConfirmClear] = useState(false);
  const [scrollTo, setScrollTo] = useState(null);
  const load = useAction();
  const act = useAction();
  const [toastView, toast] = useToast();
  // What the live feed's handler reads without restarting the feed.
  const reading = useRef({ scrolled: false, selected: null, paused: false, cap, applied });
  reading.current = { ...reading.current, selected, paused, cap, applied };

  const applyLater = useMemo(() => debounce((f) => setApplied(f), 250), []);
  const change = (name) => (ev) => {
    const f = { ...filters, [name]: ev.currentTarget.value };
    setFilters(f);
    applyLater(f);
  };

  const reload = () =>
    load.run(async () => {
      const data = await api("/api/log/list", applied);
      setRows(data || []);
      setPending([]);
    });

  useEffect(() => {
    if (!live) reload();
    else setRows((r) => (r || []).filter((e) => matchesFilters(e, applied)));
  }, [applied, live]);

  useEffect(() => {
    if (!live) return undefined;
    const close = openLiveFeed({
      last: 500,
      onState: setFeedState,
      onRows: (list, fresh) => {
        const r = reading.current;
        const kept = list.filter((e) => matchesFilters(e, r.applied));
        if (fresh) {
          setRows(kept.slice(0, r.cap));
          setPending([]);
        } else if (r.paused || r.scrolled || r.selected) {
          // The user is reading: new rows wait behind the marker.
          setPending((p) => kept.concat(p).slice(0, r.cap));
        } else {
          setRows((old) => kept.concat(old || []).slice(0, r.cap));
        }
      },
    });
    return close;
  }, [live]);

  const showPending = () => {
    setRows((old) => pending.concat(old || []).slice(0, cap));
    setPending([]);
    setScrollTo(0);
  };

  const list = rows || [];
  const index = selected ? list.findIndex((e) => entryKey(e) === selected) : -1;
  const entry = index >= 0 ? list[index] : null;

  const onKey = (ev) => {
    if (ev.key !== "ArrowDown" && ev.key !== "ArrowUp") return;
    ev.preventDefault();
    if (!list.length) return;
    const next = index < 0 ? 0 : Math.min(list.length - 1, Math.max(0, index + (ev.key === "ArrowDown" ? 1 : -1)));
    setSelected(entryKey(list[next]));
    setScrollTo(next);
  };

  const clear = () =>
    act.run(async () => {
      setConfirmClear(false);
      await api("/api/log/clear");
      setSelected(null);
      setPending([]);
      if (live) setRows([]);
      else await reload();
    });

  return html`<section class="screen log-screen">
    <h1>${t("nav.log")}</h1>
    <div class="toolbar" role="search">
      <label>${t("log.port")} <input size="7" value=${filters.port} onInput=${change("port")} aria-label=${t("log.port")} /></label>
      <label>${t("log.filter")} <input class="filter-box" value=${filters.filter} onInput=${change("filter")} aria-label=${t("log.filter")} /></label>
      <label>${t("log.category")} <select value=${filters.cate} onChange=${change("cate")}>
        ${CATEGORIES.map((c) => html`<option value=${c}>${c === "all" ? t("log.all") : c}</option>`)}
      </select></label>
      <span class="count" role="status">${t("log.count", { n: list.length })}</span>
      <span class="spacer"></span>
      <button type="button" aria-pressed=${live} class=${live ? "primary" : ""} onClick=${() => { setLive(!live); setPaused(false); setPending([]); }}>${t("log.live")}</button>
      ${live && html`<button type="button" aria-pressed=${paused} onClick=${() => setPaused(!paused)}>${paused ? t("log.resume") : t("log.pause")}</button>
        <label>${t("log.keep")} <select value=${cap} onChange=${(e) => setCap(Number(e.currentTarget.value))}>
          ${CAPS.map((c) => html`<option value=${c}>${c}</option>`)}</select></label>
        <span class="note">${feedState && t("monitor." + feedState)}</span>`}
      <button type="button" onClick=${() => act.run(() => download("/api/log/download", applied, "use_log.json"))}>${t("common.download")}</button>
      <button type="button" title=${t("log.har_hint")} onClick=${() => act.run(() => download("/api/log/har", applied, "use_log.har"))}>${t("log.har")}</button>
      <button type="button" onClick=${() => act.run(() => download("/api/log/stats_download", {}, "StatsRecord.csv"))}>${t("log.stats_csv")}</button>
      <button type="button" class="danger" onClick=${() => setConfirmClear(true)}>${t("log.clear")}</button>
    </div>
    <${ErrorText} error=${act.error} />
    <${ErrorText} error=${load.error} onRetry=${reload} />
    ${pending.length > 0 && html`<button type="button" class="new-marker" onClick=${showPending}>${t("log.new_rows", { n: pending.length })}</button>`}
    <div class="log-head" aria-hidden="true">
      <span>${t("log.time")}</span><span class="num">${t("log.port")}</span><span>${t("log.protocol")}</span><span>${t("log.url")}</span>
      <span class="num">${t("log.status")}</span><span class="num">${t("log.bytes")}</span><span class="num">${t("log.duration")}</span><span>${t("log.reason")}</span>
    </div>
    <div class="log-list" tabIndex="0" onKeyDown=${onKey}>
      ${rows === null
        ? html`<div class="note">${t("log.loading")}</div>`
        : list.length === 0
          ? html`<div class="note empty">${t("log.empty")}</div>`
          : html`<${VirtualList} items=${list} rowHeight=${ROW_HEIGHT} height=${Math.max(200, Math.round(window.innerHeight * 0.42))}
              label=${t("nav.log")} scrollTo=${scrollTo}
              onScroll=${(top) => { reading.current.scrolled = top > 0; }}
              renderRow=${(e) => html`<${Row} key=${entryKey(e)} e=${e} selected=${entryKey(e) === selected}
                onSelect=${() => setSelected(entryKey(e) === selected ? null : entryKey(e))} />`} />`}
    </div>
    ${entry && html`<div class="detail card">
      <div class="toolbar">
        <strong class="url">${entry.url}</strong>
        <span class=${statusClass(entry)}>${entry.status || (entry.code === 200 ? "" : t("log.failed"))}</span>
        <span class="spacer"></span>
        <button type="button" onClick=${async () => toast((await copyText(curlOf(entry, location.hostname))) ? t("log.copied") : t("log.copy_failed"))}>${t("log.copy_curl")}</button>
        <button type="button" onClick=${() => setSelected(null)}>${t("common.close")}</button>
      </div>
      ${entry.troubleshooting && entry.troubleshooting !== "-" && html`<p class="error">${entry.troubleshooting}</p>`}
      <${Inspector} record=${entry.result} />
    </div>`}
    ${confirmClear && html`<${ConfirmDialog} message=${t("log.clear_confirm")} action=${t("log.clear")} danger=${true}
      onConfirm=${clear} onCancel=${() => setConfirmClear(false)} />`}
    ${toastView}
  </section>`;
}

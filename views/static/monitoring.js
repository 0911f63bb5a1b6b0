// Full-window live log for a second screen: follows the delta monitor, keeps
// the newest rows (a cap), newest on top; every text goes in as text.
import { openLiveFeed } from "./components/live_feed.js";
import { initI18n, t } from "./lib/i18n.js";

const CAP = 2000;
const root = document.getElementById("monitor");
let rows = [];

function cell(text, cls) {
  const td = document.createElement("td");
  td.textContent = text ?? "";
  if (cls) td.className = cls;
  return td;
}

function statusClass(e) {
  const s = Number(e.status);
  if (e.code !== 200 || s >= 500) return "st-bad";
  if (s >= 400) return "st-warn";
  if (s >= 300) return "st-muted";
  return "";
}

function rowOf(e) {
  const tr = document.createElement("tr");
  tr.className = statusClass(e);
  const trouble = e.troubleshooting && e.troubleshooting !== "-" ? e.troubleshooting : "";
  tr.append(
    cell(e.use_time, "mono"),
    cell(e.port, "num"),
    cell(e.use_protocol),
    cell(e.url, "url"),
    cell(e.status),
    cell(e.bandwidth, "num"),
    cell(e.time, "num"),
    cell(trouble, "trouble"),
  );
  return tr;
}

async function start() {
  try {
    await initI18n();
  } catch {
    /* English keys stay readable enough */
  }
  document.title = t("monitor.title");
  const bar = document.createElement("header");
  bar.className = "monitor-bar";
  const title = document.createElement("h1");
  title.textContent = t("monitor.title");
  const state = document.createElement("span");
  state.className = "count";
  state.setAttribute("role", "status");
  const count = document.createElement("span");
  count.className = "count";
  bar.append(title, state, count);
  const table = document.createElement("table");
  table.className = "grid monitor-table";
  const head = document.createElement("thead");
  const hr = document.createElement("tr");
  for (const k of ["log.time", "log.port", "log.protocol", "log.url", "log.status", "log.bytes", "log.duration", "log.reason"]) {
    const th = document.createElement("th");
    th.textContent = t(k);
    hr.appendChild(th);
  }
  head.appendChild(hr);
  const body = document.createElement("tbody");
  table.append(head, body);
  root.append(bar, table);

  openLiveFeed({
    last: 500,
    onState: (s) => (state.textContent = t("monitor." + s)),
    onRows: (list, fresh) => {
      if (fresh) {
        rows = list.slice(0, CAP);
        body.replaceChildren(...rows.map(rowOf));
      } else {
        rows = list.concat(rows).slice(0, CAP);
        const frag = document.createDocumentFragment();
        for (const e of list) frag.appendChild(rowOf(e));
        body.insertBefore(frag, body.firstChild);
        while (body.childElementCount > CAP) body.lastElementChild.remove();
      }
      count.textContent = t("monitor.rows", { n: rows.length });
    },
  });
}

start();

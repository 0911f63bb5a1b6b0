// The port grid, the home screen: one dense row per port with its address,
// state, counters and actions; a side panel edits or adds a port.
import { html, useEffect, useMemo, useRef, useState } from "../lib/html.js";
import { api, download } from "../lib/api.js";
import { lang, onLanguageChange, t } from "../lib/i18n.js";
import { copyText, debounce, middleEllipsis } from "../lib/format.js";
import { navigate } from "../lib/nav.js";
import { ConfirmDialog, ErrorText, useAction, useToast } from "../components/common.js";
import { PortTestDialog } from "../components/port_test_dialog.js";
import { Sparkline } from "../components/sparkline.js";
import { lastSlots } from "../lib/series.js";
import { PortPanel } from "./port_panel.js";

const NUMERIC = new Set(["port", "connect_num", "connect_success", "connect_flows"]);
const SPARK_SLOTS = 60; // minutes
const SPARK_REFRESH_MS = 60000;

function cellText(code, row) {
  const v = row[code];
  if (code === "password") return v ? "••••••" : "";
  if (code === "port_status") return Number(v) === 1 ? t("ports.state.closed") : t("ports.state.open");
  if (v === undefined || v === null) return "";
  return String(v);
}

function isClosed(row) {
  return Number(row.port_status) === 1;
}

// The address forms a user pastes into another program.
function addressForms(row) {
  const local = `127.0.0.1:${row.port}`;
  const forms = [
    { label: local, text: local },
    { label: `http://${local}`, text: `http://${local}` },
    { label: `socks5://${local}`, text: `socks5://${local}` },
  ];
  if (row.host && row.host !== "127.0.0.1") {
    const lan = `${row.host}:${row.port}`;
    forms.push({ label: `${t("ports.lan")} ${lan}`, text: lan });
    forms.push({ label: `http://${lan}`, text: `http://${lan}` });
    forms.push({ label: `socks5://${lan}`, text: `socks5://${lan}` });
  }
  return forms;
}

function AddressCell({ row, onCopied }) {
  const [open, setOpen] = useState(false);
  const local = `127.0.0.1:${row.port}`;
  const copy = async (text) => {
    setOpen(false);
    onCopied((await copyText(text)) ? t("ports.copied", { text }) : t("ports.copyFailed"));
  };
  return html`<div class="menu-wrap row-inline">
    <button type="button" class="icon mono" title=${t("ports.copyAddress")} aria-label=${t("ports.copyAddress") + " " + local}
      onClick=${() => copy(local)}>${local}</button>
    <button type="button" class="icon" aria-haspopup="menu" aria-expanded=${open} aria-label=${t("ports.addressForms")}
      onClick=${() => setOpen(!open)}>▾</button>
    ${open &&
    html`<div class="menu" role="menu" onKeyDown=${(e) => e.key === "Escape" && setOpen(false)}>
      ${addressForms(row).map((f) => html`<button type="button" role="menuitem" class="mono" onClick=${() => copy(f.text)}>${f.label}</button>`)}
    </div>`}
  </div>`;
}

function MoreMenu({ row, onAction }) {
  const [open, setOpen] = useState(false);
  const item = (label, fn, cls) =>
    html`<button type="button" role="menuitem" class=${cls || ""} onClick=${() => {
      setOpen(false);
      fn();
    }}>${label}</button>`;
  return html`<div class="menu-wrap">
    <button type="button" class="icon" aria-haspopup="menu" aria-expanded=${open} aria-label=${t("ports.more") + " " + row.port}
      onClick=${() => setOpen(!open)}>⋯</button>
    ${open &&
    html`<div class="menu" role="menu" onKeyDown=${(e) => e.key === "Escape" && setOpen(false)}>
      ${item(t("ports.rotate"), () => onAction("rotate", [row.port]))}
      ${item(t("ports.launchChrome"), () => onAction("launch", row, "chrome"))}
      ${item(t("ports.launchEdge"), () => onAction("launch", row, "edge"))}
      ${item(t("ports.listsAndRule"), () => navigate(`/Dashboard/Rules?port=${row.port}`))}
      ${item(t("ports.browserSettings"), () => navigate(`/Dashboard/Browser?port=${row.port}`))}
      ${item(t("common.delete"), () => onAction("delete", [row.port]), "danger")}
    </div>`}
  </div>`;
}

function ColumnsChooser({ onSaved }) {
  const [open, setOpen] = useState(false);
  const [list, setList] = useState([]);
  const [chosen, setChosen] = useState(new Set());
  const { busy, error, run } = useAction();
  const load = () =>
    run(async () => {
      const data = await api("/api/info/columns", { lang: lang() });
      setList(data.columns_list || []);
      setChosen(new Set((data.columns_list || []).filter((c) => c.show === 1).map((c) => c.id)));
    });
  const toggle = (id) => {
    const next = new Set(chosen);
    next.has(id) ? next.delete(id) : next.add(id);
    setChosen(next);
  };
  const save = () =>
    run(async () => {
      await api("/api/setting/columns", { columns_id: [...chosen].sort((a, b) => a - b).join(",") });
      setOpen(false);
      onSaved();
    });
  return html`<div class="menu-wrap">
    <button type="button" aria-expanded=${open} onClick=${() => {
      if (!open) load();
      setOpen(!open);
    }}>${t("ports.columns")}</button>
    ${open &&
    html`<div class="menu columns-menu" role="group" aria-label=${t("ports.columns")}
        onKeyDown=${(e) => e.key === "Escape" && setOpen(false)}>
      ${list.map(
        (c) => html`<label><input type="checkbox" checked=${chosen.has(c.id)} onChange=${() => toggle(c.id)} />${c.name}</label>`,
      )}
      <${ErrorText} error=${error} />
      <div class="panel-actions">
        <button type="button" class="primary" disabled=${busy || chosen.size === 0} onClick=${save}>${t("common.save")}</button>
        <button type="button" onClick=${() => setOpen(false)}>${t("common.cancel")}</button>
      </div>
    </div>`}
  </div>`;
}

// The answer of an exit-address check under its port's row: the exit and,
// when the port asks for another country, the warning.
function ExitAnswer({ port, check, onHide }) {
  if (check.busy) return html`<p class="note" role="status">${t("ports.exitChecking", { port })}</p>`;
  if (check.error) return html`<${ErrorText} error=${t("ports.exitFailed", { port, msg: check.error })} />`;
  const d = check.data;
  const item = (label, value, cls) =>
    html`<div><dt>${label}</dt><dd class=${cls || ""}>${value === "" || value === undefined ? "—" : value}</dd></div>`;
  return html`<div class="row-inline">
    <dl class="exit-answer" aria-label=${t("ports.exitOf", { port })}>
      ${item(t("ports.exitIp"), d.ip, "mono")}
      ${item(t("ports.exitCountry"), d.country)}
      ${item(t("ports.exitCity"), d.city)}
      ${item(t("ports.exitOrg"), d.org)}
      ${item(t("ports.exitTime"), t("ports.ms", { n: d.time_ms }))}
    </dl>
    ${d.country_mismatch &&
    html`<strong class="warn-text" role="alert">${t("ports.exitMismatch", { country: d.country, expected: d.expected_country })}</strong>`}
    <span class="spacer"></span>
    <button type="button" onClick=${onHide}>${t("ports.exitHide")}</button>
  </div>`;
}

export function PortsScreen() {
  const [data, setData] = useState(null); // {columns, list}
  const [loadError, setLoadError] = useState("");
  const [filter, setFilter] = useState("");
  const [selected, setSelected] = useState(new Set());
  const [lastClicked, setLastClicked] = useState(null);
  const [panel, setPanel] = useState(null); // {mode: "add"} | {mode: "edit", port}
  const [confirm, setConfirm] = useState(null);
  const [testPort, setTestPort] = useState(null);
  const [rowErrors, setRowErrors] = useState({});
  // Exit checks by port: {busy} | {data} | {error}, and whether the answer is
  // folded away (a country warning stays on the row until the next check).
  const [exits, setExits] = useState({});
  const [rotated, setRotated] = useState(null); // [{port, user}] of the last rotation
  // The list tells each port's saved state only; after "Close all ports" every
  // port refuses new connections until it is opened again, whatever it shows.
  const [allClosed, setAllClosed] = useState(false);
  // Every port's requests of the last hour, one call for the whole grid:
  // {answer, now} or {error}.
  const [spark, setSpark] = useState(null);
  const sparkBusy = useRef(false);
  const [toastView, toast] = useToast();
  const toolbar = useAction();
  const selection = useAction();
  const filterRef = useRef("");

  const loadSpark = async () => {
    if (sparkBusy.current) return;
    sparkBusy.current = true;
    const now = Math.floor(Date.now() / 1000);
    try {
      // From the start of the oldest minute shown, so the totals count what the lines draw.
      const since = (Math.floor(now / 60) - (SPARK_SLOTS - 1)) * 60;
      const answer = await api("/api/log/series", { bucket: 60, by: "port", since, top: 61 });
      setSpark({ answer, now });
    } catch (e) {
      setSpark({ error: String(e.message || e) });
    } finally {
      sparkBusy.current = false;
    }
  };
  useEffect(() => {
    const timer = setInterval(loadSpark, SPARK_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);

  const load = async (f = filterRef.current) => {
    try {
      const d = await api("/api/account_list", { filter: f, lang: lang() });
      setData({ columns: d.columns || [], list: d.list || [] });
      setLoadError("");
      loadSpark();
      // Rows that went away leave the selection.
      setSelected((s) => new Set([...s].filter((p) => (d.list || []).some((r) => r.port === p))));
    } catch (e) {
      setLoadError(String(e.message || e));
    }
  };
  useEffect(() => {
    load();
  }, []);
  // Column titles come from the server in the chosen language.
  useEffect(() => onLanguageChange(() => load()), []);
  const debouncedLoad = useMemo(() => debounce((f) => load(f), 200), []);
  const onFilter = (e) => {
    const f = e.currentTarget.value;
    setFilter(f);
    filterRef.current = f;
    debouncedLoad(f);
  };

  const setRowError = (port, msg) => setRowErrors((m) => ({ ...m, [port]: msg }));
  const clearRowError = (port) =>
    setRowErrors((m) => {
      const { [port]: _, ...rest } = m;
      return rest;
    });

  // Each action on one port, its error shown under that row.
  const portCall = async (port, path, fields) => {
    clearRowError(port);
    try {
      const d = await api(path, { port, ...fields });
      return d ?? true;
    } catch (e) {
      setRowError(port, String(e.message || e));
      return null;
    }
  };

  const checkExit = async (port) => {
    setExits((m) => ({ ...m, [port]: { busy: true } }));
    let check;
    try {
      check = { data: await api("/api/test/exit", { port }) };
    } catch (e) {
      check = { error: String(e.message || e) };
    }
    setExits((m) => ({ ...m, [port]: check }));
  };
  const hideExit = (port) => setExits((m) => ({ ...m, [port]: { ...m[port], hidden: true } }));

  // A new session token in the user names of `ports`; the server refuses the
  // whole request when one of them is unknown.
  const rotate = async (ports) => {
    setRotated(null);
    const fields = { ports: ports.join(",") };
    const d = ports.length === 1 ? await portCall(ports[0], "/api/rotate_session", fields) : await selection.run(() => api("/api/rotate_session", fields));
    // A refusal changed nothing (the server checks every port first): the
    // rows stay as they are, the reason under the row or in the bar.
    if (!Array.isArray(d)) return;
    setRotated(d);
    await load();
  };

  const onAction = async (kind, arg, extra) => {
    if (kind === "rotate") return rotate(arg);
    if (kind === "launch") {
      const ok = await portCall(arg.port, "/api/open", { browse: extra });
      if (ok) toast(t(extra === "chrome" ? "ports.chromeLaunched" : "ports.edgeLaunched", { port: arg.port }));
    } else if (kind === "delete") {
      setConfirm({
        message: arg.length === 1 ? t("ports.confirmDelete", { port: arg[0] }) : t("ports.confirmDeleteMany", { n: arg.length }),
        action: t("common.delete"),
        danger: true,
        run: async () => {
          for (const p of arg) await portCall(p, "/api/delete_port");
          toast(arg.length === 1 ? t("ports.deleted", { port: arg[0] }) : t("ports.deletedMany", { n: arg.length }));
          if (panel && arg.includes(panel.port)) setPanel(null);
        },
      });
      return;
    }
    await load();
  };

  const setOpen = async (ports, open) => {
    for (const p of ports) await portCall(p, open ? "/api/open_port" : "/api/close_port");
    if (ports.length === 1) toast(t(open ? "ports.opened" : "ports.closed", { port: ports[0] }));
    await load();
  };
  const copyPort = async (port) => {
    const d = await portCall(port, "/api/copy_port");
    if (d && d.port) toast(t("ports.copiedTo", { port, to: d.port }));
    await load();
  };
  const closeAll = () =>
    setConfirm({
      message: t("ports.confirmCloseAll"),
      action: t("ports.closeAll"),
      danger: true,
      run: () =>
        toolbar.run(async () => {
          await api("/api/close_all_port");
          setAllClosed(true);
          toast(t("ports.allClosed"));
        }),
    });

  const toggleSelect = (e, port) => {
    const list = data ? data.list : [];
    const next = new Set(selected);
    if (e.shiftKey && lastClicked !== null) {
      // Shift-click takes in every row between the last click and this one.
      const a = list.findIndex((r) => r.port === lastClicked);
      const b = list.findIndex((r) => r.port === port);
      const [from, to] = a < b ? [a, b] : [b, a];
      const on = !selected.has(port);
      for (let i = from; i <= to; i++) on ? next.add(list[i].port) : next.delete(list[i].port);
    } else {
      next.has(port) ? next.delete(port) : next.add(port);
    }
    setSelected(next);
    setLastClicked(port);
  };

  const columns = data ? data.columns : [];
  const codes = new Set(columns.map((c) => c.dataIndex));
  const showCounters = !codes.has("connect_num") && !codes.has("connect_success");
  const list = data ? data.list : [];
  const allSelected = list.length > 0 && list.every((r) => selected.has(r.port));
  const selectedPorts = [...selected].sort((a, b) => a - b);
  const span = 5 + columns.length + (showCounters ? 1 : 0);
  const sparkCell = (port) => {
    if (!spark) return html`<td class="spark-cell"></td>`;
    if (spark.error) return html`<td class="spark-cell note" title=${t("ports.lastHourFailed", { msg: spark.error })}>—</td>`;
    const { values, total } = lastSlots(spark.answer, String(port), spark.now, SPARK_SLOTS);
    return html`<td class="spark-cell" data-spark=${port}><${Sparkline} values=${values} title=${t("ports.lastHourTotal", { n: total })} /></td>`;
  };

  return html`<section class=${"screen ports-screen" + (panel ? " with-panel" : "")}>
    <div class="toolbar">
      <button type="button" class="primary" data-add-port onClick=${() => setPanel({ mode: "add" })}>${t("ports.add")}</button>
      <button type="button" onClick=${closeAll} disabled=${toolbar.busy}>${t("ports.closeAll")}</button>
      <label class="row-inline">
        <span>${t("ports.filter")}</span>
        <input type="search" data-filter value=${filter} onInput=${onFilter} placeholder=${t("ports.filterHint")} />
      </label>
      <span class="count" aria-live="polite">${data ? t("ports.count", { n: list.length }) : ""}</span>
      <span class="spacer"></span>
      <${ColumnsChooser} onSaved=${() => load()} />
      <button type="button" onClick=${() => toolbar.run(() => download("/api/account_list/download", { filter }, "ProxyList.csv"))}>
        ${t("common.download")}
      </button>
    </div>
    <${ErrorText} error=${toolbar.error} />
    ${selected.size > 0 &&
    html`<div class="selection-bar" role="region" aria-label=${t("ports.selection")}>
      <span>${t("ports.selected", { n: selected.size })}</span>
      <button type="button" onClick=${() => setOpen(selectedPorts, true)}>${t("ports.open")}</button>
      <button type="button" onClick=${() => setOpen(selectedPorts, false)}>${t("common.close")}</button>
      <button type="button" class="danger" onClick=${() => onAction("delete", selectedPorts)}>${t("common.delete")}</button>
      <button type="button" onClick=${() => rotate(selectedPorts)} disabled=${selection.busy}>${t("ports.rotate")}</button>
      <button type="button" onClick=${() => setSelected(new Set())}>${t("ports.clearSelection")}</button>
      <${ErrorText} error=${selection.error} />
    </div>`}
    ${rotated &&
    html`<div class="card rotated" role="status" aria-label=${t("ports.rotatedTitle")}>
      <div class="row-inline">
        <strong>${t("ports.rotatedTitle")}</strong><span class="spacer"></span>
        <button type="button" onClick=${() => setRotated(null)}>${t("ports.exitHide")}</button>
      </div>
      <ul>
        ${rotated.map((r) => html`<li data-rotated=${r.port}>${t("ports.portLabel", { port: r.port })} <span class="mono">${r.user}</span></li>`)}
      </ul>
    </div>`}
    ${allClosed && html`<p class="card warn-text" role="status">${t("ports.allClosedNote")}</p>`}
    ${loadError && html`<div class="card"><${ErrorText} error=${t("ports.loadFailed") + ": " + loadError} onRetry=${() => load()} /></div>`}
    <div class="table-wrap">
      <table class="grid ports-grid">
        <thead>
          <tr>
            <th><input type="checkbox" aria-label=${t("ports.selectAll")} checked=${allSelected}
              onChange=${() => setSelected(allSelected ? new Set() : new Set(list.map((r) => r.port)))} /></th>
            <th><span class="visually-hidden">${t("ports.state")}</span></th>
            <th>${t("ports.address")}</th>
            ${columns.map((c) => html`<th class=${NUMERIC.has(c.dataIndex) ? "num" : ""}>${c.title}</th>`)}
            ${showCounters && html`<th class="num">${t("ports.connections")}</th>`}
            <th class="spark-head">${t("ports.lastHour")}</th>
            <th>${t("ports.actions")}</th>
          </tr>
        </thead>
        <tbody>
          ${!data && !loadError && [0, 1, 2].map(() => html`<tr class="skeleton"><td colspan=${span}></td></tr>`)}
          ${data && list.length === 0 &&
          html`<tr><td colspan=${span} class="note">
            ${filter ? t("ports.noMatch") : t("ports.none")}</td></tr>`}
          ${list.map((row) => {
            const closed = isClosed(row);
            const exit = exits[row.port];
            const mismatch = exit && exit.data && exit.data.country_mismatch;
            return html`<tr key=${row.port} data-port=${row.port} class=${panel && panel.port === row.port ? "editing" : ""}>
                <td><input type="checkbox" aria-label=${t("ports.selectPort", { port: row.port })} checked=${selected.has(row.port)}
                  onClick=${(e) => toggleSelect(e, row.port)} /></td>
                <td><span class=${"dot " + (closed ? "closed" : "open")} title=${closed ? t("ports.state.closed") : t("ports.state.open")}
                  role="img" aria-label=${closed ? t("ports.state.closed") : t("ports.state.open")}></span>
                  ${mismatch &&
                  html`<span class="exit-warn" role="img" data-exit-warning
                    title=${t("ports.exitMismatch", { country: exit.data.country, expected: exit.data.expected_country })}
                    aria-label=${t("ports.exitMismatch", { country: exit.data.country, expected: exit.data.expected_country })}>⚠</span>`}</td>
                <td><${AddressCell} row=${row} onCopied=${toast} /></td>
                ${columns.map((c) => {
                  const text = cellText(c.dataIndex, row);
                  const shown = c.dataIndex === "username" ? middleEllipsis(text) : text;
                  return html`<td class=${(NUMERIC.has(c.dataIndex) ? "num " : "") + (c.dataIndex === "username" ? "mono" : "")}
                    title=${text} data-col=${c.dataIndex}>${shown}</td>`;
                })}
                ${showCounters && html`<td class="num" title=${t("ports.countersHint")}>${row.connect_success ?? 0} / ${row.connect_num ?? 0}</td>`}
                ${sparkCell(row.port)}
                <td class="actions-cell">
                  <div class="row-actions">
                    <button type="button" onClick=${() => setTestPort(row.port)}>${t("ports.test")}</button>
                    <button type="button" aria-describedby=${exit ? "exit-" + row.port : null} aria-busy=${exit && exit.busy ? "true" : null}
                      disabled=${exit && exit.busy} onClick=${() => checkExit(row.port)}>${t("ports.exit")}</button>
                    <button type="button" onClick=${() => copyPort(row.port)}>${t("ports.copy")}</button>
                    ${closed
                      ? html`<button type="button" onClick=${() => setOpen([row.port], true)}>${t("ports.open")}</button>`
                      : html`<button type="button" onClick=${() => setOpen([row.port], false)}>${t("common.close")}</button>`}
                    <button type="button" onClick=${() => setPanel({ mode: "edit", port: row.port })}>${t("ports.edit")}</button>
                    <${MoreMenu} row=${row} onAction=${onAction} />
                  </div>
                </td>
              </tr>
              ${exit && !exit.hidden &&
              html`<tr class="row-exit" data-exit-of=${row.port}><td id=${"exit-" + row.port} colspan=${span}>
                <${ExitAnswer} port=${row.port} check=${exit} onHide=${() => hideExit(row.port)} /></td></tr>`}
              ${rowErrors[row.port] &&
              html`<tr class="row-error"><td colspan=${span}>
                <${ErrorText} error=${t("ports.portError", { port: row.port, msg: rowErrors[row.port] })} /></td></tr>`}`;
          })}
        </tbody>
      </table>
    </div>
    ${panel &&
    html`<${PortPanel} key=${panel.mode + (panel.port || "")} mode=${panel.mode} port=${panel.port}
      onClose=${() => setPanel(null)}
      onSaved=${async (port, added) => {
        toast(added ? t("ports.added", { port }) : t("ports.saved", { port }));
        setPanel(null);
        await load();
      }} />`}
    ${confirm &&
    html`<${ConfirmDialog} message=${confirm.message} action=${confirm.action} danger=${confirm.danger}
      onCancel=${() => setConfirm(null)}
      onConfirm=${async () => {
        const c = confirm;
        setConfirm(null);
        await c.run();
        await load();
      }} />`}
    ${testPort !== null && html`<${PortTestDialog} port=${testPort} onClose=${() => setTestPort(null)} />`}
    ${toastView}
  </section>`;
}

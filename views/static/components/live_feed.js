// The live monitor's delta mode: the newest `last` entries first, then only
// the entries recorded since, each once. A page that fell behind is told
// {"resync":true} and gets a fresh first message, which replaces its rows.
export const MONITOR_PORT = 1122;

// Opens the feed; returns a function that closes it. `onRows(rows, fresh)`
// gets entries newest first; `fresh` means they replace everything held.
export function openLiveFeed({ last = 500, onRows, onState }) {
  let ws = null;
  let closed = false;
  let fresh = true;
  let retry = 0;
  const connect = () => {
    onState && onState("connecting");
    ws = new WebSocket(`ws://${location.hostname}:${MONITOR_PORT}/monitoring?mode=delta&last=${last}`);
    ws.onopen = () => {
      retry = 0;
      fresh = true;
      onState && onState("live");
    };
    ws.onmessage = (event) => {
      let data;
      try {
        data = JSON.parse(event.data);
      } catch {
        return;
      }
      if (data && data.resync === true) {
        fresh = true;
        return;
      }
      if (!Array.isArray(data)) return;
      onRows(data, fresh);
      fresh = false;
    };
    ws.onclose = () => {
      if (closed) return;
      onState && onState("disconnected");
      // Back after a pause; the first message on reconnecting replaces the rows.
      retry = Math.min(retry + 1, 5);
      setTimeout(() => !closed && connect(), 1000 * retry);
    };
  };
  connect();
  return () => {
    closed = true;
    if (ws) ws.close();
  };
}

// The log list's filters applied to one entry in the page, as the server
// applies them: port text contains `port`; URL or port text contains
// `filter`; URL contains `cate` ("all" meaning none); all in lower case.
export function matchesFilters(entry, { port = "", filter = "", cate = "" }) {
  const p = String(port).trim().toLowerCase();
  const f = String(filter).trim().toLowerCase();
  let c = String(cate).trim().toLowerCase();
  if (c === "all") c = "";
  const portText = String(entry.port ?? "");
  const url = String(entry.url ?? "").toLowerCase();
  if (p && p !== "all" && p !== "all proxy ports" && !portText.includes(p)) return false;
  if (f && !url.includes(f) && !portText.includes(f)) return false;
  return !c || url.includes(c);
}

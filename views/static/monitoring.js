// Full-window live log for a second screen (placeholder until the live view
// lands): the newest 200 entries of each push, every text put in as text.
const root = document.getElementById("monitor");
const state = document.createElement("p");
state.textContent = "connecting";
const table = document.createElement("table");
const tbody = document.createElement("tbody");
table.appendChild(tbody);
root.append(state, table);
const ws = new WebSocket("ws://" + location.hostname + ":1122/monitoring");
ws.onopen = () => { state.textContent = "connected"; };
ws.onclose = () => { state.textContent = "disconnected"; };
ws.onmessage = (event) => {
  let list;
  try { list = JSON.parse(event.data); } catch { return; }
  if (!Array.isArray(list)) return;
  state.textContent = list.length + " entries";
  tbody.replaceChildren();
  for (const e of list.slice(0, 200)) {
    const tr = document.createElement("tr");
    for (const v of [e.rowIndex, e.use_time, e.port, e.url, e.use_protocol, e.status, e.time]) {
      const td = document.createElement("td");
      td.textContent = v ?? "";
      tr.appendChild(td);
    }
    tbody.appendChild(tr);
  }
};

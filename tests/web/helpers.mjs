// What the browser tests share: the API from the test side, curl through a
// port, and polling with a bound.
import { execFile } from "node:child_process";
import assert from "node:assert/strict";

export { assert };
export const API = process.env.TANSEL_WEB_BASE || "http://127.0.0.1:9966";

export async function api(path, fields = {}) {
  const res = await fetch(API + path, { method: "POST", body: new URLSearchParams(fields) });
  const env = await res.json();
  return env;
}

// curl with its arguments; resolves {code, stdout}.
export function curl(...args) {
  return new Promise((resolve) => {
    execFile("curl", ["-sS", "--max-time", "10", ...args], (err, stdout, stderr) => {
      resolve({ code: err ? err.code ?? 1 : 0, stdout, stderr });
    });
  });
}

// Polls `fn` until it returns a truthy value (at most `ms`).
export async function waitFor(fn, ms = 10000, what = "condition") {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// Adds a port through the API; resolves its number.
export async function addPort(fields = {}) {
  const env = await api("/api/set_port", { username: "user", password: "pass", server: "127.0.0.1:1080", ...fields });
  assert.equal(env.code, 0, env.msg);
  return env.data.port;
}

export async function deleteAllPorts() {
  const env = await api("/api/account_list");
  for (const p of env.data.list) await api("/api/delete_port", { port: p.port });
}

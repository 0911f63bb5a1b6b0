// The account the configuration belongs to (ProxyConfig.default.account_id),
// shown in the top bar and changed by the account switch of the port list.
import { api } from "./api.js";

let account = null; // null until known, "" when none has signed in
const listeners = new Set();

export function currentAccount() {
  return account;
}

export function onAccountChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export async function refreshAccount() {
  try {
    const cfg = await api("/api/config");
    account = (cfg && cfg.default && cfg.default.account_id) || "";
  } catch {
    account = "";
  }
  for (const fn of listeners) fn();
}

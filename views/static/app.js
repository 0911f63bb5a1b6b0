// The application page: navigation, language, account, and the screen the
// address names. Every page route of the server serves this same page.
import { html, render, useEffect, useState } from "./lib/html.js";
import { initI18n, LANGUAGES, lang, onLanguageChange, setLanguage, t } from "./lib/i18n.js";
import { onLinkClick, onNavigate } from "./lib/nav.js";
import { currentAccount, onAccountChange, refreshAccount } from "./lib/account.js";
import { PortsScreen } from "./screens/ports.js";
import { RulesScreen } from "./screens/rules.js";
import { LogScreen } from "./screens/log.js";
import { StatsScreen } from "./screens/stats.js";
import { BrowserScreen } from "./screens/browser.js";
import { SettingsScreen } from "./screens/settings.js";
import { AccountsScreen } from "./screens/accounts.js";

// Screens by the server's page routes; the first path is the one the
// navigation links to.
const SCREENS = [
  { id: "ports", label: "nav.ports", paths: ["/", "/index", "/Dashboard/ProxyServer"], view: PortsScreen },
  { id: "rules", label: "nav.rules", paths: ["/Dashboard/Rules", "/Dashboard/GeneralSetting", "/Dashboard/General"], view: RulesScreen },
  { id: "log", label: "nav.log", paths: ["/Dashboard/Log", "/Dashboard/Use"], view: LogScreen },
  // The server has no page route of its own for statistics: the log's route
  // with a view parameter.
  { id: "stats", label: "nav.stats", paths: ["/Dashboard/Log?view=stats"], view: StatsScreen },
  { id: "browser", label: "nav.browser", paths: ["/Dashboard/Browser"], view: BrowserScreen },
  { id: "settings", label: "nav.settings", paths: ["/Dashboard/Setting", "/Dashboard/Configs"], view: SettingsScreen },
  { id: "accounts", label: "nav.account", paths: ["/Login/Login"], view: AccountsScreen, hidden: true },
];

function screenFor(pathname, search) {
  const params = new URLSearchParams(search);
  if (params.get("view") === "stats" && (pathname === "/Dashboard/Log" || pathname === "/Dashboard/Use"))
    return SCREENS.find((s) => s.id === "stats");
  return SCREENS.find((s) => s.paths.some((p) => p === pathname)) || SCREENS[0];
}

function App() {
  const [, setTick] = useState(0);
  const rerender = () => setTick((n) => n + 1);
  useEffect(() => onNavigate(rerender), []);
  useEffect(() => onLanguageChange(rerender), []);
  useEffect(() => onAccountChange(rerender), []);
  useEffect(() => {
    refreshAccount();
  }, []);

  const screen = screenFor(location.pathname, location.search);
  useEffect(() => {
    document.title = `${t(screen.label)} · Tansel Proxy Manager`;
  });
  const View = screen.view;
  const account = currentAccount();
  return html`
    <header class="topbar">
      <a class="brand" href="/" onClick=${onLinkClick}>
        <img src="/static/icon.svg" alt="" width="22" height="22" />
        <span>Tansel Proxy Manager</span>
      </a>
      <nav aria-label=${t("nav.main")}>
        ${SCREENS.filter((s) => !s.hidden).map(
          (s) => html`<a href=${s.paths[0]} onClick=${onLinkClick} aria-current=${s === screen ? "page" : null}
            >${t(s.label)}</a
          >`,
        )}
      </nav>
      <div class="topbar-end">
        <a class="account-picker" href="/Login/Login" onClick=${onLinkClick}
          aria-current=${screen.id === "accounts" ? "page" : null} title=${t("account.current")}>
          <span class="account-icon" aria-hidden="true">●</span>
          <span>${account === null ? "…" : account || t("account.none")}</span>
        </a>
        <label class="lang-switch">
          <span class="visually-hidden">${t("lang.label")}</span>
          <select value=${lang()} onChange=${(e) => setLanguage(e.currentTarget.value)}>
            ${LANGUAGES.map((l) => html`<option value=${l.code}>${l.name}</option>`)}
          </select>
        </label>
      </div>
    </header>
    <main id="main"><${View} key=${screen.id} /></main>
  `;
}

// Keyboard: "/" to the filter, "n" to add a port, wherever the user is not typing.
document.addEventListener("keydown", (e) => {
  const el = document.activeElement;
  const typing = el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
  if (typing || e.ctrlKey || e.metaKey || e.altKey) return;
  if (e.key === "/") {
    const filter = document.querySelector("[data-filter]");
    if (filter) {
      e.preventDefault();
      filter.focus();
    }
  } else if (e.key === "n") {
    const add = document.querySelector("[data-add-port]");
    if (add) {
      e.preventDefault();
      add.click();
    }
  }
});

initI18n()
  .catch(() => {})
  .finally(() => {
    const root = document.getElementById("app");
    root.textContent = ""; // the loading line of the page itself
    render(html`<${App} />`, root);
  });


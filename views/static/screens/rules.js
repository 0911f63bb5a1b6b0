// Access lists and rules: a port's IP and domain lists and its URL rule with
// a live "does this URL match" check, and the two whitelists of all ports.
import { html, useEffect, useState } from "../lib/html.js";
import { api } from "../lib/api.js";
import { t } from "../lib/i18n.js";
import { urlRuleMatches } from "../lib/url_rule.js";
import { ErrorText, useAction, useEditedRecord, useToast } from "../components/common.js";
import { PortPicker, usePortChoice } from "../components/port_picker.js";

// Lists are stored as one text of comma-separated entries, kept byte for
// byte; the page shows one entry per line.
const toLines = (list) => (list || []).join("\n");
const toStored = (text) =>
  text
    .split("\n")
    .filter((l) => l !== "")
    .join(",");

function ListEditor({ id, label, value, onInput }) {
  const spaced = value.split("\n").some((l) => l !== l.trim());
  return html`<div class="list-editor">
    <label for=${id}>${label}</label>
    <textarea id=${id} rows="4" spellcheck=${false} value=${value} onInput=${(e) => onInput(e.currentTarget.value)}></textarea>
    ${spaced && html`<p class="note">${t("rules.spaceWarning")}</p>`}
  </div>`;
}

function KindLists({ kind, state, set }) {
  const on = state[`${kind}_enable`];
  return html`<fieldset class="card">
    <legend>${t(`rules.${kind}Lists`)}</legend>
    <label class="row-inline"><input type="checkbox" checked=${on}
      onChange=${(e) => set(`${kind}_enable`, e.currentTarget.checked)} />${t(`rules.${kind}Enable`)}</label>
    <div class="row-inline" role="radiogroup" aria-label=${t("rules.mode")}>
      ${[1, 2].map(
        (m) => html`<label class="row-inline"><input type="radio" name=${kind + "-mode"} checked=${state[`${kind}_mode`] === m}
          disabled=${!on} onChange=${() => set(`${kind}_mode`, m)} />${t(m === 1 ? "rules.whitelistMode" : "rules.blacklistMode")}</label>`,
      )}
    </div>
    <div class="two-cols">
      <${ListEditor} id=${kind + "-white"} label=${t(`rules.${kind}White`)} value=${state[`${kind}_white`]}
        onInput=${(v) => set(`${kind}_white`, v)} />
      <${ListEditor} id=${kind + "-black"} label=${t(`rules.${kind}Black`)} value=${state[`${kind}_black`]}
        onInput=${(v) => set(`${kind}_black`, v)} />
    </div>
  </fieldset>`;
}

export function PortLists({ port }) {
  const rec = useEditedRecord(async () => {
    const d = await api("/api/info/setting", { port });
    return {
      name: d.name || "",
      ip_enable: !!d.ip_enable,
      domain_enable: !!d.domain_enable,
      ip_mode: d.ip_mode,
      domain_mode: d.domain_mode,
      ip_white: toLines(d.ip_white),
      ip_black: toLines(d.ip_black),
      domain_white: toLines(d.domain_white),
      domain_black: toLines(d.domain_black),
    };
  }, [port]);
  const state = rec.state;
  const submit = (e) => {
    e.preventDefault();
    rec.store(
      () =>
        api("/api/setting/setting", {
          port,
          name: state.name,
          ip_enable: state.ip_enable ? "1" : "0",
          domain_enable: state.domain_enable ? "1" : "0",
          ip_mode: state.ip_mode,
          domain_mode: state.domain_mode,
          ip_whites: toStored(state.ip_white),
          ip_blacks: toStored(state.ip_black),
          domains_whites: toStored(state.domain_white),
          domains_blacks: toStored(state.domain_black),
        }),
      t("rules.listsSaved", { port }),
    );
  };
  return html`<section aria-labelledby="lists-title">
    <h2 id="lists-title">${t("rules.portLists", { port })}</h2>
    <${ErrorText} error=${rec.loadError} onRetry=${rec.reload} />
    ${state &&
    html`<form onSubmit=${submit}>
      <div class="form-grid narrow">
        <label for="lists-name">${t("port.name")}</label>
        <input id="lists-name" value=${state.name} onInput=${(e) => rec.set("name", e.currentTarget.value)} />
      </div>
      <${KindLists} kind="ip" state=${state} set=${rec.set} />
      <${KindLists} kind="domain" state=${state} set=${rec.set} />
      <p class="note">${t("rules.listsHint")}</p>
      <div class="panel-actions">
        <button type="submit" class="primary" disabled=${!rec.changed || rec.saving}>${t("common.save")}</button>
        <button type="button" disabled=${!rec.changed} onClick=${rec.revert}>${t("common.cancel")}</button>
      </div>
      <${ErrorText} error=${rec.saveError} />
    </form>`}
    ${rec.toastView}
  </section>`;
}

function MatchCheck({ pattern }) {
  const [url, setUrl] = useState("http://ads.example/banner.js");
  const result = urlRuleMatches(pattern, url);
  return html`<div class="match-check">
    <label class="row-inline">
      <span>${t("rules.checkUrl")}</span>
      <input class="mono grow" value=${url} onInput=${(e) => setUrl(e.currentTarget.value)} spellcheck=${false} />
    </label>
    <p aria-live="polite" data-match=${result === null ? "unknown" : String(result)}>
      ${result === true && html`<span class="match-yes">${t("rules.matches")}</span>`}
      ${result === false && html`<span class="match-no">${t("rules.noMatch")}</span>`}
      ${result === null && html`<span class="note">${t("rules.cannotTell")}</span>`}
    </p>
  </div>`;
}

function PortRule({ port }) {
  const [rule, setRule] = useState(null); // the stored "bandwidth" rule, decoded
  const [pattern, setPattern] = useState("");
  const [testUrl, setTestUrl] = useState("");
  const load = useAction();
  const save = useAction();
  const [toastView, toast] = useToast();
  const reload = () =>
    load.run(async () => {
      const d = await api("/api/info/rules", { port });
      const r = d.bandwidth && d.bandwidth.action ? d.bandwidth : null;
      setRule(r);
      setPattern(r ? r.value || "" : "");
      setTestUrl(d.test_url || "");
    });
  useEffect(() => {
    reload();
  }, [port]);
  const store = (fields, message) =>
    save.run(async () => {
      await api("/api/setting/rules", { port, ...fields });
      toast(message);
      await reload();
    });
  const submit = (e) => {
    e.preventDefault();
    store({ action: "bandwidth", action_type: "url", trigger_type: (rule && rule.trigger_type) || "url", value: pattern }, t("rules.ruleSaved", { port }));
  };
  // The API keeps one rule per port; a rule under another action is one the
  // proxy ignores, which is how a rule is taken away.
  const remove = () => store({ action: "none", action_type: "", trigger_type: "", value: "" }, t("rules.ruleRemoved", { port }));
  const changed = (rule ? rule.value || "" : null) !== pattern;
  return html`<section aria-labelledby="rule-title">
    <h2 id="rule-title">${t("rules.portRule", { port })}</h2>
    <${ErrorText} error=${load.error} />
    <form class="card" onSubmit=${submit}>
      <p class="note">${rule ? t("rules.ruleActive") : t("rules.noRule")}</p>
      <label class="row-inline">
        <span>${t("rules.pattern")}</span>
        <input class="mono grow" value=${pattern} onInput=${(e) => setPattern(e.currentTarget.value)} spellcheck=${false}
          placeholder="ads\\.example" />
      </label>
      <p class="note">${t("rules.patternHint")}</p>
      ${pattern === "" && html`<p class="warn-text">${t("rules.emptyWarning")}</p>`}
      <${MatchCheck} pattern=${pattern} />
      <div class="panel-actions">
        <button type="submit" class="primary" disabled=${!changed || save.busy}>${t("common.save")}</button>
        <button type="button" disabled=${!rule || save.busy} onClick=${remove}>${t("rules.removeRule")}</button>
      </div>
      <${ErrorText} error=${save.error} />
      ${testUrl && html`<p class="note">${t("rules.defaultTestUrl")}: <span class="mono">${testUrl}</span></p>`}
    </form>
    ${toastView}
  </section>`;
}

// An empty setting reads back as one empty entry.
const listOf = (pieces) => toLines((pieces || []).length === 1 && pieces[0] === "" ? [] : pieces);

function GeneralWhitelists() {
  const rec = useEditedRecord(async () => {
    const d = await api("/api/info/general");
    return { whitelists: listOf(d.whitelists), proxy_whitelists: listOf(d.proxy_whitelists) };
  }, []);
  const state = rec.state;
  const submit = (e) => {
    e.preventDefault();
    rec.store(
      () => api("/api/setting/general", { whitelists: toStored(state.whitelists), proxy_whitelists: toStored(state.proxy_whitelists) }),
      t("rules.whitelistsSaved"),
    );
  };
  return html`<section aria-labelledby="general-title">
    <h2 id="general-title">${t("rules.general")}</h2>
    <${ErrorText} error=${rec.loadError} onRetry=${rec.reload} />
    ${state &&
    html`<form class="card" onSubmit=${submit}>
      <div class="two-cols">
        <div>
          <${ListEditor} id="general-white" label=${t("rules.generalWhitelist")} value=${state.whitelists}
            onInput=${(v) => rec.set("whitelists", v)} />
          <p class="note">${t("rules.generalWhitelistHint")}</p>
        </div>
        <div>
          <${ListEditor} id="proxy-white" label=${t("rules.proxyWhitelist")} value=${state.proxy_whitelists}
            onInput=${(v) => rec.set("proxy_whitelists", v)} />
          <p class="note">${t("rules.proxyWhitelistHint")}</p>
        </div>
      </div>
      <div class="panel-actions">
        <button type="submit" class="primary" disabled=${!rec.changed || rec.saving}>${t("common.save")}</button>
      </div>
      <${ErrorText} error=${rec.saveError} />
    </form>`}
    ${rec.toastView}
  </section>`;
}

export function RulesScreen() {
  const choice = usePortChoice();
  return html`<section class="screen rules-screen">
    <h1>${t("nav.rules")}</h1>
    <${PortPicker} ...${choice} />
    ${choice.port > 0 && html`<${PortLists} key=${"l" + choice.port} port=${choice.port} />`}
    ${choice.port > 0 && html`<${PortRule} key=${"r" + choice.port} port=${choice.port} />`}
    <${GeneralWhitelists} />
  </section>`;
}

// Interface texts in five languages, one catalogue per language under
// /static/i18n/. English is the reference: a key missing elsewhere shows the
// English text, a key missing everywhere shows the key itself.

export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "zh-tw", name: "繁體中文" },
  { code: "vi", name: "Tiếng Việt" },
  { code: "fr", name: "Français" },
  { code: "es", name: "Español" },
];
const STORAGE_KEY = "tansel.lang";

let current = "en";
let english = {};
let catalogue = {};
const listeners = new Set();

// The browser's preferred languages mapped to ours (zh-TW, zh-HK and zh-Hant
// read traditional Chinese; other Chinese too, as it is the nearest we have).
export function pickLanguage(preferred) {
  for (const tag of preferred || []) {
    const t = String(tag).toLowerCase();
    if (t.startsWith("zh")) return "zh-tw";
    const base = t.split("-")[0];
    if (LANGUAGES.some((l) => l.code === base)) return base;
  }
  return "en";
}

function stored() {
  try {
    return localStorage.getItem(STORAGE_KEY);
  } catch {
    return null;
  }
}

async function fetchCatalogue(code) {
  const res = await fetch(`/static/i18n/${code}.json`);
  if (!res.ok) throw new Error(`catalogue ${code}: HTTP ${res.status}`);
  return res.json();
}

export async function initI18n() {
  const saved = stored();
  const code = LANGUAGES.some((l) => l.code === saved) ? saved : pickLanguage(navigator.languages);
  english = await fetchCatalogue("en");
  await setLanguage(code, false);
}

export async function setLanguage(code, remember = true) {
  if (!LANGUAGES.some((l) => l.code === code)) code = "en";
  catalogue = code === "en" ? english : await fetchCatalogue(code);
  current = code;
  document.documentElement.lang = code === "zh-tw" ? "zh-Hant-TW" : code;
  if (remember) {
    try {
      localStorage.setItem(STORAGE_KEY, code);
    } catch {
      /* private mode: the choice lasts for this page only */
    }
  }
  for (const fn of listeners) fn(code);
}

// The language code the API takes as `lang`.
export function lang() {
  return current;
}

export function onLanguageChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// t("ports.count", {n: 3}) fills {n} in the text.
export function t(key, vars) {
  let text = catalogue[key] ?? english[key] ?? key;
  if (vars) text = text.replace(/\{(\w+)\}/g, (m, name) => (name in vars ? String(vars[name]) : m));
  return text;
}

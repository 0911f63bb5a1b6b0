// The URL rule's matching, as the proxy applies it, for the live "does this
// URL match" check in the page: the pattern is an RE2 expression searched
// anywhere in the URL; a pattern that is not a valid RE2 expression is plain
// text searched as a substring; an empty pattern matches every URL.
//
// The page has JavaScript's expressions, not RE2. The common RE2 forms are
// translated; forms RE2 refuses (look-around, back-references, counts above
// 1000) make the pattern plain text, as on the server; the few forms with no
// faithful translation give `null`: the page cannot tell, only the proxy can.
// tests/net/url_rule_cases.json holds the cases the C++ matcher and this one
// must agree on.

const POSIX = {
  alnum: "0-9A-Za-z",
  alpha: "A-Za-z",
  ascii: "\\x00-\\x7f",
  blank: "\\t ",
  cntrl: "\\x00-\\x1f\\x7f",
  digit: "0-9",
  graph: "!-~",
  lower: "a-z",
  print: " -~",
  punct: "!-\\/:-@\\[-`{-~",
  space: "\\t\\n\\v\\f\\r ",
  upper: "A-Z",
  word: "0-9A-Za-z_",
  xdigit: "0-9A-Fa-f",
};

const PLAIN = Symbol("plain"); // RE2 refuses the pattern: it is plain text
const UNKNOWN = Symbol("unknown"); // no faithful translation

function escapeLiteral(s) {
  return s.replace(/[\\^$.*+?()[\]{}|/-]/g, "\\$&");
}

// RE2 syntax -> {source, flags} for JavaScript, or PLAIN / UNKNOWN.
export function translateRe2(pattern) {
  let flags = "";
  let src = pattern;
  // Leading flag groups such as (?i) or (?is) apply to the whole pattern.
  const lead = /^\(\?([imsU]+)\)/.exec(src);
  if (lead) {
    if (lead[1].includes("U")) return UNKNOWN;
    flags = [...new Set(lead[1])].join("");
    src = src.slice(lead[0].length);
  }
  let out = "";
  let needsUnicode = false;
  let inClass = false;
  for (let i = 0; i < src.length; i++) {
    const c = src[i];
    if (c === "\\") {
      const n = src[i + 1];
      if (n === undefined) return PLAIN; // trailing backslash
      if (n === "Q") {
        // \Q...\E: everything between is literal.
        const end = src.indexOf("\\E", i + 2);
        const lit = end < 0 ? src.slice(i + 2) : src.slice(i + 2, end);
        out += escapeLiteral(lit);
        i = end < 0 ? src.length : end + 1;
        continue;
      }
      if (/[1-9]/.test(n)) return PLAIN; // back-references: RE2 has none
      if (n === "k" || n === "Z" || n === "c" || n === "u") return PLAIN;
      if (n === "C") return UNKNOWN; // any byte
      if (n === "A" && !inClass) {
        out += "(?<![\\s\\S])";
        i++;
        continue;
      }
      if (n === "z" && !inClass) {
        out += "(?![\\s\\S])";
        i++;
        continue;
      }
      if (n === "p" || n === "P") {
        // \pN or \p{Greek}: Unicode classes need JavaScript's u flag.
        needsUnicode = true;
        if (src[i + 2] === "{") {
          const end = src.indexOf("}", i + 3);
          if (end < 0) return PLAIN;
          out += src.slice(i, end + 1);
          i = end;
        } else {
          if (src[i + 2] === undefined) return PLAIN;
          out += `\\${n}{${src[i + 2]}}`;
          i += 2;
        }
        continue;
      }
      if (n === "x" && src[i + 2] === "{") {
        const m = /^\{([0-9A-Fa-f]+)\}/.exec(src.slice(i + 2));
        if (!m) return PLAIN;
        const code = parseInt(m[1], 16);
        if (code > 0x10ffff) return PLAIN;
        out += code <= 0xff ? "\\x" + code.toString(16).padStart(2, "0") : `\\u{${code.toString(16)}}`;
        if (code > 0xff) needsUnicode = true;
        i += 2 + m[0].length - 1;
        continue;
      }
      if (/[A-Za-z0-9]/.test(n) && !/[dDsSwWbBntrfvx0a]/.test(n)) return PLAIN; // escapes RE2 does not know
      if (n === "a") {
        out += "\\x07";
        i++;
        continue;
      }
      out += c + n;
      i++;
      continue;
    }
    if (inClass) {
      if (c === "[" && src[i + 1] === ":") {
        const end = src.indexOf(":]", i + 2);
        if (end < 0) return UNKNOWN;
        let name = src.slice(i + 2, end);
        if (name.startsWith("^")) return UNKNOWN;
        if (!(name in POSIX)) return PLAIN;
        out += POSIX[name];
        i = end + 1;
        continue;
      }
      if (c === "]") inClass = false;
      out += c === "/" ? "\\/" : c;
      continue;
    }
    if (c === "[") {
      inClass = true;
      out += c;
      // A ] right after [ or [^ is a literal member in both.
      if (src[i + 1] === "^") {
        out += "^";
        i++;
      }
      if (src[i + 1] === "]") {
        out += "\\]";
        i++;
      }
      continue;
    }
    if (c === "(" && src[i + 1] === "?") {
      const rest = src.slice(i + 2);
      if (/^P<[A-Za-z_][A-Za-z0-9_]*>/.test(rest)) {
        out += "(?<";
        i += 3;
        continue;
      }
      if (rest.startsWith(":")) {
        out += "(?:";
        i += 2;
        continue;
      }
      if (/^(=|!|<=|<!|>|<[A-Za-z])/.test(rest)) return PLAIN; // look-around, atomic, JS-style names
      return UNKNOWN; // inner flag groups
    }
    if (c === "{") {
      const m = /^\{(\d+)(,(\d*))?\}/.exec(src.slice(i));
      if (m && (Number(m[1]) > 1000 || (m[3] && Number(m[3]) > 1000))) return PLAIN; // RE2's repeat limit
    }
    out += c;
  }
  if (inClass) return PLAIN;
  if (needsUnicode) flags += "u";
  return { source: out, flags };
}

// Whether a stored rule's pattern matches `url`: true, false, or null when
// only the server can tell.
export function urlRuleMatches(pattern, url) {
  if (pattern === "") return true;
  const t = translateRe2(pattern);
  if (t === UNKNOWN) return null;
  if (t !== PLAIN) {
    let re = null;
    try {
      re = new RegExp(t.source, t.flags);
    } catch {
      re = null; // not an expression on either side: plain text
    }
    if (re) return re.test(url);
  }
  return url.includes(pattern);
}

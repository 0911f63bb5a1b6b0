// The user-name builder's pure functions, run in node: reading a name into
// base and option pairs, and building it back byte for byte.
import { buildUserName, parseUserName } from "../../views/static/lib/user_name.js";

const pairs = (...kv) => {
  const out = [];
  for (let i = 0; i < kv.length; i += 2) out.push({ key: kv[i], value: kv[i + 1] });
  return out;
};

// [text, separator, base, pairs]
const PARSE = [
  ["name-region-us-session-k3j9", "-", "name", pairs("region", "us", "session", "k3j9")],
  ["carol", "-", "carol", []],
  ["", "-", "", []],
  // The rest would not pair up: the base takes the second piece.
  ["user-alice-region-us-sessid-7f3a", "-", "user-alice", pairs("region", "us", "sessid", "7f3a")],
  ["user-dave-region-jp-session-a81f-sessTime-30", "-", "user-dave", pairs("region", "jp", "session", "a81f", "sessTime", "30")],
  ["name-region", "-", "name-region", []],
  // Another separator; the default one is then plain text.
  ["acc_zone_x-y_country_de", "_", "acc", pairs("zone", "x-y", "country", "de")],
  ["acc_zone_x-y_country_de", "-", "acc_zone_x-y_country_de", []],
  // Names the pairs would not give back stay whole.
  ["a--b-c", "-", "a--b-c", []],
  ["-region-us", "-", "-region-us", []],
  ["name-region-us-", "-", "name-region-us-", []],
  ["name-region-us", "", "name-region-us", []],
  // A separator of several characters.
  ["base::k::v", "::", "base", pairs("k", "v")],
];

// [parts, separator, text]
const BUILD = [
  [{ base: "name", pairs: pairs("region", "us", "session", "k3j9") }, "-", "name-region-us-session-k3j9"],
  // Rows not filled yet add nothing; a key alone is a flag.
  [{ base: "name", pairs: pairs("", "", "region", "us", "sticky", "") }, "-", "name-region-us-sticky"],
  [{ base: "", pairs: [] }, "-", ""],
  [{ base: "name", pairs: pairs("region", "us") }, "_", "name_region_us"],
];

export default [
  {
    name: "user names read into base and option pairs",
    async run({ assert }) {
      for (const [text, sep, base, expected] of PARSE) {
        const got = parseUserName(text, sep);
        assert.deepEqual(got, { base, pairs: expected }, `${JSON.stringify(text)} with ${JSON.stringify(sep)}`);
        // Whatever was read builds back to the same text.
        assert.equal(buildUserName(got, sep), text, `round trip of ${JSON.stringify(text)}`);
      }
    },
  },
  {
    name: "user names built from base and option pairs",
    async run({ assert }) {
      for (const [parts, sep, text] of BUILD) assert.equal(buildUserName(parts, sep), text, text);
    },
  },
];

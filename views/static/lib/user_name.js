// Upstream providers read options from the SOCKS5 user name: a base name and
// then key/value pairs, all joined by one separator
// ("name-region-us-session-k3j9"). The port editor builds the name from these
// parts and reads an existing name back into them. Pure functions, no DOM.

export const DEFAULT_SEPARATOR = "-";

// {base, pairs: [{key, value}]} -> the text that is stored. Empty pieces are
// left out (an option row the user has not filled yet adds nothing); a key
// without a value stays a lone flag.
export function buildUserName({ base, pairs }, sep = DEFAULT_SEPARATOR) {
  const pieces = [base, ...(pairs || []).flatMap((p) => [p.key, p.value])];
  return pieces.filter((s) => s !== undefined && s !== null && s !== "").join(sep);
}

// The text -> {base, pairs}. The base takes the first piece, and one more
// when the rest would not pair up ("user-alice-region-us" is the account
// "user-alice" with region us), so that the options come as whole pairs.
// A name with an empty piece (doubled or edge separators), without the
// separator, or an empty separator stays whole in the base: the pairs could
// not give it back exactly.
export function parseUserName(text, sep = DEFAULT_SEPARATOR) {
  const whole = { base: String(text ?? ""), pairs: [] };
  if (!sep || !whole.base.includes(sep)) return whole;
  const pieces = whole.base.split(sep);
  if (pieces.includes("")) return whole;
  const baseCount = pieces.length % 2 === 0 ? 2 : 1;
  const pairs = [];
  for (let i = baseCount; i < pieces.length; i += 2) pairs.push({ key: pieces[i], value: pieces[i + 1] });
  return { base: pieces.slice(0, baseCount).join(sep), pairs };
}

#!/usr/bin/env bash
# Copies the pinned browser libraries of package-lock.json into
# views/static/vendor/, each with its licence, as plain ES modules the page
# imports by relative path (no import map: the page allows no inline script).
# Run it after changing a version here; the copies are committed, so running
# the program needs no npm.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../views/static/vendor"
cd "$here"
npm ci --ignore-scripts --no-audit --no-fund >/dev/null
rm -rf "$out"
mkdir -p "$out"
nm=node_modules
# Source maps are left behind: their comments would send the browser after
# files that are not served.
strip_map() { sed -e '/^\/\/# sourceMappingURL=/d' "$1"; }
strip_map "$nm/preact/dist/preact.module.js" >"$out/preact.module.js"
strip_map "$nm/preact/hooks/dist/hooks.module.js" | sed -e 's#from"preact"#from"./preact.module.js"#g' >"$out/hooks.module.js"
strip_map "$nm/htm/dist/htm.module.js" >"$out/htm.module.js"
cp "$nm/uplot/dist/uPlot.esm.js" "$out/uPlot.esm.js"
cp "$nm/uplot/dist/uPlot.min.css" "$out/uPlot.min.css"
cp "$nm/preact/LICENSE" "$out/LICENSE.preact"
cp "$nm/htm/LICENSE" "$out/LICENSE.htm"
cp "$nm/uplot/LICENSE" "$out/LICENSE.uplot"
# Version lines next to the files, so a reader sees what is vendored.
node -e '
const lock = require("./package-lock.json");
for (const name of ["preact", "htm", "uplot"])
  console.log(name + " " + lock.packages["node_modules/" + name].version);
' >"$out/VERSIONS"
if grep -q 'from *"preact' "$out"/*.js; then echo "vendor.sh: a bare import is left" >&2; exit 1; fi
echo "vendored into $out:"; cat "$out/VERSIONS"

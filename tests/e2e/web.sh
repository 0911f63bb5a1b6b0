#!/usr/bin/env bash
# The web interface in a real browser: tests/web/*.test.mjs run by
# tests/web/run.mjs (playwright-core driving Debian's chromium) against the
# real program in a network namespace of its own, with microsocks as the
# upstream and a local HTTP target. Screenshots go to web-output/ beside the
# program (the build folder), or to $TANSEL_WEB_OUT.
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${TANSEL_IN_NS:-}" ] && [ ! -d "$ROOT/tests/web/node_modules/playwright-core" ]; then
  # Before entering the namespace: it has no way out to the registry.
  (cd "$ROOT/tests/web" && npm ci --ignore-scripts --no-audit --no-fund) || { echo "FAIL: npm ci in tests/web"; exit 1; }
fi
export TANSEL_E2E_LIMIT=${TANSEL_E2E_LIMIT:-540}
source "$(dirname "$0")/engine_common.bash" "$1"
cd "$ROOT"
OUT=${TANSEL_WEB_OUT:-$(dirname "$BIN")/web-output}
CHROMIUM=${TANSEL_CHROMIUM:-/usr/bin/chromium}
[ -x "$CHROMIUM" ] || fail "no chromium at $CHROMIUM (scripts/setup.sh installs it)"

start_upstream
# An upstream that takes any user name (names with a rotated session), and a
# stand-in for the IP-information service of the exit check.
microsocks -i 127.0.0.1 -p 1081 >"$work/microsocks-any.out" 2>&1 &
pids+=($!)
mkdir -p "$work/ipinfo"
echo '{"ip": "203.0.113.9", "country": "US", "city": "Testville", "org": "AS64500 Example"}' >"$work/ipinfo/ipinfo.json"
"$PY" -m http.server 8082 --bind 127.0.0.1 -d "$work/ipinfo" >"$work/ipinfo.out" 2>&1 &
pids+=($!)
wait_for 'listening 127.0.0.1 1081 && listening 127.0.0.1 8082'
export TANSEL_IPINFO_URL=http://127.0.0.1:8082/ipinfo.json
start_program
export TANSEL_WEB_USELOG=$uselog  # the log screen's test appends a large log to it
node "$ROOT/tests/web/run.mjs" --base http://127.0.0.1:9966 --out "$OUT" --chromium "$CHROMIUM" ${TANSEL_WEB_ONLY:+--only "$TANSEL_WEB_ONLY"} \
  || fail "browser tests"
echo "PASS web"

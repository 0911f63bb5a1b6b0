#!/usr/bin/env bash
# The Windows program under wine, driven from Linux:
#   tests/windows/wine.sh <tansel-proxy-manager-windows.zip> <tests_windows.exe>
# 1. the unit tests of the pure parts and of the Windows layer;
# 2. the zip's program: the management API answers, a port added through it
#    carries a request through microsocks, the usage log records it, a quit
#    request (Ctrl-C in its console) makes the final save and ends with
#    status 0, and the data file is in the wine user's Documents folder.
# Runs in a network namespace of its own with a temporary WINEPREFIX; every
# process it starts is ended by its id (wine's own through this prefix's
# wineserver).
set -euo pipefail
ZIP=$(realpath "$1")
UNIT=$(realpath "$2")
if [ -z "${TANSEL_IN_NS:-}" ]; then
  exec env TANSEL_IN_NS=1 timeout -k 10 900 unshare -n bash "$0" "$ZIP" "$UNIT"
fi
ip link set lo up

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" HOME="$work/home"
# With a Documents folder in HOME, wine makes it the wine user's Documents.
mkdir -p "$HOME/Documents"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  if [ -n "${TANSEL_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 143' TERM

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.err; do [ -f "$f" ] && { echo "--- $f"; tail -30 "$f"; }; done
  exit 1
}
wait_for() { for _ in $(seq 1 300); do if eval "$1"; then return 0; fi; sleep 0.2; done; fail "timed out waiting for: $1"; }
expect() { [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"; }
listening() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }
API=9100
api() {
  local path=$1
  shift
  curl -s --max-time 10 "$@" "http://127.0.0.1:$API$path"
}
jq_py() { /usr/bin/python3 -c 'import json,sys; d=json.loads(sys.stdin.read()); print(eval(sys.argv[1]))' "$1"; }

t0=$(date +%s)
wineboot -i >"$work/wineboot.out" 2>&1 || fail "wineboot"
wineserver -w
# No X display here: wine's null display driver still gives windows and
# message loops (the tray's hidden window among them).
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >"$work/reg.out" 2>&1
echo "wine prefix ready in $(($(date +%s) - t0)) s"

# ---- 1. unit tests ----
wine "$UNIT" --gtest_brief=1 >"$work/unit.out" 2>&1 || fail "unit tests under wine"
grep -E '^\[  PASSED  \]' "$work/unit.out"

# ---- 2. the program from its zip ----
mkdir -p "$work/app"
(cd "$work/app" && unzip -q "$ZIP")
app="$work/app/tansel-proxy-manager"
for f in tansel-proxy-manager.exe README.txt config/init.json views/index.html licenses/RE2.txt; do
  [ -f "$app/$f" ] || fail "zip lacks $f"
done

microsocks -i 127.0.0.1 -p 1080 -u user-bob-region-us -P pw >"$work/microsocks.out" 2>&1 &
pids+=($!)
mkdir -p "$work/site"
echo "hello through the port" >"$work/site/page.txt"
/usr/bin/python3 -m http.server 8080 --bind 127.0.0.1 -d "$work/site" >"$work/site.out" 2>&1 &
pids+=($!)
wait_for 'listening 127.0.0.1 1080 && listening 127.0.0.1 8080'

# The interface would open in the default browser: a harmless program instead.
(cd "$app" && exec env TANSEL_OPEN_CMD=hostname TANSEL_KILL_CMD=hostname \
  wine tansel-proxy-manager.exe -api_port $API >"$work/run.out" 2>"$work/run.err") &
pid=$!
pids+=($pid)
wait_for 'api /api/get_language -X POST -o /dev/null'
grep -q "Started Run Tansel Proxy Manager" "$work/run.out" || fail "no banner"

out=$(api /api/set_port -d name=web -d username=user-bob-region-us -d password=pw -d server=127.0.0.1:1080 -d minute=10)
expect "add port" "$out" '{"code":0,"data":{"port":10000},"msg":"OK"}'
out=$(curl -s --max-time 10 -x http://127.0.0.1:10000 http://127.0.0.1:8080/page.txt)
expect "fetched through the new port" "$out" "hello through the port"
out=$(curl -s --max-time 10 --socks5-hostname 127.0.0.1:10000 http://127.0.0.1:8080/page.txt)
expect "fetched through the port as SOCKS5" "$out" "hello through the port"

# Both requests are in the usage log, the HTTP one with its whole URL.
logged() { api /api/log/list -X POST | jq_py "$1"; }
wait_for '[ "$(logged "len([e for e in d[\"data\"] or [] if e[\"port\"] == 10000])")" = 2 ]'
expect "logged URL" "$(logged '[e["url"] for e in d["data"] if e["use_protocol"] == "http"]')" \
  "['http://127.0.0.1:8080/page.txt']"

documents="$WINEPREFIX/drive_c/users/$(id -un)/Documents"
data="$documents/ZelManageProxy/data.json"
[ -f "$documents/ZelManageProxy/logs/use.log" ] || fail "use.log not in the wine user's Documents"

# A change right before the quit request reaches the data file only through
# the final save (the periodic one runs every 10 s).
wait_for '[ -f "$data" ] && grep -q "\"port\": 10000" "$data"'
out=$(api /api/setting/setting -F port=10000 -F 'name=renamed before quit')
expect "rename" "$out" '{"code":0,"data":{},"msg":"OK"}'
# Ctrl-C in the program's console: wine turns SIGINT into that console event.
kill -INT "$pid"
status=0
wait "$pid" || status=$?
expect "exit status after the quit request" "$status" 0
grep -q '"name": "renamed before quit"' "$data" || fail "final save missing: $(head -c 600 "$data")"
echo "wine: unit tests and the end-to-end smoke test passed in $(($(date +%s) - t0)) s"

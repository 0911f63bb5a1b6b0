#!/usr/bin/env bash
# Load and soak: 10,000 concurrent tunnels through one port (the descriptor
# limit raised for the test, as far as the system allows), then churn at a steady rate with a live monitor
# page connected, for TANSEL_SOAK_MINUTES (2 here; ./scripts/soak.sh runs it
# longer). Checks: every tunnel served; resident memory at the end within
# 10 % of where it settled after the first minute; the descriptor count back
# to its idle value; no failure in the usage log (the load causes none).
# Uses the benchmark's load generator (built next to the program when missing).
MINUTES=${TANSEL_SOAK_MINUTES:-2}
# The program holds the current use.log in memory (about 1.4 times the file)
# until it rotates: memory grows with the log by design. A long soak rotates
# it early (./scripts/soak.sh sets TANSEL_USELOG_MAX_MB=2), so that the held
# log reaches its steady size within the first minute and what grows after
# that is a leak.
TUNNELS=${TANSEL_SOAK_TUNNELS:-10000}
RATE=${TANSEL_SOAK_RATE:-40}  # churn tunnels per second
export TANSEL_E2E_LIMIT=${TANSEL_E2E_LIMIT:-$((MINUTES * 60 + 480))}
source "$(dirname "$0")/engine_common.bash" "$1"
API=9966

BUILD=$(dirname "$BIN")
LOADGEN=$BUILD/bench/tansel-loadgen
if [ ! -x "$LOADGEN" ]; then
  cmake --build "$BUILD" --target tansel-loadgen >"$work/loadgen-build.out" 2>&1 || fail "cannot build tansel-loadgen"
fi
# Raised where the system lets us; each tunnel costs the program two
# descriptors (microsocks two as well), so a lower ceiling caps the tunnels.
ulimit -Hn 200000 2>/dev/null || true
ulimit -Sn "$(ulimit -Hn)"
ceiling=$((($(ulimit -Hn) - 400) / 2))
if [ "$TUNNELS" -gt "$ceiling" ]; then
  echo "descriptor limit $(ulimit -Hn): $ceiling tunnels instead of $TUNNELS"
  TUNNELS=$ceiling
fi

microsocks -i 127.0.0.1 -p 1080 -u user -P pass >"$work/microsocks.out" 2>&1 &
pids+=($!)
"$LOADGEN" serve --host 127.0.0.1 --bulk-port 7001 --churn-port 7002 --http-port 7003 --hold-port 7004 \
  >"$work/serve.out" 2>&1 &
pids+=($!)
wait_for 'listening 127.0.0.1 1080 && listening 127.0.0.1 7002 && listening 127.0.0.1 7004'
write_data "" <<'EOF2'
{"port": 10000, "name": "load", "username": "user", "password": "pass", "server": "127.0.0.1:1080", "port_status": 0}
EOF2
start_program
pid=${pids[-1]}
log="$data/logs/proxy-$(date +%Y%m%d).log"
fail_files+=("$log" "$work/fds")

fds() { ls "/proc/$pid/fd" | wc -l; }
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
grep -q "the proxy ports hold up to [0-9]* connections at once" "$log" || fail "no capacity line in the process log"

# A live monitor page throughout: the delta page the web interface keeps open.
"$LOADGEN" monitor --target 127.0.0.1:1122 --path "/monitoring?mode=delta" --seconds $((MINUTES * 60 + 200)) >"$work/monitor.json" 2>&1 &
monitor=$!
pids+=($monitor)

# Idle value: with the page connected and after a few tunnels have run, so
# first-use descriptors count.
"$LOADGEN" churn --via socks5 --proxy 127.0.0.1:10000 --target 127.0.0.1:7002 --clients 1 --seconds 1 \
  --max-tunnels 5 >/dev/null 2>>"$work/loadgen.err"
sleep 1
idle_fds=$(fds)

# 10,000 concurrent tunnels, each proven by a one-byte echo; the peak
# descriptor count is sampled meanwhile.
( peak=0; while kill -0 "$pid" 2>/dev/null; do n=$(fds); [ "$n" -gt "$peak" ] && peak=$n && echo "$peak" >"$work/peak"; sleep 0.5; done ) &
sampler=$!
pids+=($sampler)
# Every generation of use.log kept for the failure check below: a long soak
# rotates the log every few seconds and the program keeps only use.log.1 to
# .3, so each rotated file is hard-linked (named by its inode) while it is
# still one of them (it stays one for three rotations; the loop looks every
# second until the program ends).
mkdir -p "$work/rotated"
keep_rotated() {
  local f kept
  for f in "$uselog".1 "$uselog".2 "$uselog".3; do
    ln -f "$f" "$work/rotated/new" 2>/dev/null || continue
    kept=$work/rotated/$(stat -c %i "$work/rotated/new")
    if [ -e "$kept" ]; then rm -f "$work/rotated/new"; else mv "$work/rotated/new" "$kept"; fi
  done
}
( while kill -0 "$pid" 2>/dev/null; do keep_rotated; sleep 1; done ) &
pids+=($!)
start=$(date +%s)
"$LOADGEN" hold --via socks5 --proxy 127.0.0.1:10000 --target 127.0.0.1:7004 --tunnels "$TUNNELS" --warmup 50 \
  --settle 3 --watch manager="$pid" >"$work/hold.json" 2>>"$work/loadgen.err" || fail "hold run failed"
held=$(jq_py 'd["tunnels"]' <"$work/hold.json")
expect "concurrent tunnels" "$held" "$TUNNELS"
echo "held $held tunnels in $(( $(date +%s) - start )) s; peak descriptors $(cat "$work/peak"); $(jq_py 'd["rss"]["manager"]' <"$work/hold.json")"

# Steady churn for the rest: RATE tunnels every second, in one-second slices.
churn_until() { # epoch seconds
  while [ "$(date +%s)" -lt "$1" ]; do
    local t0=$SECONDS
    "$LOADGEN" churn --via socks5 --proxy 127.0.0.1:10000 --target 127.0.0.1:7002 --clients 4 --seconds 1 \
      --max-tunnels "$RATE" >>"$work/churn.json" 2>>"$work/loadgen.err" || true
    [ $SECONDS -gt "$t0" ] || sleep 0.5
  done
}
churn_start=$(date +%s)
churn_until $((churn_start + 60))
settled=$(rss)
churn_until $((churn_start + MINUTES * 60))
final=$(rss)
churned=$("$PY" -c '
import collections, json, sys
n = e = 0
kinds = collections.Counter()
for line in open(sys.argv[1]):
    d = json.loads(line); n += d["tunnels"]; e += d["errors"]; kinds.update(d["error_kinds"])
print(n, e, dict(kinds))' "$work/churn.json")
echo "churned $churned (tunnels, client-side errors); RSS settled ${settled} KiB, end ${final} KiB"
# A one-second slice that ends cuts the tunnels still in flight: the load
# generator counts those, the program is not at fault (its usage log, checked
# below, tells). More than 1 % is something else.
read -r n_tunnels n_errors _ <<<"$churned"
[ $((n_errors * 100)) -le "$n_tunnels" ] || fail "churn errors: $churned"
[ $((final * 100)) -le $((settled * 110)) ] || fail "resident memory grew from $settled KiB to $final KiB"

# Descriptors back to idle once the last tunnels have ended.
kill "$sampler" 2>/dev/null || true
fd_list() { ls -l "/proc/$pid/fd" | tail -n 20; }
wait_for '[ "$(fds)" -le '"$idle_fds"' ] || { fd_list >"$work/fds"; false; }'
echo "descriptors: idle $idle_fds, now $(fds)"

# The monitor page stayed connected; the usage log holds no failure.
kill -0 "$monitor" 2>/dev/null || fail "the monitor page was dropped: $(cat "$work/monitor.json")"
# A tunnel the load generator itself gave up on (its client-side errors above)
# may leave a failure record: the load caused it. Any failure beyond those is
# the program's.
# Every generation of the log counts (see keep_rotated), each file once.
keep_rotated
read -r failures entries < <("$PY" -c '
import glob, json, sys
files = glob.glob(sys.argv[2] + "/[0-9]*") + [sys.argv[1]]
entries = [json.loads(line) for f in files for line in open(f)]
bad = [d for d in entries if d["code"] != 200]
for d in bad: print("failure record:", d.get("code"), d.get("host", ""), d.get("troubleshooting", d.get("msg", "")), file=sys.stderr)
print(len(bad), len(entries))' "$uselog" "$work/rotated")
[ "$failures" -le "$n_errors" ] || fail "usage-log failures: $failures, more than the $n_errors tunnels the load generator cut"
# One record per tunnel, rotated or not: fewer means generations went missing.
[ "$entries" -ge $((held + n_tunnels - n_errors)) ] ||
  fail "the usage log holds $entries entries for $((held + n_tunnels)) tunnels"
echo "usage-log failures: $failures in $entries entries (client-side errors: $n_errors)"
expect "API after the load" "$(api /api/get_language -X POST | jq_py 'd["code"]')" "0"
echo "PASS load_soak ($MINUTES min)"

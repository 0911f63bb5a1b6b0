#!/usr/bin/env bash
# Measures the manager against the proxies a user would pick instead of it,
# in one run on one machine, inside a network namespace of its own (loopback
# only: it collides with nothing and sends nothing outside).
#
#   ./scripts/bench.sh           full run (5 repetitions, 512 MiB bulk, 2,000 idle tunnels)
#   ./scripts/bench.sh --quick   smoke run of a couple of minutes
#
# Options: --reps N, --workloads W1,W2,W3,W4,W5,W6, --fronts direct,tinyproxy,privoxy,ours,
# --binary PATH (the manager to measure; default build-bench/tansel-proxy-manager),
# --profile FRONT,... (after the measurements, one more W1/W2/W3 run of each
# named front under perf; the reports go next to the results).
# W6 is the manager's own costs, measured once per run: start-up times,
# resident memory at start, system calls (strace -c), heap allocations
# (bench/alloc_count.cpp, preloaded) and instructions (valgrind's callgrind)
# per tunnel and per plain request.
# Prints one table and saves the run (meta, raw records, summary) as
# bench/results/<date>-<mode>.json. See README, "Benchmark".
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

MODE=full
REPS=""
WORKLOADS="W1,W2,W3,W4,W5,W6"
FRONTS="direct,tinyproxy,privoxy,ours"
BINARY=""
PROFILE=""
BUILD=${TANSEL_BENCH_BUILD:-build-bench}
ARGS=("$@")
usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; }
while (($#)); do
  case "$1" in
    --quick) MODE=quick ;;
    --reps) REPS=$2; shift ;;
    --workloads) WORKLOADS=$2; shift ;;
    --fronts) FRONTS=$2; shift ;;
    --binary) BINARY=$2; shift ;;
    --profile) PROFILE=$2; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

# ---------------------------------------------------------------- outside: install, build, enter the namespace
if [[ -z ${TANSEL_BENCH_INSIDE:-} ]]; then
  ./scripts/setup.sh bench
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANSEL_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target tansel-loadgen tansel-alloc-count -j2
  if [[ -z $BINARY && ,$FRONTS, == *,ours,* ]]; then
    # A manager that does not build is measured as failing, not as a reason to stop.
    cmake --build "$BUILD" --target tansel-proxy-manager -j2 ||
      echo "bench: tansel-proxy-manager did not build; 'ours' is reported as failing" >&2
  fi
  if [[ $(id -u) -eq 0 ]]; then
    exec env TANSEL_BENCH_INSIDE=1 unshare --net -- "$0" "${ARGS[@]}"
  else
    exec env TANSEL_BENCH_INSIDE=1 unshare --map-root-user --net -- "$0" "${ARGS[@]}"
  fi
fi

# ---------------------------------------------------------------- inside the namespace
ip link set lo up
# A LAN address, as a desktop has one (the manager names its ports by it);
# both ends of the pair stay inside this namespace.
if ip link add tbench0 type veth peer name tbench1 2>/dev/null; then
  ip addr add 192.168.77.2/24 dev tbench0 && ip link set tbench0 up && ip link set tbench1 up || true
fi
# Churn opens tens of thousands of connections: a wide port range keeps
# TIME_WAIT from running it dry (the fixed ports below stay outside it).
echo "15000 60999" >/proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

if [[ $MODE == quick ]]; then
  REPS=${REPS:-1}; W1_MIB=64; W2_SECONDS=2; W3_SECONDS=2; W4_TUNNELS=2000; W5_REPS=2; RUN_LIMIT=420
else
  REPS=${REPS:-5}; W1_MIB=512; W2_SECONDS=5; W3_SECONDS=5; W4_TUNNELS=2000; W5_REPS=5; RUN_LIMIT=2400
fi
W5_ENTRIES=100000
W6_TUNNELS=$([[ $MODE == quick ]] && echo 200 || echo 1000)
W6_REQUESTS=$([[ $MODE == quick ]] && echo 100 || echo 300)
ALLOC_LIB=$ROOT/$BUILD/bench/libtansel-alloc-count.so
CLIENTS=32

LOADGEN=$ROOT/$BUILD/bench/tansel-loadgen
BINARY=${BINARY:-$ROOT/$BUILD/tansel-proxy-manager}
HZ=$(getconf CLK_TCK)
PASSWORD="bench-$RANDOM$RANDOM"
UPSTREAM=127.0.0.1:1080
TARGET_HOST=127.0.0.1
PORT_TINYPROXY=8888
PORT_PRIVOXY=8118
PORT_OURS=10000
PORT_API=9966

TMP=$(mktemp -d /tmp/tansel-bench.XXXXXX)
RAW=$TMP/raw.jsonl
: >"$RAW"
STARTED_AT=$SECONDS
STAMP=$(date -u +%Y%m%d-%H%M%S)
declare -A PID=()
declare -A BROKEN=()   # front -> why it is not running

cleanup() {
  local name
  for name in "${!PID[@]}"; do stop_proc "$name"; done
  if [[ -n ${TANSEL_BENCH_KEEP:-} ]]; then log "kept $TMP"; else rm -rf "$TMP"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

log() { printf 'bench: %s\n' "$*" >&2; }
has() { [[ ,$1, == *,$2,* ]]; }
time_left() { ((SECONDS - STARTED_AT < RUN_LIMIT)); }

# ---------------------------------------------------------------- processes

stop_proc() {
  local name=$1 pid=${PID[$1]:-} i
  [[ -n $pid ]] || return 0
  unset "PID[$name]"
  kill "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

listening() { ss -Hltn "( sport = :$1 )" 2>/dev/null | grep -q .; }

# wait_ready NAME PORT...: true once every port listens; false when the process ends or 15 s pass.
wait_ready() {
  local name=$1 i port ready
  shift
  for ((i = 0; i < 150; i++)); do
    kill -0 "${PID[$name]}" 2>/dev/null || return 1
    ready=1
    for port in "$@"; do listening "$port" || { ready=0; break; }; done
    ((ready)) && return 0
    sleep 0.1
  done
  return 1
}

start_target() {
  "$LOADGEN" serve --host "$TARGET_HOST" >"$TMP/target.log" 2>&1 &
  PID[target]=$!
  wait_ready target 7001 7002 7003 7004 || { log "target server did not start"; cat "$TMP/target.log" >&2; exit 1; }
}

start_microsocks() {
  # It logs every connection on standard error; a user would not keep that.
  microsocks -i 127.0.0.1 -p 1080 -u bench -P "$PASSWORD" 2>/dev/null &
  PID[microsocks]=$!
  wait_ready microsocks 1080 || { log "microsocks did not start"; exit 1; }
}

start_tinyproxy() {
  cat >"$TMP/tinyproxy.conf" <<EOF
Port $PORT_TINYPROXY
Listen 127.0.0.1
Timeout 600
MaxClients 8192
LogFile "$TMP/tinyproxy.log"
LogLevel Error
PidFile "$TMP/tinyproxy.pid"
Upstream socks5 bench:$PASSWORD@$UPSTREAM
EOF
  tinyproxy -d -c "$TMP/tinyproxy.conf" >>"$TMP/tinyproxy.out" 2>&1 &
  PID[tinyproxy]=$!
  wait_ready tinyproxy "$PORT_TINYPROXY" || front_failed tinyproxy "$(not_ready_reason tinyproxy "$PORT_TINYPROXY")"
}

start_privoxy() {
  # forward-socks5, not forward-socks5t: the latter sends the request before
  # the upstream has answered, and microsocks drops it.
  cat >"$TMP/privoxy.conf" <<EOF
confdir /etc/privoxy
logdir $TMP
listen-address 127.0.0.1:$PORT_PRIVOXY
toggle 1
enable-remote-toggle 0
enable-edit-actions 0
max-client-connections 8192
keep-alive-timeout 5
socket-timeout 300
forward-socks5 / bench:$PASSWORD@$UPSTREAM .
EOF
  privoxy --no-daemon "$TMP/privoxy.conf" >>"$TMP/privoxy.out" 2>&1 &
  PID[privoxy]=$!
  wait_ready privoxy "$PORT_PRIVOXY" || front_failed privoxy "$(not_ready_reason privoxy "$PORT_PRIVOXY")"
}

ours_data_dir() { echo "$TMP/home/Documents/ZelManageProxy"; }

write_ours_config() {
  local dir
  dir=$(ours_data_dir)
  mkdir -p "$dir/logs"
  cat >"$dir/data.json" <<EOF
{
  "default": {"version": "", "account_id": "", "test_url": "", "whites": {"whitelists": "", "proxy_whitelists": ""}},
  "columns": null,
  "proxy_lists": [
    {
      "port": $PORT_OURS, "host": "127.0.0.1", "name": "bench", "user": "bench",
      "username": "bench", "password": "$PASSWORD", "server": "$UPSTREAM", "status": "",
      "connect_num": 0, "connect_success": 0, "connect_flows": 0,
      "black_white": {"ip_enable": false, "domain_enable": false, "ip_mode": 0, "domain_mode": 0,
                      "ip_white": "", "ip_black": "", "domain_white": "", "domain_black": ""},
      "rules": null, "test_url": "", "port_status": 0,
      "chrome_open_status": 0, "edge_open_status": 0, "chrome_setting": 0, "edge_setting": 0
    }
  ],
  "browser_type": {"chrome": null, "edge": null}
}
EOF
}

# launch_ours [ENV=VALUE...]: starts the manager without waiting for it.
launch_ours() {
  [[ -s $(ours_data_dir)/data.json ]] || write_ours_config
  # The working directory is the repository: the manager reads ./config and ./views.
  (cd "$ROOT" && exec env HOME="$TMP/home" TANSEL_OPEN_CMD=true TANSEL_KILL_CMD=/bin/true "$@" \
    "$BINARY" >>"$TMP/ours.out" 2>&1) &
  PID[ours]=$!
}

start_ours() { # [ENV=VALUE...]
  if [[ ! -x $BINARY ]]; then
    front_failed ours "no manager binary at $BINARY"
    return
  fi
  launch_ours "$@"
  wait_ready ours "$PORT_OURS" "$PORT_API" || front_failed ours "$(not_ready_reason ours "$PORT_OURS" "$PORT_API")"
}

# Why NAME is not serving PORT...: it exited, or some port does not listen.
not_ready_reason() {
  local name=$1 port missing=()
  shift
  if ! kill -0 "${PID[$name]:-0}" 2>/dev/null; then
    local status=0
    wait "${PID[$name]}" 2>/dev/null || status=$?
    echo "exited at start (status $status): $(tail -n1 "$TMP/$name.out" 2>/dev/null | cut -c1-50)"
    return
  fi
  for port in "$@"; do listening "$port" || missing+=("$port"); done
  echo "not listening on ${missing[*]} after 15 s"
}

front_failed() {
  BROKEN[$1]=$2
  log "$1 $2"
  stop_proc "$1"
}

start_front() {
  case "$1" in
    direct) ;;
    tinyproxy) start_tinyproxy ;;
    privoxy) start_privoxy ;;
    ours) start_ours ;;
  esac
}

restart_front() {
  stop_proc "$1"
  unset "BROKEN[$1]"
  start_front "$1"
}

# ---------------------------------------------------------------- one measurement

# The process that does the front's work, and its CPU/RSS watch arguments.
front_pid() {
  case "$1" in
    loopback) echo "" ;;
    direct) echo "${PID[microsocks]:-}" ;;
    *) echo "${PID[$1]:-}" ;;
  esac
}

route_args() { # front via
  case "$1/$2" in
    loopback/none) echo "--via none" ;;
    direct/socks5) echo "--via socks5 --proxy $UPSTREAM --user bench --pass $PASSWORD" ;;
    tinyproxy/connect) echo "--via connect --proxy 127.0.0.1:$PORT_TINYPROXY" ;;
    privoxy/connect) echo "--via connect --proxy 127.0.0.1:$PORT_PRIVOXY" ;;
    ours/connect) echo "--via connect --proxy 127.0.0.1:$PORT_OURS" ;;
    ours/socks5) echo "--via socks5 --proxy 127.0.0.1:$PORT_OURS" ;;
  esac
}

watch_args() { # front
  local fp
  fp=$(front_pid "$1")
  [[ -n $fp ]] && printf -- '--watch front=%s ' "$fp"
  [[ $1 != loopback ]] && printf -- '--watch upstream=%s ' "${PID[microsocks]}"
  printf -- '--watch target=%s' "${PID[target]}"
}

# record_failure WORKLOAD FRONT VIA REP MESSAGE [KEY=VALUE...]
record_failure() {
  python3 -c '
import json, sys
record = dict(zip(("workload", "front", "via", "rep", "error"), sys.argv[1:6]))
record.update(item.split("=", 1) for item in sys.argv[6:])
print(json.dumps(record))' "$@" >>"$RAW"
}

front_usable() { # workload front via rep [key=value...]
  local workload=$1 front=$2 via=$3 rep=$4 fp
  shift 4
  if [[ -n ${BROKEN[$front]:-} ]]; then
    record_failure "$workload" "$front" "$via" "$rep" "${BROKEN[$front]}" "$@"
    return 1
  fi
  fp=$(front_pid "$front")
  if [[ $front != loopback && ( -z $fp || ! -d /proc/$fp ) ]]; then
    BROKEN[$front]="exited during the run: $(tail -n1 "$TMP/$front.out" 2>/dev/null | cut -c1-60)"
    record_failure "$workload" "$front" "$via" "$rep" "${BROKEN[$front]}" "$@"
    return 1
  fi
}

# run_loadgen WORKLOAD FRONT VIA REP LIMIT_S ARGS...
run_loadgen() {
  local workload=$1 front=$2 via=$3 rep=$4 limit=$5 out status=0 tags=() a previous=""
  shift 5
  for a in "$@"; do [[ $previous == --tag ]] && tags+=("$a"); previous=$a; done
  front_usable "$workload" "$front" "$via" "$rep" "${tags[@]}" || return 0
  # shellcheck disable=SC2046
  out=$(timeout "$limit" "$LOADGEN" "$@" $(route_args "$front" "$via") $(watch_args "$front") \
    --tag "workload=$workload" --tag "front=$front" --tag "via=$via" --tag "rep=$rep" \
    2>>"$TMP/loadgen.err") || status=$?
  if ((status == 0)) && [[ -n $out ]]; then
    echo "$out" >>"$RAW"
  else
    record_failure "$workload" "$front" "$via" "$rep" "load generator ended with status $status" "${tags[@]}"
  fi
}

cpu_seconds() { # pid -> CPU seconds so far, or nan
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo nan; return; }
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  awk -v t=$((${12} + ${13})) -v hz="$HZ" 'BEGIN { printf "%.2f", t / hz }'
}

cpu_delta() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan") print "nan"; else printf "%.2f", b - a }'; }

run_wrk() { # FRONT REP
  local front=$1 rep=$2 url fp names=() pids=() before=() cpu_args=() i
  front_usable W3 "$front" http "$rep" || return 0
  case "$front" in
    loopback) url="http://$TARGET_HOST:7003/" ;;
    tinyproxy) url="http://127.0.0.1:$PORT_TINYPROXY/" ;;
    privoxy) url="http://127.0.0.1:$PORT_PRIVOXY/" ;;
    ours) url="http://127.0.0.1:$PORT_OURS/" ;;
  esac
  fp=$(front_pid "$front")
  [[ -n $fp ]] && { names+=(front); pids+=("$fp"); }
  [[ $front != loopback ]] && { names+=(upstream); pids+=("${PID[microsocks]}"); }
  names+=(target); pids+=("${PID[target]}")
  for i in "${!pids[@]}"; do before[i]=$(cpu_seconds "${pids[i]}"); done
  local TIMEFORMAT='%U %S'
  { time BENCH_HTTP_TARGET="$TARGET_HOST:7003" timeout $((W3_SECONDS + 30)) \
      wrk -t1 -c"$CLIENTS" -d"${W3_SECONDS}s" --timeout 5s --latency -s "$ROOT/bench/proxy_request.lua" "$url" \
      >"$TMP/wrk.out" 2>&1; } 2>"$TMP/wrk.time" || true
  for i in "${!pids[@]}"; do cpu_args+=(--cpu "${names[i]}=$(cpu_delta "${before[i]}" "$(cpu_seconds "${pids[i]}")")"); done
  python3 "$ROOT/bench/report.py" wrk --out "$TMP/wrk.out" --time "$TMP/wrk.time" "${cpu_args[@]}" \
    --tag workload=W3 --tag "front=$front" --tag via=http --tag "rep=$rep" >>"$RAW" ||
    record_failure W3 "$front" http "$rep" "wrk output unreadable"
}

# ---------------------------------------------------------------- workloads

# Cases of each workload: front/via. loopback/none is the load generator
# talking to the target with no proxy at all: its self-check.
cases_for() {
  local w=$1 list=()
  case "$w" in
    W1 | W2) list=(loopback/none direct/socks5 tinyproxy/connect privoxy/connect ours/connect ours/socks5) ;;
    W3) list=(loopback/http tinyproxy/http privoxy/http ours/http) ;;
    W4) list=(direct/socks5 tinyproxy/connect privoxy/connect ours/connect ours/socks5) ;;
  esac
  local c
  for c in "${list[@]}"; do
    local f=${c%/*}
    [[ $f == loopback ]] || has "$FRONTS" "$f" || continue
    echo "$c"
  done
}

# Rotates a list so each repetition starts with a different case: drift over
# the run then lands on every front alike.
rotate() { # offset items...
  local offset=$1
  shift
  local items=("$@") n=$# i
  ((n)) || return 0
  for ((i = 0; i < n; i++)); do echo "${items[$(((i + offset) % n))]}"; done
}

run_case() { # workload case rep
  local w=$1 front=${2%/*} via=${2#*/} rep=$3
  case "$w" in
    W1) run_loadgen W1 "$front" "$via" "$rep" 200 bulk --target "$TARGET_HOST:7001" --mib "$W1_MIB" --timeout 150 ;;
    W2) run_loadgen W2 "$front" "$via" "$rep" $((W2_SECONDS + 40)) churn --target "$TARGET_HOST:7002" \
      --clients "$CLIENTS" --seconds "$W2_SECONDS" ;;
    W3) run_wrk "$front" "$rep" ;;
    W4)
      # A fresh front (and upstream): memory a front keeps from earlier
      # tunnels would hide what new ones cost.
      stop_proc microsocks
      start_microsocks
      # The manager's usage log has grown by every earlier tunnel; a fresh
      # front starts with an empty one, as W5 is where the log's size counts.
      [[ $front == ours ]] && : >"$(ours_data_dir)/logs/use.log"
      [[ $front == direct ]] || restart_front "$front"
      run_loadgen W4 "$front" "$via" "$rep" 180 hold --target "$TARGET_HOST:7004" --tunnels "$W4_TUNNELS" \
        --warmup 50 --settle 1
      ;;
  esac
}

# W5: the usage-log API over a realistic log, and what a connected monitor
# page adds to each recorded entry.
run_w5() {
  local rep item path out code ms entries
  [[ -z ${BROKEN[ours]:-} ]] || { record_failure W5 ours api 1 "${BROKEN[ours]}" item=all; return; }
  log "W5: writing a usage log of $W5_ENTRIES entries"
  stop_proc ours
  local cache=$ROOT/$BUILD/bench-use-log-$W5_ENTRIES.log
  if [[ ! -s $cache ]]; then
    python3 "$ROOT/bench/make_use_log.py" --entries "$W5_ENTRIES" --out "$cache.part" && mv "$cache.part" "$cache"
  fi
  cp "$cache" "$(ours_data_dir)/logs/use.log"
  start_ours
  [[ -z ${BROKEN[ours]:-} ]] || { record_failure W5 ours api 1 "${BROKEN[ours]}" item=all; return; }
  # What holding the parsed log costs: resident memory before and after the
  # first read takes it in, against the file's size.
  sleep 1
  local rss_before file_bytes
  rss_before=$(rss_kib "${PID[ours]}")
  file_bytes=$(stat -c %s "$(ours_data_dir)/logs/use.log")
  curl -s -o /dev/null --max-time 60 -X POST --data-urlencode 'port=All Proxy Ports' \
    "http://127.0.0.1:$PORT_API/api/log/stats" || true
  sleep 1
  w6_record log_memory "entries=$W5_ENTRIES" "file_bytes=$file_bytes" "rss_before_kib=$rss_before" \
    "rss_after_kib=$(rss_kib "${PID[ours]}")"

  for ((rep = 1; rep <= W5_REPS; rep++)); do
    for item in list stats series; do
      path=/api/log/$item
      out=$(curl -s -o "$TMP/w5.body" -w '%{http_code} %{time_total}' --max-time 60 -X POST \
        --data-urlencode 'port=All Proxy Ports' --data-urlencode 'filter=' --data-urlencode 'cate=' \
        "http://127.0.0.1:$PORT_API$path") || out="000 0"
      code=${out% *}
      ms=$(awk -v s="${out#* }" 'BEGIN { printf "%.1f", s * 1000 }')
      if [[ $code == 404 ]]; then
        record_failure W5 ours api "$rep" "skipped: $path answers 404" "item=$item"
        continue
      fi
      # Check the answer once per item: an error envelope is not a timing.
      entries=$(python3 - "$TMP/w5.body" "$item" <<'EOF'
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        answer = json.load(f)
    data = answer.get("data")
    if answer.get("code") != 0:
        print("error: code %s" % answer.get("code"))
    elif sys.argv[2] == "list":
        print(len(data or []))
    elif sys.argv[2] == "series":
        print(sum(sum(s["requests"]) for s in data["series"]))
    else:
        print(data.get("request_num"))
except Exception as e:
    print("error: %s" % str(e)[:60])
EOF
      )
      python3 -c '
import json, sys
item, rep, code, ms, entries = sys.argv[1:]
record = {"workload": "W5", "front": "ours", "item": item, "rep": rep, "http_code": int(code), "ms": float(ms)}
if code != "200" or entries.startswith("error"):
    record["error"] = "HTTP %s %s" % (code, entries if entries.startswith("error") else "")
else:
    record["entries"] = int(entries) if entries.isdigit() else None
print(json.dumps(record))' "$item" "$rep" "$code" "$ms" "$entries" >>"$RAW"
    done
  done

  # The cost of recording with a page connected: the same sequential churn
  # without and with a monitor client. The manager's CPU is counted until the
  # page has gone quiet, so pushes made after a tunnel ended are in it too.
  # Few tunnels: every push may carry the whole log.
  local tunnels=40 ours_pid=${PID[ours]} c0 c1 c2 c3
  local churn_args=(churn --target "$TARGET_HOST:7002" --clients 1 --seconds 20 --max-tunnels "$tunnels")
  c0=$(cpu_seconds "$ours_pid")
  run_loadgen W5 ours connect 1 60 "${churn_args[@]}" --tag item=record --tag monitor=off
  sleep 3
  c1=$(cpu_seconds "$ours_pid")
  "$LOADGEN" monitor --target 127.0.0.1:1122 --seconds 120 --quiet 3 --first-within 20 \
    --tag workload=W5 --tag item=record >"$TMP/monitor.json" 2>>"$TMP/loadgen.err" &
  local monitor_pid=$!
  sleep 1
  c2=$(cpu_seconds "$ours_pid")
  if kill -0 "$monitor_pid" 2>/dev/null; then
    run_loadgen W5 ours connect 1 60 "${churn_args[@]}" --tag item=record --tag monitor=on
  fi
  wait "$monitor_pid" 2>/dev/null || true
  c3=$(cpu_seconds "$ours_pid")
  if [[ -s $TMP/monitor.json ]]; then
    cat "$TMP/monitor.json" >>"$RAW"
  else
    record_failure W5 ours monitor 1 "monitor client gave no report" item=record mode=monitor
  fi
  python3 -c '
import json, sys
off, on, tunnels = sys.argv[1:]
print(json.dumps({"workload": "W5", "item": "record", "mode": "cpu", "tunnels": int(tunnels),
                  "off_s": None if off == "nan" else float(off), "on_s": None if on == "nan" else float(on)}))' \
    "$(cpu_delta "$c0" "$c1")" "$(cpu_delta "$c2" "$c3")" "$tunnels" >>"$RAW"

  # The same with a delta page (?mode=delta), as the interface connects:
  # each entry is sent once, so many more tunnels fit.
  local delta_tunnels=400 d0 d1 d2 d3
  local delta_args=(churn --target "$TARGET_HOST:7002" --clients 1 --seconds 20 --max-tunnels "$delta_tunnels")
  d0=$(cpu_seconds "$ours_pid")
  run_loadgen W5 ours connect 1 60 "${delta_args[@]}" --tag item=record-delta --tag monitor=off
  sleep 1
  d1=$(cpu_seconds "$ours_pid")
  "$LOADGEN" monitor --target 127.0.0.1:1122 --path "/monitoring?mode=delta" --seconds 120 --quiet 3 \
    --first-within 20 --tag workload=W5 --tag item=record-delta >"$TMP/monitor-delta.json" 2>>"$TMP/loadgen.err" &
  monitor_pid=$!
  sleep 1
  d2=$(cpu_seconds "$ours_pid")
  if kill -0 "$monitor_pid" 2>/dev/null; then
    run_loadgen W5 ours connect 1 60 "${delta_args[@]}" --tag item=record-delta --tag monitor=on
  fi
  wait "$monitor_pid" 2>/dev/null || true
  d3=$(cpu_seconds "$ours_pid")
  if [[ -s $TMP/monitor-delta.json ]]; then
    cat "$TMP/monitor-delta.json" >>"$RAW"
  else
    record_failure W5 ours monitor 1 "delta monitor client gave no report" item=record-delta mode=monitor
  fi
  python3 -c '
import json, sys
off, on, tunnels = sys.argv[1:]
print(json.dumps({"workload": "W5", "item": "record-delta", "mode": "cpu", "tunnels": int(tunnels),
                  "off_s": None if off == "nan" else float(off), "on_s": None if on == "nan" else float(on)}))' \
    "$(cpu_delta "$d0" "$d1")" "$(cpu_delta "$d2" "$d3")" "$delta_tunnels" >>"$RAW"
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# w6_record ITEM KEY=VALUE...: one W6 raw record (numbers where they parse).
w6_record() {
  python3 -c '
import json, sys
record = {"workload": "W6", "front": "ours", "item": sys.argv[1]}
for item in sys.argv[2:]:
    key, _, value = item.partition("=")
    try:
        record[key] = float(value) if value not in ("", "nan") else None
    except ValueError:
        record[key] = value
print(json.dumps(record))' "$@" >>"$RAW"
}

# Plain HTTP requests through the manager, one after another (curl).
w6_requests() { # count
  local i
  for ((i = 0; i < $1; i++)); do
    curl -s -o /dev/null --max-time 5 -x "http://127.0.0.1:$PORT_OURS" "http://$TARGET_HOST:7003/" || true
  done
}

# w6_tunnels VIA COUNT: sequential churn tunnels through the manager.
w6_tunnels() {
  # shellcheck disable=SC2046
  timeout 120 "$LOADGEN" churn --target "$TARGET_HOST:7002" --clients 1 --seconds 60 --max-tunnels "$2" \
    $(route_args ours "$1") >/dev/null 2>>"$TMP/loadgen.err" || true
}

# Milliseconds since EPOCHREALTIME value $1.
ms_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }

# W6: what the manager itself costs, measured once per run and not per repetition.
run_w6() {
  [[ -x $BINARY ]] || { record_failure W6 ours costs 1 "no manager binary at $BINARY" item=all; return; }
  stop_proc ours
  : >"$(ours_data_dir)/logs/use.log"

  # Start-up: to the first proxy port accepting, and to the management server answering.
  local t0 port_ms="" api_ms="" i
  t0=$EPOCHREALTIME
  launch_ours
  for ((i = 0; i < 3000; i++)); do
    if [[ -z $port_ms ]] && (exec 3<>"/dev/tcp/127.0.0.1/$PORT_OURS") 2>/dev/null; then port_ms=$(ms_since "$t0"); fi
    if [[ -n $port_ms ]] && curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$PORT_API/api/version" 2>/dev/null; then
      api_ms=$(ms_since "$t0")
      break
    fi
    kill -0 "${PID[ours]}" 2>/dev/null || break
    sleep 0.002
  done
  wait_ready ours "$PORT_OURS" "$PORT_API" || { front_failed ours "$(not_ready_reason ours "$PORT_OURS" "$PORT_API")"; return; }
  sleep 1
  w6_record startup "port_ms=$port_ms" "api_ms=$api_ms" "rss_kib=$(rss_kib "${PID[ours]}")" \
    "ports=$(ss -Hltn 2>/dev/null | awk '{ split($4, a, ":"); p = a[length(a)] } p >= 10000 && p <= 10060' | wc -l)"

  # System calls per tunnel and per plain request, counted over a fixed number of each.
  local via count out
  for via in connect socks5 http; do
    count=$W6_TUNNELS
    [[ $via == http ]] && count=$W6_REQUESTS
    out=$TMP/strace-$via.txt
    # A warm-up first: first-use costs are not per tunnel.
    if [[ $via == http ]]; then w6_requests 10; else w6_tunnels "$via" 20; fi
    strace -c -S calls -f -q -p "${PID[ours]}" -o "$out" 2>/dev/null &
    local strace_pid=$!
    sleep 0.5
    if [[ $via == http ]]; then w6_requests "$count"; else w6_tunnels "$via" "$count"; fi
    sleep 0.3
    kill -INT "$strace_pid" 2>/dev/null || true
    wait "$strace_pid" 2>/dev/null || true
    if [[ -s $out ]]; then
      cp "$out" "$ROOT/bench/results/$STAMP-strace-$via.txt" 2>/dev/null || true
      w6_record syscalls "via=$via" "count=$count" \
        "calls=$(awk '$NF == "total" { print $4 }' "$out" | tail -n1)" \
        "top=$(awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ { print $NF ":" $4 }' "$out" | head -n 8 | paste -sd' ')"
    else
      record_failure W6 ours "$via" 1 "strace gave no count" item=syscalls "via=$via"
    fi
  done

  # Heap allocations per tunnel and per plain request: the manager again, with
  # the counting allocator preloaded.
  if [[ -f $ALLOC_LIB ]]; then
    stop_proc ours
    local counts=$TMP/alloc-count.txt a0 a1
    start_ours LD_PRELOAD="$ALLOC_LIB" TANSEL_ALLOC_COUNT_FILE="$counts"
    if [[ -z ${BROKEN[ours]:-} ]]; then
      alloc_now() { rm -f "$counts"; kill -USR2 "${PID[ours]}"; for _ in 1 2 3 4 5 6 7 8 9 10; do [[ -s $counts ]] && break; sleep 0.05; done; cut -d' ' -f1 "$counts" 2>/dev/null || echo nan; }
      for via in connect socks5 http; do
        count=$W6_TUNNELS
        [[ $via == http ]] && count=$W6_REQUESTS
        if [[ $via == http ]]; then w6_requests 10; else w6_tunnels "$via" 20; fi
        sleep 0.3
        a0=$(alloc_now)
        if [[ $via == http ]]; then w6_requests "$count"; else w6_tunnels "$via" "$count"; fi
        sleep 0.3
        a1=$(alloc_now)
        w6_record allocations "via=$via" "count=$count" "allocations=$(awk -v a="$a0" -v b="$a1" 'BEGIN { if (a == "nan" || b == "nan") print "nan"; else print b - a }')"
      done
    fi
    stop_proc ours
  else
    record_failure W6 ours all 1 "no counting allocator at $ALLOC_LIB" item=allocations
  fi

  # Instructions per tunnel and per plain request (all the manager's threads,
  # user space): the manager once more, under callgrind, counting only from
  # after the warm-up to a dump after the last tunnel. A count, so a busy
  # machine does not move it.
  if command -v callgrind_control >/dev/null; then
    stop_proc ours
    local cg_count=$((W6_TUNNELS / 4)) cg_out ir
    for via in connect socks5 http; do
      count=$cg_count
      [[ $via == http ]] && count=$((W6_REQUESTS / 2))
      cg_out=$TMP/callgrind-$via.out
      rm -f "$cg_out"*
      launch_ours valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$cg_out"
      # Start-up under valgrind is slow: up to a minute.
      local ready=0 _
      for _ in 1 2 3 4; do
        wait_ready ours "$PORT_OURS" "$PORT_API" && { ready=1; break; }
        kill -0 "${PID[ours]}" 2>/dev/null || break
      done
      if ((!ready)); then
        record_failure W6 ours "$via" 1 "the manager did not start under callgrind" item=instructions "via=$via"
        stop_proc ours
        continue
      fi
      sleep 1
      if [[ $via == http ]]; then w6_requests 10; else w6_tunnels "$via" 20; fi
      callgrind_control -i on "${PID[ours]}" >/dev/null 2>&1
      if [[ $via == http ]]; then w6_requests "$count"; else w6_tunnels "$via" "$count"; fi
      callgrind_control -d "${PID[ours]}" >/dev/null 2>&1
      stop_proc ours
      ir=$(ls "$cg_out".* 2>/dev/null | head -n1 | xargs -r callgrind_annotate 2>/dev/null |
        awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
      if [[ -n $ir ]]; then
        w6_record instructions "via=$via" "count=$count" "instructions=$ir"
      else
        record_failure W6 ours "$via" 1 "callgrind gave no count" item=instructions "via=$via"
      fi
    done
  fi
  start_ours
}

# One more W1, W2 and W3 run of FRONT with perf attached to it; the measured
# figures of these runs are not kept (perf costs the front time), only where
# the front spends its CPU.
profile_front() { # front
  local front=$1 c w pid perf_pid name
  for w in W1 W2 W3; do
    has "$WORKLOADS" "$w" || continue
    while read -r c; do
      [[ ${c%/*} == "$front" ]] || continue
      pid=$(front_pid "$front")
      [[ -n $pid && -d /proc/$pid && -z ${BROKEN[$front]:-} ]] || continue
      time_left || return 0
      name=$STAMP-profile-$w-${c/\//-}
      log "profile $w $c"
      perf record -F 999 -p "$pid" -o "$TMP/$name.data" >/dev/null 2>>"$TMP/perf.err" &
      perf_pid=$!
      sleep 0.5
      local keep=$RAW
      RAW=$TMP/profiled.jsonl
      run_case "$w" "$c" profile
      RAW=$keep
      kill -INT "$perf_pid" 2>/dev/null || true
      wait "$perf_pid" 2>/dev/null || true
      # First the share of each object (kernel, libc, the program), then the
      # symbols above half a percent.
      {
        perf report -i "$TMP/$name.data" --stdio --no-children -g none --sort dso 2>/dev/null | grep -v '^$' | head -n 40
        perf report -i "$TMP/$name.data" --stdio --no-children -g none --sort dso,sym --percent-limit 0.5 2>/dev/null |
          grep -v '^$' | head -n 400
      } >"$ROOT/bench/results/$name.txt" || true
      log "  bench/results/$name.txt"
    done < <(cases_for "$w")
  done
}

# ---------------------------------------------------------------- the run

log "$MODE run: $REPS repetition(s) of $WORKLOADS over loopback,$FRONTS (bounded to ${RUN_LIMIT}s)"
start_target
start_microsocks
for front in tinyproxy privoxy ours; do has "$FRONTS" "$front" && start_front "$front"; done

cat >"$TMP/meta.json" <<EOF
{"mode": "$MODE", "reps": $REPS, "started": "$(date -u +%Y-%m-%dT%H:%M:%SZ)", "cpus": $(nproc),
 "load_start": "$(cut -d' ' -f1-3 /proc/loadavg)", "kernel": "$(uname -r)",
 "commit": "$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)",
 "w1_mib": $W1_MIB, "w2_seconds": $W2_SECONDS, "w2_clients": $CLIENTS, "w3_seconds": $W3_SECONDS,
 "w4_tunnels": $W4_TUNNELS, "w5_entries": $W5_ENTRIES, "w5_reps": $W5_REPS,
 "w6_tunnels": $W6_TUNNELS, "w6_requests": $W6_REQUESTS,
 "versions": {"microsocks": "$(dpkg-query -W -f='${Version}' microsocks 2>/dev/null)",
   "tinyproxy": "$(dpkg-query -W -f='${Version}' tinyproxy 2>/dev/null)",
   "privoxy": "$(dpkg-query -W -f='${Version}' privoxy 2>/dev/null)",
   "wrk": "$(dpkg-query -W -f='${Version}' wrk 2>/dev/null)"}}
EOF

for ((rep = 1; rep <= REPS; rep++)); do
  for w in W1 W2 W3 W4; do
    has "$WORKLOADS" "$w" || continue
    mapfile -t cases < <(cases_for "$w")
    mapfile -t cases < <(rotate $((rep - 1)) "${cases[@]}")
    for c in "${cases[@]}"; do
      if ! time_left; then
        record_failure "$w" "${c%/*}" "${c#*/}" "$rep" "run time bound reached"
        continue
      fi
      log "rep $rep/$REPS $w ${c%/*} ${c#*/}"
      run_case "$w" "$c" "$rep"
    done
  done
done
if has "$WORKLOADS" W6 && has "$FRONTS" ours; then
  if time_left; then run_w6; else record_failure W6 ours costs 1 "run time bound reached" item=all; fi
fi
if has "$WORKLOADS" W5 && has "$FRONTS" ours; then
  if time_left; then run_w5; else record_failure W5 ours api 1 "run time bound reached" item=all; fi
fi

if [[ -n $PROFILE ]]; then
  mkdir -p "$ROOT/bench/results"
  for front in ${PROFILE//,/ }; do profile_front "$front"; done
fi

python3 - "$TMP/meta.json" <<EOF
import json, sys
meta = json.load(open(sys.argv[1]))
meta["finished"] = "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
meta["load_end"] = "$(cut -d' ' -f1-3 /proc/loadavg)"
meta["seconds"] = $((SECONDS - STARTED_AT))
json.dump(meta, open(sys.argv[1], "w"))
EOF
mkdir -p "$ROOT/bench/results"
RESULT=$ROOT/bench/results/$STAMP-$MODE.json
python3 "$ROOT/bench/report.py" table --raw "$RAW" --meta "$TMP/meta.json" --json "$RESULT"
log "raw results: ${RESULT#"$ROOT"/}"
if [[ -s $TMP/loadgen.err ]]; then
  log "load generator messages:"
  sort "$TMP/loadgen.err" | uniq -c | sort -rn | head -n 5 >&2
fi

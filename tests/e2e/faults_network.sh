#!/usr/bin/env bash
# Upstreams and targets that fail mid-way, clients that leave mid-dial and a
# logs folder removed under the running program: each time the program keeps
# serving (a later request through a port works, the API answers), the
# failure is recorded with its reason, and the saved counters stay.
source "$(dirname "$0")/engine_common.bash" "$1"
API=9966
# Socket buffers of this namespace capped at 1 MiB: some kernels let a
# receive buffer grow to 32 MiB, which would take the whole 30 MB download in
# before the upstream is killed, and the cut-off download would then arrive whole.
sysctl -qw net.ipv4.tcp_rmem="4096 131072 1048576" net.ipv4.tcp_wmem="4096 16384 1048576"

start_upstream
microsocks -i 127.0.0.1 -p 1083 -u user -P pass >"$work/microsocks2.out" 2>&1 &
doomed=$!
pids+=($doomed)
for fake in "silent 1081" "reset_upstream 1082" "reset_target 8090"; do
  set -- $fake
  "$PY" "$HERE/fault_servers.py" "$1" 127.0.0.1 "$2" >"$work/$1.out" 2>&1 &
  pids+=($!)
done
wait_for 'listening 127.0.0.1 1081 && listening 127.0.0.1 1082 && listening 127.0.0.1 8090 && listening 127.0.0.1 1083'
port_line() { printf '{"port": %s, "name": "p%s", "username": "user", "password": "pass", "server": "127.0.0.1:%s", "port_status": 0}\n' "$1" "$1" "$2"; }
{ port_line 10000 1080; port_line 10001 1081; port_line 10002 1082; port_line 10003 1083; } | write_data ""
export TANSEL_UPSTREAM_TIMEOUT=2
start_program
pid=${pids[-1]}

# The program still serves: a request through the healthy port, the API, the process.
serving() {
  kill -0 "$pid" 2>/dev/null || fail "$1: the program ended"
  out=$(curl -sS --max-time 10 --socks5-hostname 127.0.0.1:10000 http://127.0.0.1:8080/after) || fail "$1: the healthy port no longer serves"
  expect "$1: healthy port" "$(sed -n 1p <<<"$out")" "target-a"
  expect "$1: API" "$(api /api/get_language -X POST | jq_py 'd["code"]')" "0"
}
# The last usage-log record of a port, as "code troubleshooting".
last_record() {
  "$PY" -c '
import json, sys
last = ""
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["port"] == int(sys.argv[2]):
        last = "%s %s" % (e["code"], e["troubleshooting"])
print(last)' "$uselog" "$1"
}
records() { [ -f "$uselog" ] && wc -l <"$uselog" || echo 0; }

# Case table: name, the client's command (its failure is expected), the port
# whose record tells, and a pattern that record must match.
case_upstream_killed() {
  curl -sS --max-time 20 --limit-rate 2M --socks5-hostname 127.0.0.1:10003 http://127.0.0.1:8080/big/30000000 -o "$work/partial" 2>"$work/partial.err" &
  local c=$!
  wait_for '[ -s "$work/partial" ]'
  sleep 0.5
  kill -9 "$doomed"
  wait "$c" && fail "upstream killed: the download claims to be whole"
  local got
  got=$(stat -c %s "$work/partial")
  [ "$got" -gt 0 ] && [ "$got" -lt 30000000 ] || fail "upstream killed: $got bytes"
}
case_upstream_silent() {
  out=$(curl -sS --max-time 10 -p -x http://127.0.0.1:10001 http://127.0.0.1:8080/x 2>&1) && fail "silent upstream: success"
  grep -q "502" <<<"$out" || fail "silent upstream: no 502 ($out)"
}
case_upstream_reset() {
  curl -sS --max-time 10 --socks5-hostname 127.0.0.1:10002 http://127.0.0.1:8080/x >/dev/null 2>&1 && fail "reset upstream: success"
  true
}
case_target_reset() {
  curl -sS --max-time 10 --socks5-hostname 127.0.0.1:10000 http://127.0.0.1:8090/x >/dev/null 2>&1 && fail "reset target: success"
  true
}
case_client_gone_mid_dial() {
  "$PY" -c '
import socket, time
s = socket.create_connection(("127.0.0.1", 10001))
s.sendall(b"CONNECT 127.0.0.1:8080 HTTP/1.1\r\n\r\n")
time.sleep(0.3)
s.close()'
}
case_logs_removed() {
  rm -rf "$data/logs"
  before=0  # run_case's count: the file starts again
  curl -sS --max-time 10 --socks5-hostname 127.0.0.1:10000 http://127.0.0.1:8080/logs-gone >/dev/null || fail "logs removed: request failed"
}

run_case() { # name port record-pattern
  local before
  before=$(records)
  "case_$1"
  if [ -n "$3" ]; then
    wait_for '[ "$(records)" -gt '"$before"' ] && last_record '"$2"' | grep -qE "'"$3"'"'
  fi
  serving "$1"
  echo "ok $1: $(last_record "$2")"
}

run_case upstream_killed 10003 '^200 '
run_case upstream_silent 10001 '^-1 .*timed out after 2 s'
run_case upstream_reset 10002 '^200 '
run_case target_reset 10000 '^200 '
run_case client_gone_mid_dial 10001 '^-1 .*client closed the connection during the dial'
run_case logs_removed 10000 '^200 '
[ -f "$uselog" ] || fail "use.log not made again after the logs folder was removed"

# Nothing stored is lost: the counters of the healthy port reach the data file.
wait_for '[ "$(saved_counters 10000 | cut -d" " -f2)" -ge 6 ]'
echo "PASS faults_network"

#!/usr/bin/env bash
# Every refusal of the engine as a real client sees it: wrong upstream
# password, an upstream that refuses, a closed port, a client that speaks
# neither protocol, and the general whitelist on the address a client came in
# through. Each leaves its usage-log line; no counter moves. A port that
# cannot listen prints one line and leaves the others alone.
source "$(dirname "$0")/engine_common.bash" "$1"

start_upstream
write_data "10.0.0.5" <<'EOF2'
{"port": 10000, "username": "user", "password": "pass", "server": "127.0.0.1:1080", "port_status": 0}
{"port": 10001, "username": "user", "password": "wrong", "server": "127.0.0.1:1080", "port_status": 0}
{"port": 10002, "username": "user", "password": "pass", "server": "127.0.0.1:1080", "port_status": 1}
{"port": 10003, "username": "user", "password": "pass", "server": "127.0.0.1:1", "port_status": 0}
EOF2
# A port taken by another program stays unserved; the others work.
"$PY" -c 'import socket, time
s = socket.socket(); s.bind(("0.0.0.0", 10005)); s.listen(); time.sleep(600)' &
pids+=($!)
wait_for 'listening 127.0.0.1 10005'
start_program
wait_for 'grep -q "^listen tcp :10005: bind: " "$work/program.out"'
expect "listen errors" "$(grep -c '^listen tcp' "$work/program.out")" "1"

c() { curl -sS --max-time 10 "$@"; }
auth_failed="socks connect tcp 127.0.0.1:1080->127.0.0.1:8080: username/password authentication failed"

# 1-4: wrong upstream password: the 401 text for HTTP clients...
expect "plain, wrong password" "$(c -x http://127.0.0.1:10001 http://127.0.0.1:8080/)" "errorMsg: $auth_failed"
expect "connect, wrong password" \
  "$(raw_exchange 127.0.0.1 10001 "b'CONNECT 127.0.0.1:8080 HTTP/1.1\r\n\r\n'" | tail -1)" "errorMsg: $auth_failed"
# ...and a SOCKS5 failure reply for SOCKS5 clients.
expect "socks5, wrong password" "$(socks5_raw 127.0.0.1 10001 127.0.0.1 8080)" "5 0 5 1 0 1 0 0 0 0 0 0"
c --socks5-hostname 127.0.0.1:10001 http://127.0.0.1:8080/ 2>/dev/null && fail "socks5 client got through"

# 5: an upstream whose address refuses the connection: REP 1 (REP 5 would
# blame the target).
expect "socks5, upstream refused" "$(socks5_raw 127.0.0.1 10003 127.0.0.1 8080)" "5 0 5 1 0 1 0 0 0 0 0 0"

# 6, 7: a port closed in the data file has no upstream.
expect "closed port" "$(c -x http://127.0.0.1:10002 http://127.0.0.1:8080/x)" "errorMsg: No IP selected for this port"
expect "closed port, socks5" "$(socks5_raw 127.0.0.1 10002 127.0.0.1 8080)" "5 0 5 1 0 1 0 0 0 0 0 0"

# 8: neither SOCKS5 nor HTTP.
expect "garbage" "$(raw_exchange 127.0.0.1 10000 "b'hello there\r\n'" | tail -1)" "errorMsg: Unsupported protocol"

# 9-11: the general whitelist: through a local address that is neither loopback
# nor the machine's own, the client is refused without a word...
expect "other local address" "$(raw_exchange $OTHER 10000 "b'GET http://127.0.0.1:8080/w HTTP/1.1\r\n\r\n'")" ""
# ...through the machine's own address and through loopback it passes.
expect "lan address" "$(c -x http://$LAN:10000 http://127.0.0.1:8080/lan | sed -n 2p)" "GET /lan HTTP/1.1"
expect "loopback" "$(c -x http://127.0.0.1:10000 http://127.0.0.1:8080/lo | sed -n 2p)" "GET /lo HTTP/1.1"

wait_for '[ "$(wc -l <"$uselog")" -ge 11 ]'
expect "codes" "$(log_field code | tr '\n' ' ')" "-1 -1 -1 -1 -1 -1 -1 -1 -1 200 200 "
expect "ports" "$(log_field port | tr '\n' ' ')" "10001 10001 10001 10001 10003 10002 10002 10000 10000 10000 10000 "
expect "protocols" "$(log_field use_protocol | tr '\n' ' ')" "http https socks5 socks5 socks5 http socks5   http http "
expect "troubleshooting" "$(log_field troubleshooting | sed -n '1p;2p;3p;6p;8p;9p')" \
  "$auth_failed
$auth_failed
$auth_failed
-
-
Not on the whitelist"
expect "results" "$(log_field result | sed -n '6p;8p;9p')" \
  "No IP selected for this port
Unsupported protocol
Not on the whitelist proxy ip"
grep -q 'dial tcp 127.0.0.1:1' <<<"$(log_field troubleshooting | sed -n 5p)" || fail "refused upstream not named"

# Attempts that reached the upstream dial count, successes only when relayed.
wait_for '[ "$(saved_counters 10001)" = "4 0 0" ] && [ "$(saved_counters 10003)" = "1 0 0" ] && [ "$(saved_counters 10000 | cut -d" " -f1-2)" = "2 2" ]'
echo "PASS engine_refusals"

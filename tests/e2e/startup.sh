#!/usr/bin/env bash
# Starts the built program the way a user does, with HOME in a temporary
# folder, inside a network namespace of its own (the fixed ports would collide
# with other tests otherwise), and checks what the start leaves behind: the
# banner, the data folder and its files, the 61 proxy ports, the management
# port, the browser opened on it, and a clean exit on SIGTERM.
# Polls every 0.1 s, at most 15 s.
WAIT_STEP=0.1
source "$(dirname "$0")/lib.bash" "$1"

recorder="$work/open-recorder.sh"
printf '#!/bin/sh\necho "$@" >> "%s/opened"\n' "$work" > "$recorder"
chmod +x "$recorder"

# A program that already holds one proxy port: the other 60 must still work.
python3 -c 'import socket,time
s=socket.socket(); s.bind(("0.0.0.0",10005)); s.listen(); time.sleep(60)' &
pids+=($!)
wait_for 'listening 127.0.0.1 10005'

home="$work/home"
HOME="$home" TANSEL_OPEN_CMD="$recorder" TANSEL_KILL_CMD=/bin/true "$BIN" -api_port 9000 >"$work/run1.out" 2>"$work/run1.err" &
pid=$!
pids+=($pid)

wait_for 'grep -q "^Host Name:" "$work/run1.out"'
mapfile -t banner < <(grep -E '^(Started|Host Name)' "$work/run1.out")
[ "${banner[0]}" = "Started Run Tansel Proxy Manager" ] || fail "first banner line: ${banner[0]}"
[[ "${banner[1]}" =~ ^Started\ Date:\ [0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ [A-Za-z+0-9-]+$ ]] || fail "date line: ${banner[1]}"
# Only loopback in this namespace: the label and one space.
[ "${banner[2]}" = "Host Name: " ] || fail "host line: '${banner[2]}'"
[ "$(grep -c 'address already in use\|Address already in use' "$work/run1.out")" = 1 ] || fail "one listen error line for port 10005"

data="$home/Documents/ZelManageProxy"
[ -d "$data" ] || fail "data folder missing"
[ "$(stat -c %a "$data")" = 700 ] || fail "data folder mode $(stat -c %a "$data")"
[ -f "$data/data.json" ] || fail "data.json missing"
[ "$(stat -c %a "$data/data.json")" = 600 ] || fail "data.json mode $(stat -c %a "$data/data.json")"
ls "$data/logs/proxy-$(date +%Y%m%d).log" >/dev/null || fail "process log missing"

for p in 10000 10004 10006 10060; do wait_for "listening 127.0.0.1 $p"; done

# The management port answers once the start sequence has finished.
wait_for 'curl -s -o /dev/null http://127.0.0.1:9000/nope'
code=$(curl -s -o "$work/body" -w '%{http_code}' http://127.0.0.1:9000/nope)
[ "$code" = 404 ] || fail "unknown path gave $code"
[ "$(cat "$work/body")" = "404 page not found" ] || fail "404 body: $(cat "$work/body")"
wait_for '[ -f "$work/opened" ]'
[ "$(cat "$work/opened")" = "http://127.0.0.1:9000/" ] || fail "opened: $(cat "$work/opened")"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "exit status on SIGTERM: $status"

# With the management port taken by another program the start still runs
# through and the process ends with status 0 without serving.
python3 -c 'import socket,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1",9966)); s.listen(); time.sleep(60)' &
pids+=($!)
wait_for 'listening 127.0.0.1 9966'
status=0
HOME="$home" TANSEL_OPEN_CMD=true TANSEL_KILL_CMD=/bin/true timeout 30 "$BIN" >"$work/run2.out" 2>"$work/run2.err" || status=$?
[ "$status" = 0 ] || fail "exit status with the management port taken: $status"
grep -q '^Started Run Tansel Proxy Manager$' "$work/run2.out" || fail "no banner in the second run"

echo "startup: 1 passed, 0 failed"

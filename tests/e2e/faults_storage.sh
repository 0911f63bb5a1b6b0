#!/usr/bin/env bash
# The data folder failing under the running program and the data file damaged
# before a start: a full disk (a small tmpfs as the data folder), the folder
# turned read-only, a data file that is not JSON, and SIGKILL while a save is
# writing. Each time the program keeps serving, says what is wrong (console,
# /api/info/save), and the data file stays a complete file, old or new.
# Runs in a mount namespace of its own (for the tmpfs) inside the network one.
if [ -z "${TANSEL_IN_MNT:-}" ]; then
  exec env TANSEL_IN_MNT=1 unshare -m --propagation private bash "$0" "$1"
fi
source "$(dirname "$0")/engine_common.bash" "$1"
API=9966

start_upstream
mount -t tmpfs -o size=2m tansel-data "$data"
fail_files+=("$work/program.out")
port_line() { printf '{"port": %s, "name": "p%s", "username": "user", "password": "pass", "server": "127.0.0.1:1080", "port_status": 0}\n' "$1" "$1"; }
port_line 10000 | write_data ""

serving() {
  kill -0 "$pid" 2>/dev/null || fail "$1: the program ended"
  out=$(curl -sS --max-time 10 --socks5-hostname 127.0.0.1:10000 http://127.0.0.1:8080/s) || fail "$1: the port no longer serves"
  expect "$1: port" "$(sed -n 1p <<<"$out")" "target-a"
  expect "$1: API" "$(api /api/get_language -X POST | jq_py 'd["code"]')" "0"
}
save_field() { api /api/info/save -X POST | jq_py "d['data']['$1']"; }
saved_ports() { "$PY" -c 'import json,sys; print(sorted(p["port"] for p in json.load(open(sys.argv[1]))["proxy_lists"]))' "$data/data.json"; }
add_port() { api /api/set_port -X POST -d username=user -d password=pass -d server=127.0.0.1:1080 | jq_py 'd["data"]["port"]'; }
WAIT_STEP=0.5

start_program
pid=${pids[-1]}
serving start

# Disk full: the saves fail and say why; requests go on; once there is room
# the next save writes everything, the new port included.
dd if=/dev/zero of="$data/filler" bs=64k 2>/dev/null || true
new=$(add_port)
for i in $(seq 1 12); do serving "disk full $i"; done
wait_for '[ "$(save_field ok)" = False ]'
expect "disk full: reason" "$(save_field error)" "No space left on device"
saved_ports | grep -q "$new" && fail "disk full: a save claims to have written"
"$PY" -c 'import json,sys; json.load(open(sys.argv[1]))' "$data/data.json" || fail "disk full: data.json damaged"
rm "$data/filler"
wait_for '[ "$(save_field ok)" = True ]'
expect "disk full: saved after" "$(saved_ports)" "[10000, $new]"
grep -q "use.log cannot be written" "$work/program.out" || fail "disk full: use.log failure not said"
echo "ok disk full"

# Read-only data folder: the same, the reason named. A read-only bind mount
# over the folder (the files the program keeps open stay writable below it).
mount --bind "$data" "$data"
mount -o remount,bind,ro "$data"
newer=$(add_port)
serving "read-only"
wait_for '[ "$(save_field ok)" = False ]'
expect "read-only: reason" "$(save_field error)" "Read-only file system"
umount "$data"
wait_for '[ "$(save_field ok)" = True ]'
expect "read-only: saved after" "$(saved_ports)" "[10000, $new, $newer]"
echo "ok read-only"

# SIGKILL at random moments of the saves (a large file: each save takes a
# while): data.json is always a whole file, the old or the new.
kill -TERM "$pid"; wait "$pid" || true
umount "$data"
"$PY" - "$data/data.json" <<'PY'
import json, sys
ports = [{"port": p, "name": "p%d" % p, "username": "user", "password": "pass", "server": "127.0.0.1:1080",
          "port_status": 0, "remark": "r" * 20000} for p in range(10000, 10061)]
json.dump({"default": {"version": "", "account_id": "", "test_url": ""}, "proxy_lists": ports}, open(sys.argv[1], "w"))
PY
for i in 1 2 3 4 5 6; do
  HOME="$home" TANSEL_OPEN_CMD=true TANSEL_KILL_CMD=/bin/true "$BIN" >"$work/kill$i.out" 2>&1 &
  pid=$!
  pids+=($pid)
  wait_for 'listening 127.0.0.1 9966'
  api /api/set_port -X POST -d port=10005 -d username="u$i" -d password=pass -d server=127.0.0.1:1080 >/dev/null || true
  sleep "0.$((RANDOM % 10))"
  kill -KILL "$pid"; wait "$pid" 2>/dev/null || true
  n=$("$PY" -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["proxy_lists"]))' "$data/data.json") ||
    fail "SIGKILL $i: data.json is not a whole file"
  expect "SIGKILL $i: ports" "$n" 61
done
echo "ok SIGKILL during save"

# A data file that is no JSON at all, no backup: kept aside, said, and the
# program serves with no ports.
rm -f "$data"/data.json*
printf '\x00\x01garbage{{' >"$data/data.json"
HOME="$home" TANSEL_OPEN_CMD=true TANSEL_KILL_CMD=/bin/true "$BIN" >"$work/corrupt.out" 2>&1 &
pid=$!
pids+=($pid)
wait_for 'listening 127.0.0.1 9966'
expect "corrupt: API" "$(api /api/account_list -X POST | jq_py 'd["code"]')" "0"
ls "$data" | grep -q '^data\.json\.broken-' || fail "corrupt: the damaged file was not kept"
grep -q "could not be read" "$work/corrupt.out" || fail "corrupt: not said on the console"
echo "PASS faults_storage"

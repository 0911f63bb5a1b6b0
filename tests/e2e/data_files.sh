#!/usr/bin/env bash
# What the real program does with the files of its data folder when they are
# not as it left them: a data.json cut short (kept aside, the backup loaded
# and put back, both said on the console and in the process log), a save's
# temporary file left by a killed process (removed), a port outside the
# listened range (kept, named, never the base of a new number), and saves
# that fail (readable through /api/info/save).
source "$(dirname "$0")/lib.bash" "$1"

API=9200

home="$work/home"
data="$home/Documents/ZelManageProxy"
mkdir -p "$data"
chmod 700 "$data"
port() { # number
  printf '{"port": %s, "name": "p%s", "username": "u", "password": "pw", "server": "127.0.0.1:1", "port_status": 0}' "$1" "$1"
}
printf '{"default": {"version": "", "account_id": "", "test_url": ""}, "proxy_lists": [%s, %s, %s]}' \
  "$(port 10000)" "$(port 10060)" "$(port 99999)" >"$data/data.json.bak"
head -c 150 "$data/data.json.bak" >"$data/data.json"
cp "$data/data.json" "$work/damaged"
echo secret >"$data/data.json.Ab12Cd"
echo mine >"$data/data.json.notes"

HOME="$home" TANSEL_OPEN_CMD=true TANSEL_KILL_CMD=/bin/true "$BIN" -api_port $API >"$work/run.out" 2>"$work/run.err" &
pid=$!
pids+=($pid)
wait_for 'api /api/get_language -X POST -o /dev/null'

log="$data/logs/proxy-$(date +%Y%m%d).log"
fail_files+=("$log")
broken=$(ls "$data" | grep '^data\.json\.broken-[0-9]\{14\}$') || fail "no broken copy: $(ls "$data")"
cmp -s "$data/$broken" "$work/damaged" || fail "the broken copy differs from the damaged file"
for where in "$work/run.out" "$log"; do
  grep -qF "$data/data.json could not be read (not valid JSON); kept as $data/$broken" "$where" || fail "damage not said in $where"
  grep -qF "Loaded $data/data.json.bak (the previous good file) instead" "$where" || fail "backup not said in $where"
  grep -qF "Port 99999 in $data/data.json is outside 10000-10060" "$where" || fail "port 99999 not named in $where"
done
[ ! -e "$data/data.json.Ab12Cd" ] || fail "a save's temporary file was left"
[ -e "$data/data.json.notes" ] || fail "a file of the user's was removed"

ports=$(api /api/account_list -X POST | jq_py '[p["port"] for p in d["data"]["list"]]')
expect "loaded ports" "$ports" "[10000, 10060, 99999]"
added=$(api /api/set_port -X POST -d username=u -d password=p -d server=127.0.0.1:1 | jq_py 'd["data"]["port"]')
expect "next port after 10060" "$added" 10001

# The first pass puts the backup's state back as data.json, the new port with it.
wait_for '"$PY" -c "import json,sys; d=json.load(open(sys.argv[1])); sys.exit(len(d[\"proxy_lists\"]) != 4)" "$data/data.json" 2>/dev/null'
expect "save status" "$(api /api/info/save -X POST | jq_py 'd["data"]["ok"]')" True

# A data file the user made read-only: changes still answer OK, the save
# status says they are not saved.
chmod 400 "$data/data.json"
api /api/set_port -X POST -d username=u -d password=p -d server=127.0.0.1:1 >/dev/null
WAIT_STEP=0.5
wait_for '[ "$(api /api/info/save -X POST | jq_py "d[\"data\"][\"ok\"]")" = False ]'
expect "save error" "$(api /api/info/save -X POST | jq_py 'd["data"]["error"]')" "Permission denied"
grep -q "open file error" "$work/run.out" || fail "no console line for the failed save"

kill -TERM "$pid"
wait "$pid" || true
echo "data_files: 1 passed, 0 failed"

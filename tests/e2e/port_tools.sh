#!/usr/bin/env bash
# The port tools of the management API against the real program, with a real
# SOCKS5 upstream (microsocks) and local stand-ins for the outside: the port
# test through the port, the exit-address check against a fake IP-information
# service, session rotation, the HAR export and time series of the usage log,
# and the configuration import (difference, refusal, apply, backups).
source "$(dirname "$0")/lib.bash" "$1"

API=9101
home="$work/home"
data="$home/Documents/ZelManageProxy"
mkdir -p "$data"
# 10000 asks for US exits, 10001 for DE; 10002 is closed (no upstream entry).
port_record() { # port country port_status
  cat <<EOR
{"port": $1, "host": "", "name": "p$1", "user": "bob", "username": "bob-region-us", "password": "pw",
 "country": "$2", "server": "127.0.0.1:1080", "status": "", "connect_num": 0, "connect_success": 0,
 "connect_flows": 0, "black_white": {"ip_enable": false, "domain_enable": false, "ip_mode": 0,
 "domain_mode": 0, "ip_white": "", "ip_black": "", "domain_white": "", "domain_black": ""},
 "rules": null, "test_url": "", "port_status": $3, "chrome_open_status": 0, "edge_open_status": 0,
 "chrome_setting": 0, "edge_setting": 0}
EOR
}
cat >"$data/data.json" <<EOF2
{"default": {"version": "", "account_id": "", "test_url": "", "whites": {"whitelists": "", "proxy_whitelists": ""}},
 "columns": null,
 "proxy_lists": [$(port_record 10000 US 0), $(port_record 10001 DE 0), $(port_record 10002 US 1)],
 "browser_type": {"chrome": null, "edge": null}}
EOF2

# The upstream takes any user name, so a rotated session still gets through.
microsocks -i 127.0.0.1 -p 1080 >"$work/microsocks.out" 2>&1 &
pids+=($!)
mkdir -p "$work/site"
echo "hello through the port" >"$work/site/page.txt"
echo '{"ip": "203.0.113.7", "country": "US", "city": "Testville", "org": "AS64500 Example"}' >"$work/site/ipinfo.json"
"$PY" -m http.server 8081 --bind 127.0.0.1 -d "$work/site" >"$work/site.out" 2>&1 &
pids+=($!)
wait_for 'listening 127.0.0.1 1080 && listening 127.0.0.1 8081'

HOME="$home" TANSEL_OPEN_CMD=true TANSEL_KILL_CMD=/bin/true TANSEL_IPINFO_URL=http://127.0.0.1:8081/ipinfo.json \
  "$BIN" -api_port $API >"$work/run.out" 2>"$work/run.err" &
pids+=($!)
wait_for 'api /api/get_language -X POST -o /dev/null'
wait_for 'listening 127.0.0.1 10000'

# ---- the port test goes through the port ----
out=$(api /api/test -d port=10000 -d url=http://127.0.0.1:8081/page.txt)
expect "test through the port" "$(jq_py '(d["code"], d["data"]["body"])' <<<"$out")" "(0, 'hello through the port\\n')"
out=$(api /api/test -d port=10002 -d url=http://127.0.0.1:8081/page.txt)
expect "a closed port's refusal is the answer" \
  "$(jq_py '(d["code"], "Status Code: 502" in str(d["data"]["headers"][0]), d["data"]["body"])' <<<"$out")" \
  "(0, True, 'errorMsg: No IP selected for this port')"
log=$(api /api/log/list -d port=10000)
expect "the test's request is in the usage log" \
  "$(jq_py '[(e["code"], e["url"]) for e in d["data"]]' <<<"$log")" "[(200, 'http://127.0.0.1:8081/page.txt')]"

# ---- exit address ----
out=$(api /api/test/exit -d port=10000)
expect "exit through 10000" "$(jq_py '[d["code"]] + [d["data"][k] for k in ("ip","country","city","org","expected_country","country_mismatch")]' <<<"$out")" \
  "[0, '203.0.113.7', 'US', 'Testville', 'AS64500 Example', 'US', False]"
out=$(api /api/test/exit -d port=10001)
expect "exit country differs" "$(jq_py '(d["data"]["expected_country"], d["data"]["country_mismatch"], d["data"]["time_ms"] >= 0)' <<<"$out")" \
  "('DE', True, True)"
expect "exit without a port" "$(api /api/test/exit -X POST)" '{"code":-1,"data":{},"msg":"Port Empty"}'

# ---- session rotation ----
out=$(api /api/rotate_session -d ports=10000,10001)
expect "rotated" "$(jq_py '[(r["port"], bool(__import__("re").fullmatch(r"bob-region-us-session-[a-z0-9]{8}", r["user"]))) for r in d["data"]]' <<<"$out")" \
  "[(10000, True), (10001, True)]"
user=$(jq_py 'd["data"][0]["user"]' <<<"$out")
expect "stored" "$(api /api/config -X POST | jq_py '[p["username"] for p in d["data"]["proxy_lists"] if p["port"] == 10000][0]')" "$user"
again=$(api /api/rotate_session -d port=10000 | jq_py 'd["data"][0]["user"]')
expect "the session value is replaced, not added" "${again%-*}" "${user%-*}"
[ "$again" != "$user" ] || fail "the token did not change"
expect "the new name reaches the upstream" "$(curl -s --max-time 10 -x http://127.0.0.1:10000 http://127.0.0.1:8081/page.txt)" "hello through the port"
expect "rotation of an unknown port" "$(api /api/rotate_session -d ports=10000,10009)" '{"code":-1,"data":{},"msg":"Port Not Config: 10009"}'

# ---- HAR and series of the usage log ----
har=$(api /api/log/har -X POST -D "$work/har.head")
grep -qi '^Content-Disposition: attachment; filename=use_log.har' "$work/har.head" || fail "HAR download header: $(cat "$work/har.head")"
expect "HAR" "$(jq_py '(d["log"]["version"], d["log"]["creator"]["name"], len(d["log"]["entries"]), d["log"]["entries"][0]["request"]["url"], d["log"]["entries"][0]["response"]["status"])' <<<"$har")" \
  "('1.2', 'Tansel Proxy Manager', 5, 'http://127.0.0.1:8081/page.txt', 200)"
expect "HAR filtered by port" "$(api '/api/log/har?port=10002' | jq_py '[(e["_port"], e["response"]["status"], e["comment"]) for e in d["log"]["entries"]]')" \
  "[(10002, 0, 'No IP selected for this port')]"
series=$(api /api/log/series -d bucket=3600 -d by=port)
expect "series" "$(jq_py '(d["code"], d["data"]["bucket"], sorted((s["key"], sum(s["requests"]), sum(s["failures"])) for s in d["data"]["series"]))' <<<"$series")" \
  "(0, 3600, [('10000', 3, 0), ('10001', 1, 0), ('10002', 1, 1)])"

# ---- configuration import ----
api /api/config/download >"$work/config.json"
"$PY" - "$work/config.json" "$work/next.json" "$work/bad.json" <<'PYEOF'
import json, sys
cfg = json.load(open(sys.argv[1]))
ports = {p["port"]: p for p in cfg["proxy_lists"]}
ports[10000]["name"] = "renamed"
del ports[10001]
new = dict(ports[10002], port=10005, name="new", port_status=0)
ports[10005] = new
cfg["proxy_lists"] = list(ports.values())
cfg["default"]["whites"]["whitelists"] = "127.0.0.1"
json.dump(cfg, open(sys.argv[2], "w"))
new["server"] = "no-port-here"
json.dump(cfg, open(sys.argv[3], "w"))
PYEOF
before=$(api /api/config -X POST)
out=$(api /api/config/import -F "file=@$work/bad.json" -F dry_run=1)
expect "a bad upstream is named" "$out" '{"code":-1,"data":{},"msg":"port 10005, field server: not host:port (\"no-port-here\")"}'
out=$(api /api/config/import -F "file=@$work/next.json" -F dry_run=1)
expect "dry run" "$out" '{"code":0,"data":{"added":[10005],"removed":[10001],"changed":[{"port":10000,"fields":["name"]}],"lists_changed":["whitelists"],"rules_changed":false,"applied":false},"msg":"success"}'
expect "dry run changes nothing" "$(api /api/config -X POST)" "$before"
[ ! -d "$data/backups" ] || fail "a dry run made a backup"
out=$(api /api/config/import -F "file=@$work/next.json")
expect "applied" "$(jq_py '(d["code"], d["data"]["applied"])' <<<"$out")" "(0, True)"
expect "imported ports" "$(api /api/config -X POST | jq_py '[(p["port"], p["name"]) for p in d["data"]["proxy_lists"]]')" \
  "[(10000, 'renamed'), (10002, 'p10002'), (10005, 'new')]"
expect "saved at once" "$(jq_py '[p["port"] for p in d["proxy_lists"]]' <"$data/data.json")" "[10000, 10002, 10005]"
expect "the imported port takes connections" "$(curl -s --max-time 10 -x http://127.0.0.1:10005 http://127.0.0.1:8081/page.txt)" "hello through the port"
backup=$(ls "$data/backups")
expect "one backup, the file as it was" "$(jq_py '[p["port"] for p in d["proxy_lists"]]' <"$data/backups/$backup")" "[10000, 10001, 10002]"
for _ in $(seq 1 11); do api /api/config/import -F "file=@$work/next.json" -o /dev/null; done
expect "the newest 10 backups kept" "$(ls "$data/backups" | wc -l)" 10
ls "$data/backups" | grep -qx "$backup" && fail "the oldest backup was kept"

echo "port_tools: passed"

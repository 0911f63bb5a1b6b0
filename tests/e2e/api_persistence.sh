#!/usr/bin/env bash
# Drives the management API of the real program the way the web interface
# does: adds a port (and fetches a page through it, over a real SOCKS5
# upstream), changes ports, lists, rules, columns and whitelists, checks the
# answers, waits for the periodic save, restarts the program and checks that
# everything, counters included, is still there.
# Also checks the refusal of a foreign web page's request over the wire.
source "$(dirname "$0")/lib.bash" "$1"

API=9100

home="$work/home"
data="$home/Documents/ZelManageProxy"
mkdir -p "$data"
# A port from an earlier run, with traffic counted on it.
cat >"$data/data.json" <<'EOF'
{
  "default": {"version": "", "account_id": "", "test_url": "", "whites": {"whitelists": "", "proxy_whitelists": ""}},
  "columns": null,
  "proxy_lists": [
    {"port": 10000, "host": "", "name": "old", "user": "a", "username": "a", "password": "pa",
     "server": "127.0.0.1:1", "status": "success", "connect_num": 5, "connect_success": 4,
     "connect_flows": 2048, "black_white": {"ip_enable": false, "domain_enable": false, "ip_mode": 0,
     "domain_mode": 0, "ip_white": "", "ip_black": "", "domain_white": "", "domain_black": ""},
     "rules": null, "test_url": "", "port_status": 0, "chrome_open_status": 0, "edge_open_status": 0,
     "chrome_setting": 0, "edge_setting": 0}
  ],
  "browser_type": {"chrome": null, "edge": null}
}
EOF

start() { # run name
  HOME="$home" TANSEL_OPEN_CMD=true TANSEL_KILL_CMD=/bin/true "$BIN" -api_port $API >"$work/$1.out" 2>"$work/$1.err" &
  pid=$!
  pids+=($pid)
  wait_for 'api /api/get_language -X POST -o /dev/null'
}
# The periodic save has written what the test needs before this; how the
# process ends on SIGTERM is the start-up test's subject.
stop() {
  kill -TERM "$pid"
  wait "$pid" || true
}

# A real upstream for the port the test adds, and a page to fetch through it.
microsocks -i 127.0.0.1 -p 1080 -u user-bob-region-us -P pw >"$work/microsocks.out" 2>&1 &
pids+=($!)
mkdir -p "$work/site"
echo "hello through the port" >"$work/site/page.txt"
/usr/bin/python3 -m http.server 8080 --bind 127.0.0.1 -d "$work/site" >"$work/site.out" 2>&1 &
pids+=($!)
wait_for 'listening 127.0.0.1 1080 && listening 127.0.0.1 8080'

start run1

# ---- the interface's calls ----
out=$(api /api/set_port -d name=web -d username=user-bob-region-us -d password=pw -d server=127.0.0.1:1080 -d minute=10)
expect "add port" "$out" '{"code":0,"data":{"port":10001},"msg":"OK"}'
out=$(api /api/set_port -F username=u -F password=p)
expect "add port without server" "$out" '{"code":-1,"data":{},"msg":"Param error"}'

# The engine serves the new port at once, and counts it.
out=$(curl -s --max-time 10 -x http://127.0.0.1:10001 http://127.0.0.1:8080/page.txt)
expect "fetched through the new port" "$out" "hello through the port"

list=$(api /api/account_list -d filter=bob)
expect "filtered list" "$(jq_py '[p["port"] for p in d["data"]["list"]]' <<<"$list")" "[10001]"
expect "user from the user name" "$(jq_py 'd["data"]["list"][0]["user"]' <<<"$list")" "bob"

out=$(api /api/setting/setting -F port=10001 -F 'name=Web <1>' -F ip_enable=true -F ip_mode=1 -F 'ip_whites=10.0.0.1,10.0.0.2' -F domain_enable=1 -F domain_mode=2 -F domains_blacks=ads.example)
expect "set setting" "$out" '{"code":0,"data":{},"msg":"OK"}'
out=$(api /api/setting/rules -d port=10001 -d action=bandwidth -d action_type=url --data-urlencode 'value=www\.example\.com')
expect "set rules" "$out" '{"code":0,"data":{},"msg":"OK"}'
expect "set columns" "$(api /api/setting/columns -d columns_id=1,3,99)" '{"code":0,"data":{},"msg":"OK"}'
expect "set whitelists" "$(api /api/setting/general -d 'whitelists= 127.0.0.1,10.0.0.9 ' -d proxy_whitelists=)" '{"code":0,"data":{},"msg":"OK"}'
expect "close port" "$(api /api/close_port -d port=10000)" '{"code":0,"data":{},"msg":"OK"}'
expect "port in the query string only" "$(api '/api/info/setting?port=10001' -X POST)" '{"code":-1,"data":{},"msg":"Port Empty"}'

# A foreign page cannot drive the API; the server's own page can.
code=$(api /api/delete_port -d port=10001 -H 'Origin: http://evil.example' -o /dev/null -w '%{http_code}')
expect "foreign origin" "$code" 403
code=$(api /api/delete_port -d port=10001 -H 'Host: rebind.example:9100' -o /dev/null -w '%{http_code}')
expect "foreign host name" "$code" 403
code=$(api /api/info/general -X POST -H "Origin: http://127.0.0.1:$API" -o /dev/null -w '%{http_code}')
expect "own origin" "$code" 200
headers=$(api /api/anything -X OPTIONS -D - -o "$work/options.body")
grep -q '^HTTP/1.1 204' <<<"$headers" || fail "OPTIONS: $headers"
grep -qi '^Access-Control-Allow-Methods: POST, GET, OPTIONS, PATCH' <<<"$headers" || fail "OPTIONS headers: $headers"
[ ! -s "$work/options.body" ] || fail "OPTIONS has a body"
code=$(api /api/account_list -o "$work/nf.body" -w '%{http_code}')
expect "GET on a POST route" "$code $(cat "$work/nf.body")" "404 404 page not found"

# ---- the periodic save writes it out, then a restart reads it back ----
# Closing 10000 was the last change; a save pass writes one consistent whole.
wait_for 'grep -q "\"port_status\": 1" "$data/data.json"'
stop
start run2

list=$(api /api/account_list -X POST)
expect "ports after restart" "$(jq_py '[(p["port"], p["name"], p["port_status"]) for p in d["data"]["list"]]' <<<"$list")" \
  "[(10000, 'old', 1), (10001, 'Web <1>', 0)]"
expect "counters after restart" "$(jq_py '[(p["connect_num"], p["connect_success"], p["connect_flows"], p["status"]) for p in d["data"]["list"]][0]' <<<"$list")" \
  "(5, 4, '2 KB', 'success')"
expect "counted traffic after restart" "$(jq_py '[(p["connect_num"], p["connect_success"], p["connect_flows"] != "0 B") for p in d["data"]["list"]][1]' <<<"$list")" \
  "(1, 1, True)"
expect "columns after restart" "$(jq_py '[c["dataIndex"] for c in d["data"]["columns"]]' <<<"$list")" "['name', '$(python3 -c 'import json;print([c["code"] for c in json.load(open("config/columns.json")) if c["id"]==3][0])')']"
setting=$(api /api/info/setting -d port=10001)
expect "lists after restart" "$(jq_py '(d["data"]["ip_enable"], d["data"]["ip_mode"], d["data"]["ip_white"], d["data"]["domain_mode"], d["data"]["domain_black"])' <<<"$setting")" \
  "(True, 1, ['10.0.0.1', '10.0.0.2'], 2, ['ads.example'])"
rules=$(api /api/info/rules -d port=10001)
expect "rules after restart" "$(jq_py '" ".join((d["data"]["bandwidth"]["value"], d["data"]["bandwidth"]["regular"], d["data"]["test_url"]))' <<<"$rules")" \
  'www\.example\.com www\.example\.com http://ip-api.com/json'
expect "whitelists after restart" "$(api /api/info/general -X POST)" \
  '{"code":0,"data":{"proxy_whitelists":[""],"whitelists":["127.0.0.1","10.0.0.9"]},"msg":"OK"}'

# The exports show the same live state.
api /api/account_list/download -X POST -o "$work/list.csv"
status=$(jq_py 'd["data"]["list"][1]["status"]' <<<"$list")
expect "csv" "$(tail -c +4 "$work/list.csv")" "$(printf 'Internal name,Username,Password,Server,Port,Status\nold,a,pa,127.0.0.1:1,10000,success\nWeb <1>,user-bob-region-us,pw,127.0.0.1:1080,10001,%s' "$status")"
expect "download by GET and POST" "$(api /api/config/download | md5sum)" "$(api /api/config/download -X POST | md5sum)"
expect "exported ports" "$(api /api/config/download | jq_py '[p["port"] for p in d["proxy_lists"]]')" "[10000, 10001]"
expect "deleted" "$(api /api/delete_port -d port=10001)" '{"code":0,"data":{},"msg":"OK"}'
expect "exports after delete" "$(api /api/config -X POST | jq_py '[p["port"] for p in d["data"]["proxy_lists"]]')" "[10000]"
stop

echo "api_persistence: 1 passed, 0 failed"

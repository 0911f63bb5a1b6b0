#!/usr/bin/env bash
# Real clients through a port to microsocks (user name and password) and
# Node origins on three local hosts: curl in each mode, wget, Python requests
# with one Session across hosts, Node's keep-alive agent, and headless
# Chromium loading a page whose assets come from the two other hosts (one by
# a URL over 3 KB) and whose fetch() calls use PUT, DELETE, PATCH and HEAD.
# Each row checks the answer; then every usage-log record (URL, status,
# bytes) and the port's counters.
source "$(dirname "$0")/engine_common.bash" "$1"

start_upstream
A=127.0.0.1:8090
B=127.0.0.2:8091
C=127.0.0.3:8092
node "$HERE/clients_origin.js" 127.0.0.1 8090 origin-a "$B,$C" >"$work/origin-a.out" 2>&1 &
pids+=($!)
node "$HERE/clients_origin.js" 127.0.0.2 8091 origin-b >"$work/origin-b.out" 2>&1 &
pids+=($!)
node "$HERE/clients_origin.js" 127.0.0.3 8092 origin-c >"$work/origin-c.out" 2>&1 &
pids+=($!)
wait_for 'listening 127.0.0.1 8090 && listening 127.0.0.2 8091 && listening 127.0.0.3 8092'

write_data "" <<'EOF2'
{"port": 10000, "name": "clients", "username": "user", "password": "pass", "server": "127.0.0.1:1080", "port_status": 0}
EOF2
start_program
P=127.0.0.1:10000
c() { curl -sS --max-time 20 "$@"; }
long="q=$(head -c 3000 /dev/zero | tr '\0' 'y')"

# --- curl, each mode ---
expect "curl plain" "$(c -x http://$P http://$A/plain)" "origin-a GET /plain body=0"
expect "curl long url" "$(c -x http://$P "http://$A/curl-long?$long" | cut -c1-31)" "origin-a GET /curl-long?q=yyyyy"
expect "curl put" "$(c -x http://$P -X PUT --data-binary 12345 http://$B/item)" "origin-b PUT /item body=5"
expect "curl delete" "$(c -x http://$P -X DELETE http://$B/item)" "origin-b DELETE /item body=0"
expect "curl patch" "$(c -x http://$P -X PATCH --data-binary 123 http://$C/item)" "origin-c PATCH /item body=3"
expect "curl head" "$(c -x http://$P -I http://$A/head | head -1 | tr -d '\r')" "HTTP/1.1 200 OK"
expect "curl 404 status" "$(c -x http://$P -o /dev/null -w '%{http_code}' http://$A/missing)" "404"
expect "curl chunked" "$(c -x http://$P http://$C/chunked | tr '\n' ' ')" "origin-c chunk one chunk two "
expect "curl connect" "$(c -p -x http://$P http://$A/tunnel)" "origin-a GET /tunnel body=0"
expect "curl socks5" "$(c --socks5-hostname $P http://$B/s5)" "origin-b GET /s5 body=0"
# Only user name and password offered: the port selects it and accepts any.
expect "curl socks5 basic" "$(c --socks5-basic --proxy socks5h://anyone:anything@$P http://$C/s5basic)" \
  "origin-c GET /s5basic body=0"
# Two hosts on one client connection: each request reaches its own host.
expect "curl two hosts" "$(c -x http://$P http://$A/one http://$B/two | tr '\n' ' ')" \
  "origin-a GET /one body=0 origin-b GET /two body=0 "

# --- wget ---
expect "wget" "$(wget -q -O - -e use_proxy=on -e http_proxy=http://$P http://$B/wget)" "origin-b GET /wget body=0"

# --- Python requests, one Session across hosts ---
out=$("$PY" - "$P" "$A" "$B" "$C" <<'PY'
import sys, requests
proxy, hosts = sys.argv[1], sys.argv[2:]
s = requests.Session()
s.proxies = {"http": "http://" + proxy}
for i, h in enumerate(hosts + hosts):
    r = s.get(f"http://{h}/py/{i}", timeout=10)
    print(r.status_code, r.text.split()[0])
r = s.put(f"http://{hosts[1]}/py/put", data=b"abc", timeout=10)
print(r.status_code, r.text.strip())
PY
)
expect "python session" "$(tr '\n' ' ' <<<"$out")" \
  "200 origin-a 200 origin-b 200 origin-c 200 origin-a 200 origin-b 200 origin-c 200 origin-b PUT /py/put body=3 "

# --- Node's keep-alive agent: one socket, reused as long as the port allows ---
out=$(node - "$P" "$A" "$B" "$C" <<'JS'
const http = require("http");
const [proxy, ...hosts] = process.argv.slice(2);
const [phost, pport] = proxy.split(":");
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const get = (h, i) => new Promise((resolve) => {
  const req = http.get({ host: phost, port: Number(pport), path: `http://${h}/node/${i}`, headers: { Host: h }, agent }, (res) => {
    let body = "";
    res.on("data", (d) => (body += d));
    res.on("end", () => resolve(res.statusCode + " " + body.split(" ")[0]));
  });
  req.on("error", (e) => resolve("error " + e.code));
});
(async () => {
  const out = [];
  for (let i = 0; i < 6; i++) out.push(await get(hosts[i % hosts.length], i));
  console.log(out.join(","));
  agent.destroy();
})();
JS
)
expect "node keep-alive" "$out" "200 origin-a,200 origin-b,200 origin-c,200 origin-a,200 origin-b,200 origin-c"

# --- headless Chromium: a page with assets from two other hosts, a long URL, fetch() ---
dom=$(timeout 90 chromium-headless-shell --no-sandbox --disable-gpu --user-data-dir="$work/chromium" \
  --proxy-server=http://$P --proxy-bypass-list='<-loopback>' --virtual-time-budget=15000 \
  --dump-dom http://$A/page.html 2>"$work/chromium.err")
grep -q 'fetch PUT=200 DELETE=200 PATCH=200 HEAD=200 script=origin-b' <<<"$dom" ||
  fail "chromium page: $(grep -o '<div id="out">[^<]*' <<<"$dom")"
wait_for 'grep -q "^GET /pixel.gif" "$work/origin-c.out" && grep -q "^GET /long?q=xxx" "$work/origin-b.out"'
# Every target reached the origins in origin form.
grep -v '^[A-Z]* /' "$work"/origin-*.out && fail "a target reached an origin in absolute form"

# --- the usage log: one record per exchange, with the request's URL, the
# answer's status and the bytes; no preconnect leaves a record ---
wait_for '[ "$(grep -c "origin-b\|/long?q=x" "$uselog" 2>/dev/null || true)" -ge 1 ]'
"$PY" - "$uselog" "$A" "$B" "$C" <<'PY' || fail "usage-log records"
import json, sys
log = [json.loads(l) for l in open(sys.argv[1])]
A, B, C = sys.argv[2:]
bad = [e for e in log if e["code"] != 200]
if bad:
    sys.exit(f"records that are not 200: {[(e['url'], e['result']) for e in bad]}")
def one(url, status, proto="http"):
    hits = [e for e in log if e["url"] == url]
    if not hits:
        sys.exit(f"no record for {url}")
    e = hits[-1]
    if (e["status"], e["use_protocol"]) != (status, proto) or e["flows"] <= 0:
        sys.exit(f"{url}: status {e['status']!r} protocol {e['use_protocol']} flows {e['flows']}")
one(f"http://{A}/plain", "200")
one(f"http://{A}/missing", "404")
one(f"http://{B}/item", "200")
one(f"http://{A}/head", "200")
one(f"http://{C}/chunked", "200")
one(f"http://{A}/page.html", "200")
one(f"http://{C}/pixel.gif", "200")
one(f"http://{A}/api/item", "200")
one(f"{A}", "", "https")
one(f"{B}", "", "socks5")
long = [e for e in log if e["url"].startswith(f"http://{B}/long?q=xxx")]
if not long or len(long[-1]["url"]) < 3000 or long[-1]["status"] != "200":
    sys.exit("no record of the long asset URL")
body = [e for e in log if e["url"] == f"http://{A}/missing"][-1]["result"]["body"]
if "function(){ not here }" not in body or len(body) != 1500:
    sys.exit(f"404 body capture: {len(body)} bytes")
print(len(log))
PY
records=$(wc -l <"$uselog")
flows=$(($(log_field flows | paste -sd+)))
wait_for '[ "$(saved_counters 10000)" = "$records $records $flows" ]'
echo "PASS engine_clients"

#!/usr/bin/env bash
# The access lists against real clients that write one host or address
# another way: a domain blacklist holding "localhost" refuses LOCALHOST and
# LocalHost. (HTTP and SOCKS5), an IP blacklist holding ::1 refuses a client
# that comes through [::1], and the general whitelist written with
# 0:0:0:0:0:0:0:1 lets [::1] in while another IPv6 local address stays out.
# A URL rule set through the API applies to the next request; a pattern
# above 64 KiB is refused there.
source "$(dirname "$0")/engine_common.bash" "$1"

# An IPv6 local address that is on no list.
ip addr add fd00::5/64 dev teng0 nodad
V6_OTHER=fd00::5

start_upstream
write_data "10.0.0.5,0:0:0:0:0:0:0:1" <<'EOF2'
{"port": 10000, "username": "user", "password": "pass", "server": "127.0.0.1:1080", "port_status": 0, "black_white": {"ip_enable": false, "domain_enable": true, "ip_mode": 0, "domain_mode": 2, "ip_white": "", "ip_black": "", "domain_white": "", "domain_black": "example.invalid,localhost"}}
{"port": 10001, "username": "user", "password": "pass", "server": "127.0.0.1:1080", "port_status": 0, "black_white": {"ip_enable": true, "domain_enable": false, "ip_mode": 2, "domain_mode": 0, "ip_white": "", "ip_black": "::1", "domain_white": "", "domain_black": ""}}
EOF2
start_program

c() { curl -sS --max-time 10 "$@" 2>/dev/null || true; }

# 1-4: the domain blacklist, whatever the letter case or a trailing dot; the
# same port still serves other hosts.
expect "LOCALHOST" "$(c -x http://127.0.0.1:10000 http://LOCALHOST:8080/a)" ""
expect "LocalHost." "$(c -x http://127.0.0.1:10000 -p http://LocalHost.:8080/b)" ""
expect "socks5 LOCALHOST" "$(c --socks5-hostname 127.0.0.1:10000 http://LOCALHOST:8080/c)" ""
expect "other host" "$(c -x http://127.0.0.1:10000 http://127.0.0.1:8080/d | sed -n 2p)" "GET /d HTTP/1.1"

# 5, 6: the IP blacklist ::1 against a client through [::1]; through 127.0.0.1 it passes.
expect "client [::1]" "$(c -x 'http://[::1]:10001' http://127.0.0.1:8080/e)" ""
expect "client 127.0.0.1" "$(c -x http://127.0.0.1:10001 http://127.0.0.1:8080/f | sed -n 2p)" "GET /f HTTP/1.1"

# 7, 8: the general whitelist lists ::1 in its long form: [::1] is in, another
# IPv6 local address is out.
expect "through [::1]" "$(c -x 'http://[::1]:10000' http://127.0.0.1:8080/g | sed -n 2p)" "GET /g HTTP/1.1"
expect "through [$V6_OTHER]" "$(c -x "http://[$V6_OTHER]:10000" http://127.0.0.1:8080/h)" ""

wait_for '[ "$(wc -l <"$uselog")" -ge 8 ]'
expect "refusals" "$(log_field troubleshooting)" "On the domain blacklist
On the domain blacklist
On the domain blacklist
-
On the ip blacklist
-
-
Not on the whitelist"
expect "codes" "$(log_field code | tr '\n' ' ')" "-1 -1 -1 200 -1 200 200 -1 "
expect "whitelist refusal" "$(log_field result | tail -1)" "Not on the whitelist proxy ip"

# 9: rules through the management API.
api() { curl -sS --max-time 10 "http://127.0.0.1:9966/api/setting/rules" -d port=10001 -d action=bandwidth \
  -d action_type=url "$@"; }
head -c 65537 /dev/zero | tr '\0' a >"$work/long"
expect "long pattern" "$(api --data-urlencode value@"$work/long")" \
  '{"code":-1,"data":{},"msg":"Rule pattern too long: at most 65536 bytes (64 KiB)"}'
expect "rule set" "$(api --data-urlencode 'value=blocked\.path')" '{"code":0,"data":{},"msg":"OK"}'
expect "rule applies" "$(c -x http://127.0.0.1:10001 http://127.0.0.1:8080/blocked.path)" ""
wait_for '[ "$(wc -l <"$uselog")" -ge 9 ]'
expect "rule refusal" "$(log_field troubleshooting | tail -1)" "Rule match failed"
echo "PASS access_lists"

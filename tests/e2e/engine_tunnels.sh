#!/usr/bin/env bash
# SOCKS5 clients, CONNECT tunnels and plain HTTP requests reach their targets
# through the port's real upstream (microsocks with user name and password);
# the usage log records each exchange and the saved counters move.
source "$(dirname "$0")/engine_common.bash" "$1"

start_upstream
write_data "" <<'EOF2'
{"port": 10000, "name": "e2e", "username": "user", "password": "pass", "server": "127.0.0.1:1080", "port_status": 0}
EOF2
start_program

P=127.0.0.1:10000
c() { curl -sS --max-time 10 "$@"; }

# SOCKS5 client.
out=$(c --socks5-hostname $P http://127.0.0.1:8080/s5)
expect "socks5 request line" "$(sed -n 2p <<<"$out")" "GET /s5 HTTP/1.1"

# CONNECT tunnel: the request inside it is the client's own, unchanged.
out=$(c -p -x http://$P http://127.0.0.1:8080/tunnel)
expect "tunnel request line" "$(sed -n 2p <<<"$out")" "GET /tunnel HTTP/1.1"

# Plain GET: origin form, "Connection: close" second, the proxy's own header gone.
out=$(c -x http://$P -H 'Proxy-Authorization: Basic dTpw' 'http://127.0.0.1:8080/plain?x=1')
expect "plain request line" "$(sed -n 2p <<<"$out")" "GET /plain?x=1 HTTP/1.1"
expect "plain second line" "$(sed -n 3p <<<"$out")" "Connection: close"
grep -qi '^proxy-' <<<"$out" && fail "proxy headers reached the target: $out"

# Plain POST with a body.
head -c 100000 /dev/urandom >"$work/body"
sum=$(md5sum <"$work/body" | cut -d' ' -f1)
out=$(c -x http://$P --data-binary @"$work/body" -H 'Content-Type: application/octet-stream' http://127.0.0.1:8080/form)
expect "post request line" "$(sed -n 2p <<<"$out")" "POST /form HTTP/1.1"
expect "post body" "$(tail -1 <<<"$out")" "body 100000 $sum"

# Two hosts on one client connection: each request reaches its own host.
out=$(c -x http://$P http://127.0.0.1:8080/first http://127.0.0.2:8081/second)
expect "two hosts" "$(grep -c '^target-' <<<"$out") $(grep '^target-' <<<"$out" | tr '\n' ' ')" "2 target-a target-b "

# Bytes both ways through a SOCKS5 tunnel and a CONNECT tunnel.
out=$(c --socks5-hostname $P --data-binary @"$work/body" http://127.0.0.1:8080/up)
expect "socks5 upload" "$(tail -1 <<<"$out")" "body 100000 $sum"
expect "connect download" "$(c -p -x http://$P http://127.0.0.1:8080/big/1000000 | wc -c)" "1000000"

# One usage-log line per exchange, in order.
wait_for '[ "$(wc -l <"$uselog")" -ge 8 ]'
expect "codes" "$(log_field code | tr '\n' ' ')" "200 200 200 200 200 200 200 200 "
expect "protocols" "$(log_field use_protocol | tr '\n' ' ')" "socks5 https http http http http socks5 https "
expect "hosts" "$(log_field host | tr '\n' ' ')" \
  "127.0.0.1:8080 127.0.0.1:8080 127.0.0.1:8080 127.0.0.1:8080 127.0.0.1:8080 127.0.0.2:8081 127.0.0.1:8080 127.0.0.1:8080 "
flows=$(($(log_field flows | paste -sd+)))
[ "$(log_field flows | sed -n 8p)" -gt 1000000 ] || fail "download not counted"

# The save loop writes the counters within 10 s.
wait_for '[ "$(saved_counters 10000)" = "8 8 $flows" ]'
echo "PASS engine_tunnels"

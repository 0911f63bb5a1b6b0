# Shared set-up of the engine's end-to-end tests (sourced, not a test itself).
# Each test runs in a network namespace of its own with a LAN address, Debian's
# microsocks as the real upstream, small origin servers and the real program.
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash" "$1"
# The machine's LAN address (the program names its ports by it) and a second,
# non-loopback local address to reach the ports through.
ip link add teng0 type veth peer name teng1
ip addr add 192.168.77.2/24 dev teng0
ip addr add 10.88.0.1/24 dev teng0
ip link set teng0 up
ip link set teng1 up
LAN=192.168.77.2
OTHER=10.88.0.1

home="$work/home"
data="$home/Documents/ZelManageProxy"
uselog="$data/logs/use.log"
mkdir -p "$data"
fail_files+=("$uselog")

start_upstream() {
  microsocks -i 127.0.0.1 -p 1080 -u user -P pass >"$work/microsocks.out" 2>&1 &
  pids+=($!)
  "$PY" "$HERE/engine_target.py" 127.0.0.1 8080 target-a >"$work/target-a.out" 2>&1 &
  pids+=($!)
  "$PY" "$HERE/engine_target.py" 127.0.0.2 8081 target-b >"$work/target-b.out" 2>&1 &
  pids+=($!)
  wait_for 'listening 127.0.0.1 1080 && listening 127.0.0.1 8080 && listening 127.0.0.2 8081'
}

# Writes data.json from the port lines given on standard input (one JSON
# object per port) with the general whitelist $1.
write_data() {
  local ports
  ports=$(cat)
  "$PY" - "$data/data.json" "$1" "$ports" <<'PY'
import json, sys
ports = [json.loads(l) for l in sys.argv[3].splitlines() if l.strip()]
doc = {"default": {"version": "", "account_id": "", "test_url": "",
                   "whites": {"whitelists": sys.argv[2], "proxy_whitelists": ""}},
       "columns": None, "proxy_lists": ports, "browser_type": {"chrome": None, "edge": None}}
open(sys.argv[1], "w").write(json.dumps(doc))
PY
}

start_program() {
  HOME="$home" TANSEL_OPEN_CMD=true TANSEL_KILL_CMD=/bin/true "$BIN" >"$work/program.out" 2>"$work/program.err" &
  pids+=($!)
  # The management port opens after the proxy ports and after the upstream
  # entries are filled. (Probing a proxy port would leave usage-log lines.)
  wait_for 'listening 127.0.0.1 9966'
  expect "machine address" "$(grep '^Host Name:' "$work/program.out")" "Host Name: $LAN"
}

# A raw SOCKS5 exchange: greeting, then a CONNECT request for host:port sent as
# an IPv4 address; prints the bytes received in hex, space-separated.
socks5_raw() { # proxy-host proxy-port target-ip target-port
  "$PY" - "$@" <<'PY'
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
s.sendall(bytes([5, 1, 0]))
got = s.recv(2)
s.sendall(bytes([5, 1, 0, 1]) + socket.inet_aton(sys.argv[3]) + int(sys.argv[4]).to_bytes(2, "big"))
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    got += chunk
print(" ".join(str(b) for b in got))
PY
}

# Sends raw bytes (a Python bytes literal) and prints what came back until close.
raw_exchange() { # host port bytes-literal
  "$PY" - "$@" <<'PY'
import ast, socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
s.sendall(ast.literal_eval(sys.argv[3]))
got = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    got += chunk
sys.stdout.write(got.decode("latin-1"))
PY
}

# Prints one field of every usage-log entry, one line each, in order.
log_field() { "$PY" -c '
import json, sys
for line in open(sys.argv[1]):
    print(json.loads(line)[sys.argv[2]])' "$uselog" "$1"; }

# The saved counters of a port: "num success flows".
saved_counters() { "$PY" -c '
import json, sys
for p in json.load(open(sys.argv[1]))["proxy_lists"] or []:
    if p["port"] == int(sys.argv[2]):
        print(p.get("connect_num", 0), p.get("connect_success", 0), p.get("connect_flows", 0))' "$data/data.json" "$1"; }

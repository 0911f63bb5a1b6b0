# The preamble every end-to-end script shares (sourced, not a test itself: the
# *.sh glob leaves it out). First thing in a script:
#   source "$(dirname "$0")/lib.bash" "$1"
# The script then runs again inside a network namespace of its own, so the
# fixed ports collide neither with other tests nor with the machine's own
# programs. It gets loopback up, $BIN (the program under test), $work (a
# temporary folder, removed at the end unless TANSEL_KEEP is set) and $pids:
# every process recorded there is ended by its id when the script exits, and
# nothing else is.
set -euo pipefail
BIN=$(realpath "$1")
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ -z "${TANSEL_IN_NS:-}" ]; then
  # A watchdog below ctest's own limit: on it the script still cleans up.
  # (A script that runs longer sets TANSEL_E2E_WATCHDOG before sourcing.)
  exec env TANSEL_IN_NS=1 timeout -k 10 "${TANSEL_E2E_WATCHDOG:-240}" unshare -n bash "$0" "$BIN"
fi
ip link set lo up
# Debian's interpreter: a version manager's shim can take a second to start.
PY=$(command -v /usr/bin/python3 || command -v python3)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  if [ -n "${TANSEL_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 143' TERM

# Files whose last lines `fail` shows besides the programs' .out and .err.
fail_files=()
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.err "${fail_files[@]}"; do [ -f "$f" ] && { echo "--- $f"; tail -30 "$f"; }; done
  exit 1
}
# Polls a condition every $WAIT_STEP seconds (0.2 unless the script sets it
# before sourcing), at most 150 times.
WAIT_STEP=${WAIT_STEP:-0.2}
wait_for() { for _ in $(seq 1 150); do if eval "$1"; then return 0; fi; sleep "$WAIT_STEP"; done; fail "timed out waiting for: $1"; }
expect() { [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"; }
# Whether something accepts TCP connections on host port.
listening() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }
# The management API of a script that sets API to its port: path, then curl
# form arguments.
api() {
  local path=$1
  shift
  curl -s --max-time 10 "$@" "http://127.0.0.1:${API:?set API to the management port}$path"
}
# Reads a value out of a JSON text with a Python expression over `d`.
jq_py() { "$PY" -c 'import json,sys; d=json.loads(sys.stdin.read()); print(eval(sys.argv[1]))' "$1"; }

#!/usr/bin/env bash
# Soak: ./scripts/soak.sh [minutes] (default 30). Builds the manager and the
# benchmark's load generator in Release into build-soak/, then runs the load
# and soak test (tests/e2e/load_soak.sh) for that long: 10,000 concurrent
# tunnels (as far as the descriptor limit allows), then steady churn with a
# live monitor page. Prints the figures; not part of ./scripts/test.sh.
set -euo pipefail
MINUTES=${1:-30}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
./scripts/setup.sh >/dev/null
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-soak -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANSEL_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build build-soak --target tansel-proxy-manager tansel-loadgen -j2
# use.log rotates at 2 MiB (well under a minute of this churn) instead of 200: the
# log the program holds in memory then stops growing after the first minute,
# so growth after it is a leak, not the log (see tests/e2e/load_soak.sh).
TANSEL_USELOG_MAX_MB=${TANSEL_USELOG_MAX_MB:-2} TANSEL_SOAK_MINUTES=$MINUTES nice bash tests/e2e/load_soak.sh build-soak/tansel-proxy-manager |
  grep -vE '^(remoteIp|proxyWhite|res |msg |request host|no client)'

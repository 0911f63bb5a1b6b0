#!/usr/bin/env bash
# Installs what is missing, builds the Release program into build/ and starts
# it from the repository root (it reads ./config and ./views from there).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANSEL_TESTS=OFF >/dev/null
cmake --build build --target tansel-proxy-manager
exec ./build/tansel-proxy-manager "$@"

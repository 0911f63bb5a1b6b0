#!/usr/bin/env bash
# The Windows stage of ./scripts/test.sh: cross-builds the program, its zip
# and the unit tests of the pure parts, then runs tests/windows/wine.sh (the
# unit tests under wine and the end-to-end smoke test of the zip's program,
# in a network namespace of its own with a temporary WINEPREFIX).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
./scripts/build-windows.sh --target tests_windows
bash tests/windows/wine.sh build-windows/tansel-proxy-manager-windows.zip build-windows/tests_windows.exe
echo "windows stage: $(($(date +%s) - started)) s"

#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 into build-windows/
# (tansel-proxy-manager.exe, statically linked) and packs
# build-windows/tansel-proxy-manager-windows.zip. Extra arguments go to the
# build (e.g. a target: --target tests_windows).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/fetch-re2.sh
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset windows "${launcher[@]}" >/dev/null
cmake --build build-windows --target tansel-proxy-manager windows-zip
if (($#)); then cmake --build build-windows "$@"; fi
ls -l build-windows/tansel-proxy-manager.exe build-windows/tansel-proxy-manager-windows.zip

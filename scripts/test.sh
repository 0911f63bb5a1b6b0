#!/usr/bin/env bash
# Installs what is missing, builds every test with AddressSanitizer and UBSan
# in build-test/ and runs them all through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTANSEL_SANITIZE=ON >/dev/null
cmake --build build-test
# Leak reports from intentionally detached tasks at exit are not failures of
# a test; everything else ASan and UBSan see is.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd build-test
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"

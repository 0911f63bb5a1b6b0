#!/usr/bin/env bash
# ThreadSanitizer mode of scripts/test.sh (./scripts/test.sh tsan): the test
# programs of the subsystems that run threads (engine, net, usage, logger,
# api) built with -fsanitize=thread in build-tsan/ and run from the
# repository root. Any report fails the run.
#   ./scripts/test-tsan.sh [gtest filter]
set -euo pipefail
cd "$(dirname "$0")/.."
programs=(tests_engine tests_net tests_usage tests_logger tests_api)
# -O1: the tests run several times slower under TSan at -O0.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DTANSEL_TSAN=ON >/dev/null
cmake --build build-tsan --target "${programs[@]}"

export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
failed=0
for p in "${programs[@]}"; do
  start=$(date +%s)
  if ./build-tsan/tests/"$p" --gtest_brief=1 --gtest_filter="${1:-*}" >"build-tsan/$p.log" 2>&1; then
    echo "tsan $p: passed in $(($(date +%s) - start))s"
  else
    echo "tsan $p: FAILED (build-tsan/$p.log)"
    grep -E 'WARNING: ThreadSanitizer|FAILED|SUMMARY' "build-tsan/$p.log" | head -10
    failed=1
  fi
done
exit "$failed"

#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang with ASan, UBSan and libFuzzer)
# in build-fuzz/ and runs each for [seconds] (default 60), [jobs] targets at a
# time (default 1). Every target starts from its seed corpus in
# fuzz/corpus/<target>/; what a run learns is kept in build-fuzz/corpus/, so
# the repository's seeds stay small. A crash or a failed check leaves its
# input in build-fuzz/artifacts/ and makes the script fail.
#   ./scripts/fuzz.sh [seconds] [jobs]
# FUZZ_TARGETS="socks5 form" limits the targets; FUZZ_BUILD=<folder> builds
# elsewhere than build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs="${2:-1}"
out="${FUZZ_BUILD:-build-fuzz}"

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_FLAGS="-O1 -g" \
  -DCMAKE_CXX_COMPILER=clang++ -DTANSEL_FUZZ=ON -DTANSEL_TESTS=OFF >/dev/null
cmake --build "$out" --target fuzz

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  mapfile -t targets < <(ls fuzz/corpus)
fi
mkdir -p "$out/artifacts" "$out/logs"

run_one() {
  local t="$1" learned="$out/corpus/$1"
  mkdir -p "$learned"
  # -timeout: one input that takes seconds is a finding (a parser must stay
  # linear); -rss_limit_mb likewise for memory.
  if "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" \
      "$learned" "fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log")
    echo "fuzz $t: clean, ${runs:-?} executions in ${seconds}s"
  else
    echo "fuzz $t: FAILED ($out/logs/$t.log):"
    grep -E 'ERROR|runtime error|check failed|Test unit written|SUMMARY' "$out/logs/$t.log" | head -5
    return 1
  fi
}

failed=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if ((${#pids[@]} >= jobs)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"

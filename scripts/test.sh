#!/usr/bin/env bash
# Installs what is missing, builds every test with AddressSanitizer and UBSan
# in build-test/ and runs them all through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = tsan ]; then ./scripts/setup.sh; exec ./scripts/test-tsan.sh "${@:2}"; fi
./scripts/setup.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTANSEL_SANITIZE=ON >/dev/null
cmake --build build-test

# Naming (.clang-tidy) on the .cpp files this branch changes: against the
# merge-base with origin/main, or against the previous commit when there is no
# origin/main; a changed header brings in the .cpp of the same name, and the
# src/ headers a checked file includes are checked with it.
base=$(git merge-base HEAD origin/main 2>/dev/null || git rev-parse -q --verify HEAD~ || true)
if [ -n "$base" ]; then
  mapfile -t tidy_files < <(
    { git diff --name-only --diff-filter=d "$base" -- src; git ls-files --others --exclude-standard -- src; } |
      sed -n 's/\.\(cpp\|hpp\)$/.cpp/p' | grep -v '^src/platform/windows/' |
      sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)
  if ((${#tidy_files[@]})); then
    echo "clang-tidy: ${#tidy_files[@]} changed file(s)"
    printf '%s\n' "${tidy_files[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p build-test --quiet
  fi
fi

./scripts/test-fuzz.sh
./scripts/test-windows.sh

# Leak reports from intentionally detached tasks at exit are not failures of
# a test; everything else ASan and UBSan see is.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd build-test
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"

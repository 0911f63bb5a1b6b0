#!/usr/bin/env bash
# The fuzz stage of scripts/test.sh: every libFuzzer target for a few seconds
# from its seeds, which shows that the targets build and that no seed or
# near variant of one fails. Long runs are ./scripts/fuzz.sh <seconds>.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/fuzz.sh "${FUZZ_SECONDS:-5}" "$(nproc)"

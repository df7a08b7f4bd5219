#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test through ctest, then runs each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset debug
cmake --build --preset debug -j"$(nproc)"
ctest --preset debug
if [ "${ORVALIS_SKIP_FUZZ:-0}" != 1 ]; then
  scripts/fuzz.sh "${ORVALIS_FUZZ_SECONDS:-45}"
fi

#!/usr/bin/env bash
# Installs what is missing, builds the optimised program and starts it on the built-in
# simulated board (no hardware, no network traffic beyond the loopback interface).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target orvalis
exec build/release/programs/orvalis --simulator "$@"

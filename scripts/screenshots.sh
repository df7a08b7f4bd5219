#!/usr/bin/env bash
# Makes the pictures in docs/: starts Orvalis in demo mode on its simulated board under a
# virtual X server (or Qt's offscreen platform when Xvfb is missing), calibrates with open,
# short and load, measures a parallel tank and a low-pass filter, and saves the main window,
# both charts, the fitted circuit and the markers with the analysis read-out. Settings go to a temporary folder; no traffic leaves the
# loopback interface.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs}"
bin="${ORVALIS_BIN:-build/release/programs/orvalis}"
if [ -z "${ORVALIS_BIN:-}" ]; then
  ORVALIS_WITH_X=1 scripts/deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target orvalis
fi
settings="$(mktemp -d)"
trap 'rm -rf "$settings"' EXIT
mkdir -p "$out"
run=("$bin" --demo-script "$out" --settings-folder "$settings")
if command -v xvfb-run >/dev/null 2>&1; then
  XDG_RUNTIME_DIR="$settings" xvfb-run -a -s "-screen 0 1366x900x24" "${run[@]}"
else
  XDG_RUNTIME_DIR="$settings" QT_QPA_PLATFORM=offscreen "${run[@]}"
fi
ls -l "$out"/*.png

#!/usr/bin/env bash
# Peak memory of orvalis-cli per file command on a 100 000-point one-port file (a series RLC
# from 100 kHz to 60 MHz with a little noise), beyond the program's own start-up peak
# (`--version`), and that figure over the file's size. The goal is 5 or less.
#   bench/peak-memory.sh [path/to/orvalis-cli] [points]
set -euo pipefail
cli=${1:-build/release/programs/orvalis-cli}
points=${2:-100000}
[ -x "$cli" ] || { echo "no orvalis-cli at $cli (build the release preset first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file=$dir/sweep.s1p
awk -v n="$points" 'BEGIN {
  pi = 3.14159265358979; srand(1); print "# Hz S RI R 50"
  for (i = 0; i < n; i++) {
    f = 100000 + i * (60e6 - 100000) / (n - 1); w = 2 * pi * f
    x = w * 1e-6 - 1 / (w * 100e-12); r = 10
    # gamma = (z - 50) / (z + 50) with z = r + jx
    dr = (r + 50) ^ 2 + x ^ 2
    gr = ((r - 50) * (r + 50) + x * x) / dr; gi = (x * (r + 50) - (r - 50) * x) / dr
    printf "%d %.7g %.7g\n", f + 0.5, gr + (rand() - 0.5) * 2e-4, gi + (rand() - 0.5) * 2e-4
  }
}' >"$file"
bytes=$(stat -c %s "$file")
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
base=$(peak "$cli" --version)
printf "file: %d points, %.2f MB; start-up peak %.1f MB\n" "$points" "$(echo "$bytes / 1048576" | bc -l)" \
  "$(echo "$base / 1024" | bc -l)"
printf "%-16s %10s %12s\n" command "beyond MB" "x file"
for c in "params" "params --json" "fit" "analyze" "tdr" "tdr --out -"; do
  # shellcheck disable=SC2086
  kb=$(peak "$cli" $c "$file")
  beyond=$((kb - base))
  printf "%-16s %10.1f %12.2f\n" "$c" "$(echo "$beyond / 1024" | bc -l)" "$(echo "$beyond * 1024 / $bytes" | bc -l)"
done

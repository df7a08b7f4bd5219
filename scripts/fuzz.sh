#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one. Any crash, leak or
# sanitizer report fails the run.
#
#   scripts/fuzz.sh          reproducible check (what the test command runs): every target starts
#                            from its seeds in a fresh corpus with a fixed random seed and runs a
#                            fixed number of inputs, so a run that passed here passes anywhere and
#                            a failure can be replayed exactly.
#   scripts/fuzz.sh 600      exploration: 600 s per target, a new random seed each time, and a
#                            corpus in build/fuzz/corpus/ that grows from run to run. Add the
#                            inputs it finds worth keeping to fuzz/corpus/<name>/.
#   scripts/fuzz.sh --build  only builds the targets (the test command does so while its tests run).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target fuzz_all
[ "${1:-}" != --build ] || exit 0
shopt -s nullglob
# Comparisons the fuzzer learns from include addresses; with address randomisation off the same
# seed gives the same inputs. Containers may forbid that; the check then still runs, less exactly.
norandom=()
if [ $# -eq 0 ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
# The targets run side by side, one per core: each is single-threaded and has its own seed,
# corpus and log, so running them together changes no input. Statuses go to files because a
# job's exit status cannot be collected reliably once "wait -n" has reaped it.
run_target() {  # name, corpus, libFuzzer options...
  local name=$1 corpus=$2
  shift 2
  local status=0
  QT_QPA_PLATFORM=offscreen "${norandom[@]}" "build/fuzz/fuzz/$name" "$@" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build/fuzz/$name-" -print_final_stats=0 "$corpus" 2>"build/fuzz/$name.log" || status=$?
  echo "$status" >"build/fuzz/$name.status"
}
names=()
running=0
for exe in build/fuzz/fuzz/fuzz_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  name=$(basename "$exe")
  seeds="fuzz/corpus/${name#fuzz_}"
  if [ $# -eq 0 ]; then
    corpus="build/fuzz/check-corpus/$name"
    rm -rf "$corpus"
    # About half a minute each here; the slow targets run whole sweeps per input.
    case "$name" in
      fuzz_touchstone) runs=400000 ;;
      fuzz_calibration) runs=200000 ;;
      fuzz_vnacli) runs=20000 ;;
      fuzz_tdr) runs=100000 ;;
      fuzz_scpi) runs=50000 ;;
      fuzz_limits) runs=200000 ;;
      *) runs=8000 ;;
    esac
    runs="${ORVALIS_FUZZ_RUNS:-$runs}"
    limits=(-seed="${ORVALIS_FUZZ_SEED:-1}" -runs="$runs" -reload=0)
    echo "fuzzing $name: $runs inputs, seed ${ORVALIS_FUZZ_SEED:-1}"
  else
    corpus="build/fuzz/corpus/$name"
    limits=(-max_total_time="$1")
    echo "fuzzing $name for $1 s"
  fi
  mkdir -p "$corpus"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  rm -f "build/fuzz/$name.status"
  run_target "$name" "$corpus" "${limits[@]}" &
  running=$((running + 1))
  names+=("$name")
done
wait
failed=0
for name in "${names[@]}"; do
  if [ "$(cat "build/fuzz/$name.status" 2>/dev/null)" != 0 ]; then
    echo "$name failed:"
    tail -50 "build/fuzz/$name.log"
    failed=1
  else
    echo "$name: $(grep -E '^(#[0-9]+\s+DONE|Done)' "build/fuzz/$name.log" | tail -1 || true)"
  fi
done
exit "$failed"

#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test through ctest, then the reproducible fuzz check (scripts/fuzz.sh) and the
# package check (scripts/package.sh --check), whose builds run beside the tests.
# ORVALIS_SKIP_FUZZ=1 and ORVALIS_SKIP_PACKAGE=1 skip those two in local runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# In CI the tests carry line tables only, which sanitizer reports need (see cmake/Orvalis.cmake).
cmake --preset debug -DORVALIS_TEST_LINE_TABLES="$([ -n "${CI:-}" ] && echo ON || echo OFF)"
# Everything ctest runs; the benchmarks are built by the release preset below and run at the end.
cmake --build --preset debug -j"$(nproc)" --target test_all
mkdir -p build
# The tests mostly wait on sockets and timers, so the other builds (the clang fuzz targets, the
# package's release build, the benchmarks' build) run beside them; the benchmarks run after. Their
# output follows the tests'; a failure of either still fails the run.
(
  set -e
  [ "${ORVALIS_SKIP_FUZZ:-0}" = 1 ] || scripts/fuzz.sh --build
  [ "${ORVALIS_SKIP_PACKAGE:-0}" = 1 ] || scripts/package.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target orvalis-bench
) >build/side-builds.log 2>&1 &
side=$!
tests_status=0
ctest --preset debug 2>&1 | tee build/ctest-summary.log || tests_status=$?
side_status=0
wait "$side" || side_status=$?
echo "--- fuzz, package and benchmark builds ---"
cat build/side-builds.log
[ "$tests_status" = 0 ] || exit "$tests_status"
[ "$side_status" = 0 ] || { echo "the fuzz, package or benchmark build failed" >&2; exit "$side_status"; }
if [ "${ORVALIS_SKIP_FUZZ:-0}" != 1 ]; then
  scripts/fuzz.sh ${ORVALIS_FUZZ_SECONDS:+"$ORVALIS_FUZZ_SECONDS"}
fi
# Every benchmark once, with a minimal time each, so that one that aborts fails the run (their
# figures are not checked here). Alone, after the tests: the sweep benchmarks keep the board's
# pace. ORVALIS_BENCH_QUICK makes those take the simulated board at a faster pace.
echo "--- benchmarks ---"
ORVALIS_BENCH_QUICK=1 build/release/bench/orvalis-bench --benchmark_min_time=0.001 ||
  { echo "the benchmarks did not run to the end" >&2; exit 1; }
# The Debian package is built (release preset), installed, run and validated, then removed.
if [ "${ORVALIS_SKIP_PACKAGE:-0}" != 1 ]; then
  scripts/package.sh --check
fi
# The test count last, so it closes the run.
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' build/ctest-summary.log | tail -1)
echo "tests: $(( ${total% *} - ${total#* } )) passed, ${total#* } failed"

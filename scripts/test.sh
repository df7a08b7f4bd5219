#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test through ctest, then the reproducible fuzz check (scripts/fuzz.sh) and the
# package check (scripts/package.sh --check). ORVALIS_SKIP_FUZZ=1 and ORVALIS_SKIP_PACKAGE=1 skip
# those two in local runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# In CI the tests carry line tables only, which sanitizer reports need (see cmake/Orvalis.cmake).
cmake --preset debug -DORVALIS_TEST_LINE_TABLES="$([ -n "${CI:-}" ] && echo ON || echo OFF)"
# Everything ctest runs; the benchmarks are built by the release preset below, where they run.
cmake --build --preset debug -j"$(nproc)" --target test_all
mkdir -p build
ctest --preset debug 2>&1 | tee build/ctest-summary.log  # pipefail: a failing test ends the run here
if [ "${ORVALIS_SKIP_FUZZ:-0}" != 1 ]; then
  scripts/fuzz.sh ${ORVALIS_FUZZ_SECONDS:+"$ORVALIS_FUZZ_SECONDS"}
fi
# The Debian package is built (release preset), installed, run and validated, then removed.
if [ "${ORVALIS_SKIP_PACKAGE:-0}" != 1 ]; then
  scripts/package.sh --check
fi
# The benchmarks only need to compile here; with the package's release build most is done.
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target orvalis-bench
# The test count last, so it closes the run.
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' build/ctest-summary.log | tail -1)
echo "tests: $(( ${total% *} - ${total#* } )) passed, ${total#* } failed"

#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, then the same suite
# under AddressSanitizer + UndefinedBehaviorSanitizer, then each fuzz target
# for a short while. FAST=1 runs only the plain build's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen

jobs=$(nproc)

# Counts what ran, for the closing summary line; any failure stops the script.
passed=0
count_ctest() {
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9][0-9]*\).*/\1/p' "$1" | tail -n 1)
  passed=$((passed + ${n:-0}))
}

echo "== plain build and tests"
# The benchmarks are built too (not run), so that none of them rots.
bash scripts/build.sh build -DGATE_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 | tee build/ctest.log
count_ctest build/ctest.log

if [ "${FAST:-0}" = 1 ]; then
  echo "summary: $passed passed, 0 failed"
  exit 0
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (clang, lock annotations checked) and tests"
CC=clang CXX=clang++ bash scripts/build.sh build-asan -DGATE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 | tee build-asan/ctest.log
count_ctest build-asan/ctest.log

echo "== fuzz targets (brief runs)"
CC=clang CXX=clang++ BUILD_TARGET=fuzz_all bash scripts/build.sh build-fuzz -DGATE_BUILD_FUZZ=ON \
  -DGATE_BUILD_TESTS=OFF -DGATE_BUILD_GUI=OFF
for f in $(find build-fuzz/fuzz -type f -executable -name 'fuzz_*' | sort); do
  name=$(basename "$f")
  corpus="fuzz/corpus/$name"
  mkdir -p "build-fuzz/corpus/$name"
  echo "-- $name"
  seeds=()
  [ -d "$corpus" ] && seeds+=("$corpus")
  # A finding fails the run; its input is left in build-fuzz/ for the log.
  "$f" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=1 -artifact_prefix="build-fuzz/$name-" \
    "build-fuzz/corpus/$name" "${seeds[@]}" > "build-fuzz/$name.log" 2>&1 || {
    tail -n 40 "build-fuzz/$name.log"
    echo "fuzz target $name failed" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/$name.log" | tr '\n' ' '
  echo
  passed=$((passed + 1))
done

# Tests of both builds and fuzz targets that ran clean.
echo "summary: $passed passed, 0 failed"

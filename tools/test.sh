#!/usr/bin/env bash
# Builds and runs the whole test suite twice: the normal optimised build,
# then an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DORVANE_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=address,undefined
echo "all tests passed"

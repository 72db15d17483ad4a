#!/usr/bin/env bash
# Builds and runs the whole test suite twice: the normal optimised build,
# then an AddressSanitizer + UndefinedBehaviorSanitizer build; then the
# concurrency tests under ThreadSanitizer.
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
cmake -S . -B build/thread -DORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_SANITIZE=thread -DORVANE_BUILD_EXAMPLES=OFF
cmake --build build/thread -j "$jobs" --target orvane_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/thread --output-on-failure -R Concurren
echo "all tests passed"

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer.
source "$(dirname "$0")/common.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=address,undefined

# The normal optimised build with the benchmarks compiled, every test.
source "$(dirname "$0")/common.sh"
run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=ON

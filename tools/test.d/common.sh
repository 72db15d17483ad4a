# Shared by the stages of tools/test.sh: configure, build and run one
# CMake build directory's tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
jobs=${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DORVANE_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

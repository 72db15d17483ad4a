#!/usr/bin/env bash
# Builds the library and the peer's driver (Release, benchmarks on), then
# runs the peer comparison, which writes bench/RESULTS.md. NumPy here loads
# the system's BLAS; where that is the reference BLAS, OpenBLAS (Debian's
# libopenblas0-pthread) is unpacked into the build tree, not installed, and
# loaded for the peer's run only.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${ORVANE_PEER_BUILD:-build/peer}
jobs=${ORVANE_JOBS:-4}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_BENCH=ON \
  -DORVANE_BUILD_CLI=OFF -DORVANE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target orvane_peer_driver orvane_bench_internal >/dev/null

blas_args=()
blas_dir="$build/openblas/usr/lib/x86_64-linux-gnu/openblas-pthread"
if [ ! -e "$blas_dir/libblas.so.3" ] && command -v apt-get >/dev/null; then
  mkdir -p "$build/openblas"
  (cd "$build/openblas" && apt-get download libopenblas0-pthread >/dev/null 2>&1 &&
     dpkg -x libopenblas0-pthread_*.deb .) || echo "OpenBLAS not unpacked: the system BLAS is used"
fi
[ -e "$blas_dir/libblas.so.3" ] && blas_args=(--blas-dir "$blas_dir")
/usr/bin/python3 bench/peer/peer.py --driver "$build/bench/orvane_peer_driver" \
  --bench-internal "$build/bench/orvane_bench_internal" "${blas_args[@]}" "$@"

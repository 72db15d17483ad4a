#!/usr/bin/env bash
# Builds the library and the orvane command-line host, then evaluates the
# bundled example session (or whatever arguments are given) as the
# instrument would. orvane exits 1 when a measurement raised quality codes,
# which the example session does on purpose (one sample's lamp has
# drifted); that is a result, not a failure of this script.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build/release -j "${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target orvane_cli > /dev/null
status=0
build/release/cli/orvane "$@" || status=$?
[ "$status" -le 1 ] || exit "$status"

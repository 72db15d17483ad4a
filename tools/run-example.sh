#!/usr/bin/env bash
# Builds the library and runs the example host on the bundled data.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target orvane_example_host > /dev/null
exec build/release/examples/orvane_example_host "$@"

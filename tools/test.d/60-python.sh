# The Python package (python/): builds the libraries it loads in
# build/release, then runs its tests with Debian's Python.
source "$(dirname "$0")/common.sh"
cmake -S . -B build/release -DORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=ON
cmake --build build/release -j "$jobs" --target orvane orvane_host orvane_cli
status=0
/usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests || status=$?
# Exit status 5: no tests were collected, which is a failure here too.
if [ "$status" -eq 5 ]; then echo "60-python: no tests collected" >&2; fi
exit "$status"

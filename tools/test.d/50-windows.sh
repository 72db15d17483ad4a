# The Windows DLL orvane_x64_win64.dll and the programs, cross-built with
# MinGW-w64 (cmake/toolchain-mingw64.cmake) and tested under Wine: every
# test program runs through tools/wine-run.sh, in a throwaway Wine prefix
# with one wineserver kept running for the whole suite.
source "$(dirname "$0")/common.sh"
dir=build/windows
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON
cmake --build "$dir" -j "$jobs"

# Two builds of one commit give the same bytes: the library again, in a
# second build directory.
again=build/windows-again
cmake -S . -B "$again" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON \
  -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_CLI=OFF -DORVANE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$again" -j "$jobs" --target orvane >/dev/null
for file in bin/orvane_x64_win64.dll lib/orvane_x64_win64.dll.a src/orvane_x64_win64.def; do
  cmp "$dir/$file" "$again/$file"
done
echo "two builds: orvane_x64_win64.dll, its import library and .def file are byte-identical"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/orvane-wine.XXXXXX")
export WINEPREFIX
stop_wine() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
wineserver -p
tools/wine-run.sh wineboot --init >/dev/null 2>&1
# Under a heavy load a program started through Wine now and then ends at
# once with no output (seen twice in one run of 323, each passing alone). A
# test that fails is run once more; the results are deterministic, so a real
# fault fails both times.
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --repeat until-pass:2

# The generators' freshness check again, as a processor without AVX-512,
# AVX2 and FMA would run it: numpy's dispatched kernels for those features
# are disabled (NPY_DISABLE_CPU_FEATURES) and so are the C library's
# (GLIBC_TUNABLES). The release stage runs the same check with every
# feature, so the committed files are shown to hold on both.
source "$(dirname "$0")/common.sh"
python=/usr/bin/python3
# tools/gen_example_data.py fits the example calibrations through the
# package, which loads the library and the host's library: built here (in
# build/release, as the release stage builds them) before any feature is
# disabled.
dir=build/release
cmake -S . -B "$dir" -DORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=ON
cmake --build "$dir" -j "$jobs" --target orvane orvane_host
libraries=(-DLIBRARY="$PWD/$dir/src/liborvane.so" -DHOST_LIBRARY="$PWD/$dir/cli/liborvane_host.so")
features() {
  "$python" - "$@" <<'PY'
import sys
try:
    from numpy._core._multiarray_umath import __cpu_features__ as f
except ImportError:
    from numpy.core._multiarray_umath import __cpu_features__ as f
wanted = sys.argv[1:]
print(" ".join(k for k in wanted if f.get(k)))
PY
}
# Only features this machine has can be disabled.
disable=$(features AVX512F AVX512CD AVX512_SKX AVX512_CLX AVX512_CNL AVX512_ICL AVX512_SPR \
  AVX2 FMA3)
export NPY_DISABLE_CPU_FEATURES=$disable
export GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,-AVX2,-FMA
left=$(features AVX512F AVX2 FMA3)
echo "numpy features disabled: ${disable:-none}; still enabled of AVX512F AVX2 FMA3: ${left:-none}"
[ -z "$left" ]
cmake -DPYTHON="$python" -DROOT="$PWD" "${libraries[@]}" -P tests/check_generated.cmake
echo "generated files reproduce without AVX-512, AVX2 and FMA"

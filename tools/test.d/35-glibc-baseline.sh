# The host's golden outputs and the GPR tests give the same bytes when glibc
# selects its code for processors without FMA: the library computes exp, log
# and pow itself, so the platform's choice of libm code must not show.
source "$(dirname "$0")/common.sh"
tunables='glibc.cpu.hwcaps=-AVX2,-FMA,-AVX2_Usable,-FMA_Usable'
dir=build/release
cmake -S . -B "$dir" -DORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=ON
cmake --build "$dir" -j "$jobs"
# The tunables take effect: on a processor with FMA, glibc's exp, log and pow
# give other bits with them (names this glibc does not know are ignored, so
# both the old *_Usable and the newer names are given).
default=$("$dir/tests/mathcheck/orvane_libm_probe")
baseline=$(GLIBC_TUNABLES=$tunables "$dir/tests/mathcheck/orvane_libm_probe")
if grep -qw fma /proc/cpuinfo; then
  if [ "$default" = "$baseline" ]; then
    echo "GLIBC_TUNABLES=$tunables did not change glibc's exp/log/pow: the non-FMA code is not selected" >&2
    exit 1
  fi
  echo "glibc's libm under GLIBC_TUNABLES=$tunables: $baseline (default $default)"
else
  echo "no FMA on this processor: glibc's default already is its non-FMA code"
fi
GLIBC_TUNABLES=$tunables ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
  -R 'EndToEnd|Gpr|TPpf|math_against_mpfr'

// Benchmarks of the smoothing spline (run on every scan of every sample)
// and of the singular values of the noise diagnostic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "orvane.h"

namespace {

// A ratio spectrum on an instrument's wavelength axis (2 nm pixels with a
// slight irregularity) and a calibration axis offset by a fraction of a
// pixel, as in a resampling.
struct resampling {
    std::vector<double> x, xnew, y;
    explicit resampling(int n) : x(n), xnew(n), y(n) {
        for (int i = 0; i < n; ++i) {
            x[i] = 1000.0 + 2.0 * i + 0.05 * std::sin(1.3 * i);
            xnew[i] = 1000.3 + 2.0 * i - 0.01 * i * i / n;
            y[i] = 0.6 + 0.3 * std::exp(-std::pow((x[i] - 1300.0) / 80.0, 2.0)) +
                   0.002 * std::sin(7.1 * i);
        }
    }
};

void BM_cubic_spline_smooth(benchmark::State &state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    const resampling r(n);
    std::vector<double> y(n);
    const double lambda = 0.3;
    // Each pass restores the input values first (a copy of n doubles, a few
    // per cent of the time at 64 points); pausing the timer costs more.
    for (auto _ : state) {
        std::copy(r.y.begin(), r.y.end(), y.begin());
        cubic_spline_smooth(r.x.data(), r.xnew.data(), n, y.data(), &lambda);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_cubic_spline_smooth)->Arg(64)->Arg(256)->Arg(1024);

// Ten group spectra of 256 pixels, centred column by column.
void BM_singular_values(benchmark::State &state) {
    const int32_t m = static_cast<int32_t>(state.range(0));
    const int32_t n = static_cast<int32_t>(state.range(1));
    std::vector<double> a(static_cast<std::size_t>(m) * n);
    for (int32_t j = 0; j < n; ++j) {
        double mean = 0.0;
        for (int32_t i = 0; i < m; ++i) {
            const double v = 2000.0 + 800.0 * std::sin(j / 9.0) + 3.0 * std::sin(12.9898 * i + 78.233 * j);
            a[static_cast<std::size_t>(i) * n + j] = v;
            mean += v;
        }
        mean /= m;
        for (int32_t i = 0; i < m; ++i) a[static_cast<std::size_t>(i) * n + j] -= mean;
    }
    std::vector<double> w(n);
    int32_t flag = 0;
    for (auto _ : state) {
        singular_values(m, n, a.data(), w.data(), &flag);
        benchmark::DoNotOptimize(w.data());
        benchmark::DoNotOptimize(flag);
    }
}
BENCHMARK(BM_singular_values)->Args({10, 256});

}  // namespace

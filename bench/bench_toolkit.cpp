// Benchmarks of toolkit primitives that run on every spectrum.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "orvane.h"

namespace {

// Times the median and the Savitzky-Golay filter on a sine with a slow upward drift, computed once
// before each timing loop so that every pass gets the same unsorted values.
std::vector<double> wavy(int n) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = std::sin(0.37 * i) * 100.0 + 0.01 * i;
    return v;
}

void BM_get_median(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const auto x = wavy(n);
    double m;
    for (auto _ : state) {
        get_median(n, x.data(), &m);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_get_median)->Arg(64)->Arg(1024);

void BM_savitzkygolay(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const auto x = wavy(n);
    std::vector<double> out(n);
    for (auto _ : state) {
        // The result goes to a buffer of its own, so the input needs no restoring copy between
        // passes.
        savitzkygolay(n, 2, 7, x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_savitzkygolay)->Arg(256)->Arg(1024);

}  // namespace

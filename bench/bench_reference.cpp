// Benchmarks of the reference pipeline and its most expensive check.
#include <benchmark/benchmark.h>

#include "fixtures.h"

namespace {

// Arguments: pixels, scans.
void BM_run_test_reference(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto m = static_cast<std::uint32_t>(state.range(1));
    // The records are built once ahead of the loop, so only the call itself is timed.
    auto reference = fixtures::reference_measurement(n, m);
    fixtures::limits_record limits;
    fixtures::output_record output(n, 4);
    for (auto _ : state) {
        run_test_reference(reference->get(), output.get(), limits.get());
        benchmark::DoNotOptimize(output.error_count);
    }
    // Items are pixel values, n times m per pass: 1024 pixels and 100 scans count as 102400.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n) * m);
}
BENCHMARK(BM_run_test_reference)->Args({128, 10})->Args({1024, 100})->Args({1024, 1000});

// Times one check alone at two of the sizes used for the whole pipeline above, so that its share
// of that time can be read off.
void BM_check_reference_scans_stability(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto m = static_cast<std::uint32_t>(state.range(1));
    auto reference = fixtures::reference_measurement(n, m);
    fixtures::limits_record limits;
    fixtures::output_record output(n, 4);
    const check_limits *l = limits.get();
    const sample_input *r = reference->get();
    for (auto _ : state) {
        // The check is called directly here, so the count is cleared by hand and each pass starts
        // from no errors.
        output.error_count = 0;
        check_reference_scans_stability(r, output.get(), l);
        benchmark::DoNotOptimize(output.error_count);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n) * m);
}
BENCHMARK(BM_check_reference_scans_stability)->Args({1024, 100})->Args({1024, 1000});

}  // namespace

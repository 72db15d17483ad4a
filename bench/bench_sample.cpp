// Benchmarks of the sample pipeline with a linear model.
#include <benchmark/benchmark.h>

#include "fixtures.h"

namespace {

// run_calculate "sbc" with four constituents. Arguments: pixels, scans,
// shape screening (0 off, 1 on over every second window pixel).
void BM_run_calculate_sbc(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto m = static_cast<std::uint32_t>(state.range(1));
    auto sample = fixtures::sample_measurement(n, m);
    fixtures::limits_record limits;
    if (state.range(2) != 0) {
        // Counts every second pixel of the window, both ends included when its length is odd: 64
        // pixels give 63 / 2 + 1 = 32, and 65 give 33. It assumes a window of at least one pixel.
        const std::uint32_t d = (sample->window_pixel_count - 1) / 2 + 1;
        limits.mahalanobis_screening = 1;
        limits.mahalanobis_mean.assign(d, 0.5);
        limits.mahalanobis_inverse_covariance.assign(static_cast<std::size_t>(d) * d, 0.0);
        // Ones on the diagonal of the d x d matrix make it the identity. The zeros are stored too,
        // so the matrix has its full size.
        for (std::uint32_t i = 0; i < d; ++i) limits.mahalanobis_inverse_covariance[i * d + i] = 1.0;
    }
    fixtures::output_record output(n, 4, m);
    sample_input *s = sample->get();
    const check_limits *l = limits.get();
    for (auto _ : state) {
        run_calculate(s, output.get(), l);
        benchmark::DoNotOptimize(output.total_milligrams);
    }
    // Looks at the output of the last pass. A rejected scan or an error could mean that less work
    // was timed, so the run is reported as failed instead of giving a misleading figure.
    if (output.accepted_scan_count != m || output.error_count != 0) {
        state.SkipWithError("the benchmark sample should pass every check");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m));
}
BENCHMARK(BM_run_calculate_sbc)
    ->Args({256, 100, 0})
    ->Args({256, 100, 1})
    ->Args({1024, 100, 0})
    ->Unit(benchmark::kMicrosecond);

// The blockage test over h stored spectra of n pixels.
void BM_check_blockage(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    fixtures::measurement_record sample(n, 0, 0);
    sample.blockage_mode = 1;
    sample.stored_count = h;
    for (std::uint32_t p = 0; p < n; ++p) sample.current_spectrum[p] = fixtures::lamp_level(p, n);
    for (std::uint32_t i = 0; i < h; ++i) {
        for (std::uint32_t p = 0; p < n; ++p) {
            // The spectra lie one after another, n values each, and stored_count must match the
            // number of rows. The index i * n + p differs for each value: with n = 256, row 2 and
            // pixel 3 take noise number 515.
            sample.stored_spectra.push_back(fixtures::lamp_level(p, n) *
                                            (1.0 + 0.001 * fixtures::noise(1, i * n + p)));
        }
    }
    fixtures::limits_record limits;
    fixtures::output_record output(n, 4);
    // No calculation runs before the check here, so the total is supplied by hand.
    output.total_milligrams = 300.0;
    const sample_input *s = sample.get();
    const check_limits *l = limits.get();
    for (auto _ : state) {
        output.error_count = 0;
        check_blockage(s, output.get(), l);
        benchmark::DoNotOptimize(output.error_count);
    }
    // Items are stored spectra, not pixels.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(h));
}
BENCHMARK(BM_check_blockage)->Args({256, 100})->Args({1024, 100})->Unit(benchmark::kMicrosecond);

}  // namespace

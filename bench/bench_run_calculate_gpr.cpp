// Benchmark of the sample pipeline with a Gaussian-process calibration: 100
// scans of 256 pixels, three total-milligram models (each scan is screened
// on its predicted total) and five constituent models, 2000 training vectors
// of 64 features each, squared exponential kernel.
#include <benchmark/benchmark.h>

#include "fixtures.h"
#include "gpr_fixtures.h"

namespace {

void BM_run_calculate_gpr(benchmark::State &state) {
    constexpr std::uint32_t n = 256, m = 100, training = 2000, first = 97, last = 160;
    auto sample = fixtures::sample_measurement(n, m);
    gpr_fixtures::calibration_record calibration;
    for (std::uint64_t k = 0; k < 3; ++k) {
        calibration.total_models.push_back(gpr_fixtures::random_model(
            n, first, last, training, "squaredexponential", {"total"}, 10 + k));
    }
    for (std::uint64_t k = 0; k < 5; ++k) {
        calibration.constituent_models.push_back(gpr_fixtures::random_model(
            n, first, last, training, "squaredexponential", {"protein", "moisture", "oil"},
            20 + k));
    }
    sample->method = "gpr";
    sample->gpr = calibration.get();
    fixtures::limits_record limits;
    // Random models predict arbitrary totals: keep every scan in the
    // screening so that each run does the same work.
    limits.milligrams_min_limit = fixtures::NaN;
    limits.milligrams_max_limit = fixtures::NaN;
    fixtures::output_record output(n, 4, m);
    sample_input *s = sample->get();
    const check_limits *l = limits.get();
    for (auto _ : state) {
        run_calculate(s, output.get(), l);
        benchmark::DoNotOptimize(output.total_milligrams);
    }
    if (output.accepted_scan_count != m) state.SkipWithError("every scan should be kept");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m));
}
BENCHMARK(BM_run_calculate_gpr)->Unit(benchmark::kMillisecond);

}  // namespace

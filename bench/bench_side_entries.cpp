// Benchmarks of the side entries a benchtop host calls after every
// measurement (running average, series screening, statistics, auto-stop, the
// kernel temperature test) and of the noise-level diagnostic.
#include <benchmark/benchmark.h>

#include "side_fixtures.h"

namespace {

// Times entries that mostly work over a series of finished results or measurements. Each benchmark
// fills its records from fixed formulas before the loop and then calls one entry on them again and
// again, so runs are repeatable without a random generator. Two builders are kept apart from the
// timing: one makes results for the series statistics, the other makes raw measurements shared by
// the auto-stop and the temperature test. The pixel count below sizes those measurements and the
// diagnostic scans.
constexpr std::uint32_t pixels = 256;

void BM_run_average(benchmark::State &state) {
    const auto rows = static_cast<std::uint32_t>(state.range(0));
    fixtures::measurement_record sample(1, 0, 0, 4);
    sample.history_row_count = rows;
    fixtures::limits_record limits;
    fixtures::output_record output(1, 4);
    std::vector<double> history(static_cast<std::size_t>(rows) * 4);
    for (std::size_t i = 0; i < history.size(); ++i) {
        // The remainder runs from 0 to 100, so values lie between 10.0 and 15.0 in a scattered
        // order: i = 1 gives 7919 % 101 = 41 and thus 12.05.
        history[i] = 10.0 + static_cast<double>((i * 7919) % 101) * 0.05;
    }
    const sample_input *s = sample.get();
    const check_limits *l = limits.get();
    for (auto _ : state) {
        run_average(history.data(), s, output.get(), l);
        benchmark::DoNotOptimize(output.running_averages.data());
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_run_average)->Arg(20)->Arg(1000);

// A benchtop series of results with a little scatter and a few errors.
side_fixtures::output_batch benchtop_series(std::uint32_t n) {
    side_fixtures::output_batch series(n, 4);
    for (std::uint32_t r = 0; r < n; ++r) {
        // The first constituent stays within 12.00 to 12.10 and the second within 10.94 to 11.00,
        // while the last two have no spread. Row 1 gets 12.04 and 10.96.
        series[r].percentages = {12.0 + 0.01 * static_cast<double>((r * 37) % 11),
                                 11.0 - 0.01 * static_cast<double>((r * 53) % 7), 70.0, 2.0};
        // Rows 5, 22, 39 and so on carry an error: one in a series of 10, twelve in a series of
        // 200.
        if (r % 17 == 5) series[r].error_count = 1;
    }
    return series;
}

void BM_run_benchtop_output(benchmark::State &state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto method = static_cast<std::uint32_t>(state.range(1));
    const std::int32_t window = 3;
    side_fixtures::output_batch series = benchtop_series(static_cast<std::uint32_t>(n));
    side_fixtures::benchtop_record statistics(4);
    fixtures::measurement_record sample(1, 0, 0, 4);
    analysis_output *results = series.get();
    const sample_input *s = sample.get();
    for (auto _ : state) {
        run_benchtop_output(&n, &method, &window, s, results, statistics.get());
        benchmark::DoNotOptimize(statistics.means.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// All three methods run on 200 results; only method 3 also runs on 10.
BENCHMARK(BM_run_benchtop_output)->Args({10, 3})->Args({200, 1})->Args({200, 2})->Args({200, 3});

// Measurements whose vendral peaks settle: the auto-stop reads every one.
side_fixtures::measurement_batch settling(std::uint32_t n) {
    side_fixtures::measurement_batch batch(n, pixels);
    for (std::uint32_t i = 0; i < n; ++i) {
        auto &m = batch[i];
        for (std::uint32_t p = 0; p < pixels; ++p) {
            m.dark_spectrum[p] = 100.0;
            m.reference_spectrum[p] = 4000.0 + p;
            // The level cycles through offsets of 0, 10 and 20, so neighbouring measurements
            // differ slightly. At every pixel the sample stays above the dark and below the
            // reference.
            m.sample_spectrum[p] = 2000.0 + p + 10.0 * (i % 3);
        }
        // Each measurement sets one slot, from 1 to 16 in turn, and leaves slot 0 alone.
        // Measurement 16 returns to slot 1 with 21.6.
        m.sample_hardware.kernel_temperatures[1 + i % 16] = 20.0 + 0.1 * i;
    }
    return batch;
}

void BM_run_benchtop_autostop(benchmark::State &state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::int32_t h = 5;
    side_fixtures::measurement_batch batch = settling(static_cast<std::uint32_t>(n));
    fixtures::limits_record limits;
    limits.vendral_peak_min_limit = 0.5;
    limits.autostop_empty_limit = 0.1;
    limits.autostop_stability_limit = 0.05;
    const sample_input *records = batch.get();
    const check_limits *l = limits.get();
    for (auto _ : state) {
        // The answer is the return value, so the call is wrapped directly to keep its result in
        // use.
        benchmark::DoNotOptimize(run_benchtop_autostop(&n, &h, records, l));
    }
}
BENCHMARK(BM_run_benchtop_autostop)->Arg(10)->Arg(100);

void BM_run_benchtop_kernel_temperature_test(benchmark::State &state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    side_fixtures::measurement_batch batch = settling(static_cast<std::uint32_t>(n));
    side_fixtures::output_batch outputs(static_cast<std::size_t>(n), 4);
    side_fixtures::benchtop_record result(4);
    fixtures::limits_record limits;
    const sample_input *records = batch.get();
    analysis_output *o = outputs.get();
    const check_limits *l = limits.get();
    for (auto _ : state) {
        run_benchtop_kernel_temperature_test(&n, records, o, result.get(), l);
        benchmark::DoNotOptimize(result.kernel_temperature);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_run_benchtop_kernel_temperature_test)->Arg(100);

void BM_run_calculate_diagnostics_noise_level(benchmark::State &state) {
    const auto g = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t s = 4;
    side_fixtures::diagnostics_record d(pixels);
    d.group_count = g;
    d.scans_per_group = s;
    for (std::uint32_t k = 0; k < g * s; ++k) {
        double *scan = d.scan(k);
        for (std::uint32_t p = 0; p < pixels; ++p) {
            // A ramp shared by all scans plus a ripple of 0 to 0.96 that varies with scan and
            // pixel, so the scans are not identical. Scan 1 has 7919 % 97 = 62 at pixel 0, giving
            // 1000.62.
            scan[p] = 1000.0 + 3.0 * p + 0.01 * static_cast<double>((k * 7919 + p * 104729) % 97);
        }
    }
    const diagnostics_input *in = d.in();
    diagnostics_output *out = d.out();
    for (auto _ : state) {
        run_calculate_diagnostics_noise_level(in, out);
        benchmark::DoNotOptimize(d.values[5]);
    }
}
BENCHMARK(BM_run_calculate_diagnostics_noise_level)->Arg(10)->Arg(50);

}  // namespace

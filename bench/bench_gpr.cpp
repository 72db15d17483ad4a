// Benchmarks of GPR prediction: one prediction of 2000 training vectors of 64
// features for each kernel, and the GPR results of one spectrum with three
// total models and five constituent models.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpr_fixtures.h"
#include "orvane.h"

namespace {

constexpr std::uint32_t spectrum_values = 256;
constexpr std::uint32_t training_count = 2000;
constexpr std::uint32_t feature_count = 64;

std::vector<double> spectrum() {
    std::vector<double> v(spectrum_values);
    for (std::uint32_t i = 0; i < spectrum_values; ++i) v[i] = 0.5 + 0.4 * std::sin(0.05 * i);
    return v;
}

// Features: the window of 64 values from value 97, no other preprocessing.
gpr_fixtures::model_values model(const std::string &kernel,
                                 const std::vector<std::string> &targets, std::uint64_t seed) {
    return gpr_fixtures::random_model(spectrum_values, 97, 97 + feature_count - 1,
                                      training_count, kernel, targets, seed);
}

// One prediction: calculate_total_milligrams_gpr with one model (the
// preprocessing is a copy of 64 values next to 2000 kernel evaluations).
void BM_gpr_prediction(benchmark::State &state, const char *kernel) {
    gpr_fixtures::calibration_record cal;
    cal.total_models.push_back(model(kernel, {"total"}, 1));
    const gpr_calibration *calibration = cal.get();
    const auto x = spectrum();
    double total = 0.0;
    analysis_output out{};
    out.total_milligrams = &total;
    for (auto _ : state) {
        calculate_total_milligrams_gpr(calibration, x.data(), &out);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * training_count);
}

// calculate_results_gpr on one spectrum: three total models, then five
// constituent models in the milligram domain with protein, moisture and oil
// targets (three predictions each), all 2000 x 64 with the squared
// exponential kernel, and the flow rate.
void BM_calculate_results_gpr(benchmark::State &state) {
    gpr_fixtures::calibration_record cal;
    for (int m = 0; m < 3; ++m) cal.total_models.push_back(model("squaredexponential", {"total"}, 10 + m));
    for (int m = 0; m < 5; ++m) {
        cal.constituent_models.push_back(
            model("squaredexponential", {"protein", "moisture", "oil"}, 20 + m));
    }
    std::uint32_t c = 4, enabled = 0;
    double flow_factor = 0.5;
    dft_milligrams dft{};
    dft.enabled = &enabled;
    sample_input sample{};
    sample.constituent_count = &c;
    sample.flow_factor = &flow_factor;
    sample.gpr_calibration = cal.get();
    sample.dft_milligrams = &dft;
    double milligrams[4], percentages[4], total = 0.0, flow_rate = 0.0;
    analysis_output out{};
    out.milligrams = milligrams;
    out.percentages = percentages;
    out.total_milligrams = &total;
    out.flow_rate = &flow_rate;
    const auto x = spectrum();
    for (auto _ : state) {
        calculate_results_gpr(&sample, x.data(), &out);
        benchmark::DoNotOptimize(percentages);
    }
}
BENCHMARK(BM_calculate_results_gpr)->Unit(benchmark::kMicrosecond);

[[maybe_unused]] const bool registered = [] {
    for (const gpr_fixtures::named_kernel &k : gpr_fixtures::kernels) {
        benchmark::RegisterBenchmark((std::string("BM_gpr_prediction_2000x64/") + k.name).c_str(),
                                     BM_gpr_prediction, k.name)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace

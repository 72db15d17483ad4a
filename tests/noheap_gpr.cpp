// No-heap checks of the GPR kernels and results.
#include <array>
#include <cstdint>

#include "gpr_fixtures.h"
#include "noheap.h"
#include "orvane.h"

namespace {

// Runs the GPR kernels and the GPR result functions on one shared set of inputs and outputs, so
// that the allocation counter can watch them. The set is built by a static initialiser before
// main() and reached through d(). The checks pass its buffers straight to the library and do not
// look at the computed values. The last result call runs on an output record that the earlier ones
// have already used.
constexpr std::uint32_t pixels = 300;
constexpr std::uint32_t features = 256;

// One total model and five constituent models with 2000 training vectors of
// 256 features, a first derivative and standardisation; one projected model.
// Everything is built and wired before the checks run.
struct data {
    std::array<double, pixels> spectrum{};
    gpr_fixtures::calibration_record cal;
    gpr_calibration *calibration = nullptr;

    std::uint32_t constituent_count = 4, dft_enabled = 1;
    double flow_factor = 0.5;
    std::array<double, 4> dft_values{120.0, 150.0, 713.0, 17.0};
    dft_milligrams dft{};
    sample_input sample{};

    std::array<double, 4> milligrams{}, percentages{};
    double total = 0.0, flow_rate = 0.0;
    analysis_output output{};

    data() {
        // A repeatable pattern between 0 and 0.088: pixel 10 gives 100 % 89 = 11, so 0.011.
        for (std::uint32_t i = 0; i < pixels; ++i) spectrum[i] = 0.001 * double(i * i % 89);
        gpr_fixtures::model_values base = gpr_fixtures::random_model(
            pixels, 11, 11 + features - 1, 2000, "ardmatern52", {"protein", "moisture", "oil"}, 3);
        base.preprocessing.derivative = 1;
        base.preprocessing.derivative_order = 2;
        base.preprocessing.standardisation = 1;
        cal.total_models.push_back(base);
        for (int m = 0; m < 5; ++m) cal.constituent_models.push_back(base);
        // Taken after the last push_back, because growing the vector would leave this reference
        // dangling.
        gpr_fixtures::model_values &projected = cal.constituent_models[4];
        projected.preprocessing.projection = 1;
        projected.preprocessing.projection_input_count = 200;
        // One loading for each pair of 200 inputs and 256 features, 51200 in all.
        projected.preprocessing.projection_loadings.assign(std::size_t{200} * features, 0.01);
        projected.preprocessing.projection_center.assign(200, 0.1);
        calibration = cal.get();

        // These pointers lead into this same object, so a copy of it would still point at the
        // original's members.
        dft.enabled = &dft_enabled;
        dft.milligrams = dft_values.data();
        sample.constituent_count = &constituent_count;
        sample.flow_factor = &flow_factor;
        sample.gpr_calibration = calibration;
        sample.dft_milligrams = &dft;
        output.milligrams = milligrams.data();
        output.percentages = percentages.data();
        output.total_milligrams = &total;
        output.flow_rate = &flow_rate;
    }
};

data &d() {
    static data instance;
    return instance;
}
// The comma expression calls d() during static initialisation; otherwise the first check would
// build the vectors while counting is on.
[[maybe_unused]] const bool data_ready = (d(), true);

}  // namespace

NOHEAP_CHECK(gpr_kernels) {
    const auto &model = d().cal.constituent_models[0];
    const double *a = model.training_inputs.data();
    // The second vector starts 256 values after the first, so training_inputs must hold at least
    // 512.
    const double *b = a + features;
    // Long enough for every layout: l_1..l_d, alpha, sigma.
    static const std::array<double, features + 2> theta = [] {
        std::array<double, features + 2> t{};
        t.fill(0.75);
        return t;
    }();
    double sum = 0.0;
    for (const gpr_fixtures::named_kernel &k : gpr_fixtures::kernels) {
        sum = sum + k.fn(features, theta.data(), a, b);
    }
    (void)sum;
}

NOHEAP_CHECK(gpr_results) {
    calculate_total_milligrams_gpr(d().calibration, d().spectrum.data(), &d().output);
    calculate_milligram_domain_gpr(d().calibration, d().spectrum.data(), &d().output);
    calculate_percentage_domain_gpr(d().calibration, d().spectrum.data(), &d().output);
    calculate_dft_milligrams_gpr(&d().sample, &d().output);
    calculate_results_gpr(&d().sample, d().spectrum.data(), &d().output);
}

// Spectrum preprocessing, the kernel sum and the explicit bases of a GPR
// prediction (internal operations).
#include <cstdint>
#include <numeric>

#include "fixtures.h"
#include "gpr_fixtures.h"
#include "internal/gpr.h"

using fixtures::NaN;
using fixtures::close_to;
using fixtures::same_bits;
using gpr_fixtures::model_values;

namespace {

// A model of n spectrum values whose features are the window first..last.
model_values window_model(std::uint32_t n, std::uint32_t first, std::uint32_t last) {
    model_values m;
    m.input_count = n;
    // Both ends belong to the window, so 3..7 gives five features.
    m.feature_count = last - first + 1;
    m.preprocessing.window_start = first;
    m.preprocessing.window_end = last;
    return m;
}

// The spectrum as the steps left it, and the features taken from it.
struct preprocessed {
    std::vector<double> spectrum, features;
};

// The spectrum is taken by value because preprocessing works on it in place; the caller's vector
// stays as it was for the next run. The model is taken by reference since the wired record points
// into it.
preprocessed run(model_values &m, std::vector<double> spectrum) {
    const gpr_model record = m.wire();
    std::vector<double> features(
        static_cast<std::size_t>(orvane::gpr_written_feature_count(&record)) + 1, -777.0);
    orvane::preprocess_vendral(&record, spectrum.data(), features.data());
    // One more than the model writes: it must stay untouched.
    EXPECT_EQ(features.back(), -777.0);
    // Drops the guard value, so that tests can compare the features as a whole.
    features.pop_back();
    return {spectrum, features};
}

// Each value is a sum of a few powers of two, exact in binary, so differences between them carry
// no rounding and tests can compare with ==.
const std::vector<double> wavy = {0.5, 1.5, 0.25, 2.0, 3.5, 1.0, 0.75, 4.0, 2.5, 0.125};

}  // namespace

TEST(PreprocessVendral, EveryStepOffCopiesTheWindow) {
    model_values m = window_model(10, 3, 7);
    const preprocessed p = run(m, wavy);
    EXPECT_EQ(p.features, (std::vector<double>{0.25, 2.0, 3.5, 1.0, 0.75}));
    EXPECT_EQ(p.spectrum, wavy);
}

TEST(PreprocessVendral, DerivativeByOrder) {
    // Both copies are differentiated in place over the whole spectrum with step 1 and serve as the
    // expected results.
    std::vector<double> first = wavy, second = wavy;
    const double step = 1.0;
    first_derivative(10, &step, first.data());
    second_derivative(10, &step, second.data());
    struct row {
        std::uint32_t derivative, order;
        const std::vector<double> &expected;
    };
    // Only a derivative switch of exactly 1 together with order 1 or 2 changes the spectrum; a
    // switch of 0 or 2, or an order of 0 or 3, leaves it as it is.
    const row rows[] = {{1, 1, first}, {1, 2, second}, {1, 3, wavy}, {1, 0, wavy},
                        {0, 1, wavy},   {2, 1, wavy}};
    for (const row &r : rows) {
        SCOPED_TRACE("derivative " + std::to_string(r.derivative) + ", order " +
                     std::to_string(r.order));
        // The window covers all ten values, so the features show the ends of the derivative as
        // well.
        model_values m = window_model(10, 1, 10);
        m.preprocessing.derivative = r.derivative;
        m.preprocessing.derivative_order = r.order;
        const preprocessed p = run(m, wavy);
        for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(same_bits(p.features[i], r.expected[i]));
    }
}

TEST(PreprocessVendral, WindowStatisticsChangeEveryValue) {
    // Window 3..7: values 0.25, 2.0, 3.5, 1.0, 0.75 (min 0.25, max 3.5).
    {
        model_values m = window_model(10, 3, 7);
        m.preprocessing.baseline_removal = 1;
        m.preprocessing.min_max_scaling = 1;
        const preprocessed p = run(m, wavy);
        EXPECT_EQ(*std::min_element(p.features.begin(), p.features.end()), 0.0);
        // The largest window value becomes (3.5 - 0.25) / 3.25, which is exactly 1.
        EXPECT_EQ(*std::max_element(p.features.begin(), p.features.end()), 1.0);
        // Outside the window the values leave [0, 1]: 4.0 becomes 3.75 / 3.25.
        EXPECT_TRUE(same_bits(p.spectrum[7], 3.75 / 3.25));
    }
    {
        model_values m = window_model(10, 3, 7);
        m.preprocessing.standardisation = 1;
        const preprocessed p = run(m, wavy);
        double mu, s;
        mean(5, p.features.data(), &mu);
        stdev(5, p.features.data(), &mu, &s);
        // The mean and deviation are recomputed from rounded features, hence a tolerance instead
        // of a comparison of bits.
        EXPECT_NEAR(mu, 0.0, 1e-15);
        EXPECT_NEAR(s, 1.0, 1e-15);
        // (x - 1.5) / s over all ten values, s = sd of the window.
        const double sd = std::sqrt((1.5625 + 0.25 + 4.0 + 0.25 + 0.5625) / 4.0);
        // The window's mean is 7.5 / 5 = 1.5 and its squared deviations sum to 6.625, divided by n
        // - 1 = 4. Value 0 lies outside the window yet is scaled by the same two numbers.
        EXPECT_TRUE(close_to(p.spectrum[0], (0.5 - 1.5) / sd, 1e-15));
    }
    {
        model_values m = window_model(10, 3, 7);
        m.preprocessing.unit_length = 1;
        const preprocessed p = run(m, wavy);
        double norm;
        vec_dot(5, p.features.data(), p.features.data(), &norm);
        EXPECT_NEAR(norm, 1.0, 1e-15);
        const double q = std::sqrt(0.0625 + 4.0 + 12.25 + 1.0 + 0.5625);
        // The window's squares sum to 17.875. The last value, 0.125, lies outside the window and
        // is divided by the same length.
        EXPECT_TRUE(same_bits(p.spectrum[9], 0.125 / q));
    }
}

TEST(PreprocessVendral, StepsRunInTheirFixedOrder) {
    // Baseline removal before standardisation before unit length, whatever
    // the field order: recompute the chain by hand.
    model_values m = window_model(10, 2, 9);
    m.preprocessing.unit_length = 1;
    m.preprocessing.standardisation = 1;
    m.preprocessing.baseline_removal = 1;
    m.preprocessing.derivative = 1;
    m.preprocessing.derivative_order = 1;
    std::vector<double> x = wavy;
    const double step = 1.0;
    // The derivative comes first and covers the whole spectrum, so the window's statistics below
    // are those of the derivative.
    first_derivative(10, &step, x.data());
    double lo, mu, s, squares;
    // Window 2..9 is elements 1 to 8 counted from 0. get_min takes the whole array with the
    // bounds, while mean, stdev and vec_dot take a pointer to element 1 and a count of 8.
    get_min(1, 8, x.data(), &lo);
    // Each step changes all ten values before the next statistic is measured; taking the mean
    // before this subtraction would give another result.
    for (double &v : x) v = v - lo;
    mean(8, x.data() + 1, &mu);
    stdev(8, x.data() + 1, &mu, &s);
    for (double &v : x) v = (v - mu) / s;
    vec_dot(8, x.data() + 1, x.data() + 1, &squares);
    // The results are compared bit for bit, so this must round as the library does: multiplying by
    // a reciprocal instead could change the last bit.
    for (double &v : x) v = v / std::sqrt(squares);
    const preprocessed p = run(m, wavy);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(same_bits(p.spectrum[i], x[i])) << i;
    for (std::size_t j = 0; j < 8; ++j) EXPECT_TRUE(same_bits(p.features[j], x[j + 1])) << j;
}

TEST(PreprocessVendral, ProjectionOntoLoadings) {
    // Window from value 2, three values projected onto two features.
    model_values m = window_model(10, 2, 9);
    // With projection on, the feature count is the number of projected values, no longer the
    // window's length of eight.
    m.feature_count = 2;
    m.preprocessing.projection = 1;
    m.preprocessing.projection_input_count = 3;
    // One row for each window value, one column for each feature. The window starts 1.5, 0.25,
    // 2.0; less the centre and weighted by the first column it gives 1 * 1 + 0 * -2 + 2.75 * 0.5 =
    // 2.375.
    m.preprocessing.projection_loadings = {1.0, 0.5,    // window value 0
                                           -2.0, 0.25,  // window value 1
                                           0.5, 4.0};   // window value 2
    m.preprocessing.projection_center = {0.5, 0.25, -0.75};
    const preprocessed p = run(m, wavy);
    // Centred window: 1.0, 0.0, 2.75.
    EXPECT_EQ(p.features, (std::vector<double>{1.0 + 0.0 + 1.375, 0.5 + 0.0 + 11.0}));

    // Without inputs both sums are empty, and the features must still be written as 0, not left at
    // the -777 that run() fills in.
    m.preprocessing.projection_input_count = 0;
    EXPECT_EQ(run(m, wavy).features, (std::vector<double>{0.0, 0.0}));
}

// ---- prediction --------------------------------------------------------------

TEST(PredictGpr, KernelSumIsTheDotProductOfWeightsAndKernelValues) {
    for (const gpr_fixtures::named_kernel &k : gpr_fixtures::kernels) {
        SCOPED_TRACE(k.name);
        // 37 rows: four blocks of eight and five single rows.
        model_values m = gpr_fixtures::random_model(12, 2, 8, 37, k.name, {"protein", "oil"}, 7);
        // A length scale of its own for each feature, so that a feature
        // divided by the wrong scale changes the sum.
        if (k.ard) {
            // The scales run from 0.4 to 2.5. The loop stops after the seven features because
            // sigma, and alpha before it for the rational quadratic kernel, follow in the same
            // array.
            for (auto &target : m.targets) {
                for (std::size_t j = 0; j < 7; ++j) {
                    target.kernel_parameters[j] = 0.4 + 0.35 * static_cast<double>(j);
                }
            }
        }
        // Wired only after the parameters are changed, as wire() must follow every change to the
        // model.
        const gpr_model record = m.wire();
        std::vector<double> f(7);
        std::uint64_t state = 99;
        for (double &v : f) v = gpr_fixtures::pseudo_random(state);
        for (std::int32_t t = 0; t < 2; ++t) {
            const auto &target = m.targets[t];
            std::vector<double> values(37);
            for (std::size_t i = 0; i < 37; ++i) {
                // Training rows lie one after another, seven values each. The kernel function is
                // called for one row at a time, as a reference for the sum over blocks.
                values[i] = k.fn(7, target.kernel_parameters.data(),
                                 m.training_inputs.data() + i * 7, f.data());
            }
            double expected;
            vec_dot(37, target.alpha.data(), values.data(), &expected);
            // Starting from NaN makes the comparison fail if the prediction writes no result.
            double result = NaN;
            orvane::predict_gpr(&record, &t, f.data(), &result);
            EXPECT_TRUE(same_bits(result, expected));
        }
    }
}

TEST(PredictGpr, ExplicitBases) {
    struct row {
        const char *name;
        const char *basis;
        std::vector<double> f, beta;
        double expected;
    };
    // The weights are laid out as the constant, then the d linear terms, then the d squares. For d
    // = 2 and features 2 and 3 that is 1 + 2 + 3 + 4 + 9 = 19.
    const row rows[] = {
        {"none adds nothing", "none", {2, 3}, {1, 10, 100}, 0.0},
        {"constant adds beta[0]", "constant", {2, 3}, {1.25, 10, 100}, 1.25},
        {"linear: 1 + 20 + 300", "linear", {2, 3}, {1, 10, 100}, 321.0},
        {"purequadratic: 1 + 3 + 9", "purequadratic", {3}, {1, 1, 1}, 13.0},
        {"purequadratic, d = 2", "purequadratic", {2, 3}, {1, 1, 1, 1, 1}, 19.0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // The training count stays 0, so the kernel sum adds nothing and the result is the basis
        // alone.
        model_values m;
        m.feature_count = static_cast<std::uint32_t>(r.f.size());
        m.basis_function = r.basis;
        m.basis_count = static_cast<std::uint32_t>(r.beta.size());
        m.targets.push_back({"protein", {}, r.beta, {1.0, 1.0}});
        const gpr_model record = m.wire();
        const std::int32_t target = 0;
        double result = NaN;
        orvane::predict_gpr(&record, &target, r.f.data(), &result);
        EXPECT_TRUE(same_bits(result, r.expected));
    }
}

TEST(PredictGpr, KernelSumPlusBasis) {
    model_values m = gpr_fixtures::random_model(6, 1, 2, 4, "matern52", {"protein"}, 1);
    m.basis_function = "linear";
    m.basis_count = 3;
    m.targets[0].beta = {1, 10, 100};
    const gpr_model record = m.wire();
    const double f[] = {2, 3};
    // The expected kernel part comes from the internal sum directly, with the kernel given by its
    // enum value, whereas predict_gpr has to find it from the model's name. The temporary vector
    // lives until the call returns.
    const double kernel_sum =
        orvane::gpr_kernel_sum(orvane::gpr_kernel::matern52, 2, m.targets[0].kernel_parameters.data(),
                               m.training_inputs.data(), 4, f, m.targets[0].alpha.data(),
                               std::vector<double>(2).data());
    const std::int32_t target = 0;
    double result;
    orvane::predict_gpr(&record, &target, f, &result);
    // The basis gives 1 + 20 + 300 = 321. Grouping matters for equal bits: adding the three terms
    // to the kernel sum one at a time could round differently.
    EXPECT_TRUE(same_bits(result, kernel_sum + 321.0));
}

TEST(GprKernelNames, MatchWholeAndInTableOrder) {
    for (int i = 0; i < 10; ++i) {
        // The cast ties the enum's values 0 to 9 to the order of the fixture's table, so
        // reordering either one fails here.
        EXPECT_EQ(orvane::gpr_kernel_named(gpr_fixtures::kernels[i].name),
                  static_cast<orvane::gpr_kernel>(i));
    }
    // Other capitals, a prefix of a name or a trailing blank must give unknown, not the nearest
    // kernel.
    for (const char *name : {"Matern32", "MATERN52", "matern", "matern32 ", "ard", ""}) {
        EXPECT_EQ(orvane::gpr_kernel_named(name), orvane::gpr_kernel::unknown) << name;
    }
}

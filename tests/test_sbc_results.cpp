// Linear-model results: milligrams, percentages and calculate_results_sbc.
#include "fixtures.h"

using fixtures::close_to;
using fixtures::measurement_record;
using fixtures::NaN;
using fixtures::output_record;
using fixtures::same_bits;
using values = std::vector<double>;

namespace {

// The spectrum every milligram test multiplies with: three pixels of 1.
const double ones[3] = {1.0, 1.0, 1.0};

// Coefficients whose dot product with `ones` is `mg` and whose absolute
// values sum to well over 10, so that the fixed oil share never applies.
values regression(double mg) { return {mg + 20.0, -20.0, 0.0}; }

// A model on three pixels with the given names; constituent i predicts
// raw[i] milligrams from `ones`.
std::unique_ptr<measurement_record> model(const std::vector<std::string> &names,
                                          const values &raw) {
    // The record has three pixels to match `ones`, and as many constituents as there are names. An
    // empty list gives a record of none, and the loop below then does nothing.
    auto rec = std::make_unique<measurement_record>(3, 0, 0,
                                                    static_cast<std::uint32_t>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        rec->constituents[i].name = names[i];
        // For raw[i] = 10 the coefficients are {30, -20, 0}: their dot product with `ones` is 10
        // and their absolute values sum to 50. A test that wants the oil share must therefore
        // overwrite the oil coefficients in its setup.
        rec->constituents[i].coefficients = regression(raw[i]);
    }
    return rec;
}

// The order matters beyond the names: literal_percentages below takes moisture as index 1 and
// carbohydrate as index 2, and the tables list their values in this order.
const std::vector<std::string> standard_names = {"protein", "moisture", "carbohydrate", "oil"};

// Any NaN will do where NaN is expected; otherwise equal within rounding.
::testing::AssertionResult matches(double actual, double expected) {
    // NaN compares unequal to everything, itself included, so an expected NaN needs its own
    // branch. The actual value is streamed in so that a failure shows what came instead.
    if (std::isnan(expected)) return ::testing::AssertionResult(std::isnan(actual)) << actual;
    return close_to(actual, expected, 1e-14);
}

}  // namespace

// ---------------------------------------------------------------------------
// Milligrams

TEST(MilligramsSbc, PredictionsOilRulesAndSuppliedValuesTable) {
    // One case: `model` builds a record from names and raw, setup then changes it, and expected
    // lists the milligrams in the order of the case's own names, not in the standard order.
    struct row {
        const char *name;
        std::vector<std::string> names;
        values raw;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each of them works only on the record it is handed.
        void (*setup)(measurement_record &);
        values expected;
    };
    using M = measurement_record &;
    // The share s / (100 - s) for s = 2, which the coefficients {1.5, -0.5, 0} give as 1.5 + 0.5.
    // With protein 10 and carbohydrate 20 the oil becomes 2 / 98 x 30, about 0.612 mg, while the
    // plain dot product would be 1.
    const double share_of_2 = 2.0 / 98.0;
    const row rows[] = {
        {"dot products", standard_names, {10, 5, 20, 5}, [](M) {}, {10, 5, 20, 5}},
        {"slope, then intercept", standard_names, {10, 5, 20, 5},
         [](M r) { r.constituents[0].milligram_slope = 2, r.constituents[0].milligram_intercept = 1; },
         {21, 5, 20, 5}},
        {"a NaN slope is no factor", standard_names, {10, 5, 20, 5},
         [](M r) { r.constituents[1].milligram_intercept = 3; }, {10, 8, 20, 5}},
        {"a NaN intercept adds nothing", standard_names, {10, 5, 20, 5},
         [](M r) { r.constituents[2].milligram_slope = 0.5; }, {10, 5, 10, 5}},
        {"an oil vector of zeros is a share of 0", standard_names, {10, 5, 20, 5},
         [](M r) { r.constituents[3].coefficients = {0, 0, 0}; }, {10, 5, 20, 0}},
        {"oil coefficients summing to 2 are a share of 2 %", standard_names, {10, 5, 20, 5},
         [](M r) { r.constituents[3].coefficients = {1.5, -0.5, 0}; },
         {10, 5, 20, share_of_2 * 30}},
        {"the share follows the scaled protein and carbohydrate", standard_names, {10, 5, 20, 5},
         [](M r) {
             // Protein becomes 10 x 3 = 30 before the share is taken, so the oil is the share of
             // 30 + 20 = 50. Taking the share of the unscaled protein would give the share of 30
             // instead.
             r.constituents[0].milligram_slope = 3;
             r.constituents[3].coefficients = {1.5, -0.5, 0};
         },
         {30, 5, 20, share_of_2 * 50}},
        {"oil coefficients summing to exactly 10 are a regression", standard_names,
         {10, 5, 20, 5}, [](M r) { r.constituents[3].coefficients = {5, -5, 0}; },
         {10, 5, 20, 0}},
        {"host milligrams replace the computed ones", standard_names, {10, 5, 20, 5},
         [](M r) { r.dft_enabled = 1, r.dft_values = {1, 2, 3, 4}; }, {1, 2, 3, 4}},
        {"host milligrams go through the oil rule", standard_names, {10, 5, 20, 5},
         [](M r) {
             // The share is taken of the supplied protein 1 and carbohydrate 3, which makes 4. The
             // supplied oil value, also 4, is replaced by about 0.082.
             r.dft_enabled = 1, r.dft_values = {1, 2, 3, 4};
             r.constituents[3].coefficients = {1.5, -0.5, 0};
         },
         {1, 2, 3, share_of_2 * 4}},
        {"host milligrams are ignored unless enabled is 1", standard_names, {10, 5, 20, 5},
         [](M r) { r.dft_enabled = 2, r.dft_values = {1, 2, 3, 4}; }, {10, 5, 20, 5}},
        {"a NaN oil sum keeps the supplied oil value", standard_names, {10, 5, 20, 5},
         [](M r) {
             // The supplied 4 has to survive here: a NaN sum of coefficients does not count as a
             // sum below 10, so no share is worked out.
             r.dft_enabled = 1, r.dft_values = {1, 2, 3, 4};
             r.constituents[3].coefficients = {NaN, 0, 0};
         },
         {1, 2, 3, 4}},
        {"names found in any order", {"oil", "carbohydrate", "moisture", "protein"},
         {5, 20, 5, 10}, [](M r) { r.constituents[0].coefficients = {1.5, -0.5, 0}; },
         {share_of_2 * 30, 20, 5, 10}},
        {"host milligrams in the model's order", {"oil", "carbohydrate", "moisture", "protein"},
         {5, 20, 5, 10},
         [](M r) {
             // The supplied values follow the model's own order: 4 is oil, 3 carbohydrate, 2
             // moisture and 1 protein. The oil share is then taken of 1 + 3.
             r.dft_enabled = 1, r.dft_values = {4, 3, 2, 1};
             r.constituents[0].coefficients = {1.5, -0.5, 0};
         },
         {share_of_2 * 4, 3, 2, 1}},
        {"the last of two equal names counts",
         {"protein", "moisture", "protein", "oil", "carbohydrate"}, {10, 5, 7, 5, 20},
         [](M r) { r.constituents[3].coefficients = {1.5, -0.5, 0}; },
         {10, 5, 7, share_of_2 * 27, 20}},
        {"missing names take positions 0, 2 and 3", {"a", "b", "c", "d", "oil?"},
         {10, 5, 20, 5, 1}, [](M r) { r.constituents[3].coefficients = {1.5, -0.5, 0}; },
         {10, 5, 20, share_of_2 * 30, 1}},
        {"no oil position in a model of three", {"protein", "moisture", "carbohydrate"},
         {10, 5, 20}, [](M) {}, {10, 5, 20}},
        {"no carbohydrate position in a model of two", {"protein", "oil"}, {10, 5},
         [](M r) { r.constituents[1].coefficients = {1.5, -0.5, 0}; }, {10, 1}},
        {"a model of one", {"protein"}, {10}, [](M) {}, {10}},
        {"a model of none", {}, {}, [](M) {}, {}},
    };
    for (const row &r : rows) {
        auto rec = model(r.names, r.raw);
        // The supplied values get one entry per constituent before setup runs, so that a setup
        // which assigns its own list has the last word.
        rec->dft_values.resize(r.names.size());
        r.setup(*rec);
        const auto c = static_cast<std::uint32_t>(r.names.size());
        output_record out(3, c);
        // The spectrum is all ones, so each computed value before slope, intercept and oil rule is
        // just the sum of that constituent's coefficients.
        calculate_milligrams_sbc(rec->get(), ones, out.get());
        double total = 0.0;
        for (std::uint32_t i = 0; i < c; ++i) {
            EXPECT_TRUE(matches(out.milligrams[i], r.expected[i])) << r.name << ", constituent " << i;
            // The total is built up from 0 in constituent order out of the final milligrams, after
            // the oil rule. The bit comparison below relies on that order, and for a model of none
            // it expects exactly 0.
            total = total + out.milligrams[i];
        }
        EXPECT_TRUE(same_bits(out.total_milligrams, total)) << r.name;
        // The output record starts with -1 in its flow rate and percentages, so a -1 that is still
        // there shows that the call left the field alone.
        EXPECT_EQ(out.flow_rate, -1.0) << r.name << ": the flow rate is not written here";
        EXPECT_EQ(out.percentages, values(c, -1.0)) << r.name;
    }
}

TEST(MilligramsSbc, DotProductSumsPixelsInOrder) {
    const std::uint32_t n = 300;
    measurement_record rec(n, 0, 0, 1);
    values spectrum(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        // The large coefficients and the uneven spectrum make the rounding of the sum depend on
        // the order of its terms. With round numbers any order could give the same bits and the
        // test would prove nothing.
        rec.constituents[0].coefficients[p] = 1e3 * fixtures::noise(7, p);
        spectrum[p] = 0.5 + fixtures::noise(8, p);
    }
    rec.constituents[0].milligram_slope = 1.1;
    rec.constituents[0].milligram_intercept = 0.3;
    output_record out(n, 1);
    calculate_milligrams_sbc(rec.get(), spectrum.data(), out.get());
    // The same products are added forwards and backwards. Only the forward sum is compared with
    // the result; the backward one checks the test data.
    double sum = 0.0, reversed = 0.0;
    for (std::uint32_t p = 0; p < n; ++p) {
        sum = sum + rec.constituents[0].coefficients[p] * spectrum[p];
        reversed = reversed + rec.constituents[0].coefficients[n - 1 - p] * spectrum[n - 1 - p];
    }
    // The slope multiplies the finished sum and the intercept is added last. Scaling each product,
    // or adding the intercept first, could round differently and fail the bit comparison.
    EXPECT_TRUE(same_bits(out.milligrams[0], sum * 1.1 + 0.3));
    EXPECT_NE(sum, reversed) << "the data should tell the summing orders apart";
}

// The fixed oil share s / (100 - s) x (protein + carbohydrate), grouped as
// written, with s the absolute coefficients summed in pixel order.
TEST(MilligramsSbc, OilShareBitsAsWritten) {
    const std::uint32_t n = 50;
    // Counts the samples in which the other grouping of the formula gives different bits. One
    // sample alone may round alike both ways, hence the 40 samples.
    int told_apart = 0;
    for (std::uint64_t sample = 0; sample < 40; ++sample) {
        measurement_record rec(n, 0, 0);
        values spectrum(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            // The index sample * n + p differs for every pair of sample and pixel, so no two
            // samples share their inputs.
            spectrum[p] = 0.2 + 0.1 * fixtures::noise(40, sample * n + p);
            rec.constituents[0].coefficients[p] = 4.0 * (1.0 + fixtures::noise(41, sample * n + p));
            rec.constituents[2].coefficients[p] = 20.0 * (1.0 + fixtures::noise(42, sample * n + p));
            rec.constituents[3].coefficients[p] = 0.18 * fixtures::noise(43, sample * n + p);
        }
        output_record out(n, 4);
        calculate_milligrams_sbc(rec.get(), spectrum.data(), out.get());
        double s = 0.0;
        for (std::uint32_t p = 0; p < n; ++p) s = s + std::fabs(rec.constituents[3].coefficients[p]);
        // The share applies only while s is below 10. At 10 or more the oil would keep its dot
        // product and the formula below would not describe it, so the test stops here.
        ASSERT_GT(10.0, s);
        // The sum uses the milligrams as written to the output, since the share is taken of the
        // final protein and carbohydrate.
        const double sum = out.milligrams[0] + out.milligrams[2];
        const double expected = s / (100.0 - s) * sum;
        EXPECT_TRUE(same_bits(out.milligrams[3], expected)) << sample;
        // Multiplying before dividing is equal on paper but rounds at other points. It is compared
        // with the expected value, not with the output, because it only judges the data.
        if (s * sum / (100.0 - s) != expected) ++told_apart;
    }
    EXPECT_GT(told_apart, 0) << "the data should tell the groupings apart";
}

// ---------------------------------------------------------------------------
// Percentages

TEST(Percentages, StepsOfTheLinearModelTable) {
    struct row {
        const char *name;
        std::vector<std::string> names;
        values milligrams;
        // The total is given separately and need not be the sum of the milligrams. This lets a
        // case set NaN, or sit just under or exactly on the 20 mg limit.
        double total;
        void (*setup)(measurement_record &);
        // The milligrams are an output as well: they are worked out again from the wet percentages
        // and the total, so a corrected percentage also changes its milligrams.
        values percentages, milligrams_after;
    };
    using M = measurement_record &;
    // Protein with percentage slope 1.1, intercept 0.5, bias slope 0.9 and
    // bias intercept -0.3, in that order, then on the wet basis.
    const double corrected = ((200.0 / 7.0 * 1.1 + 0.5) * 0.9 - 0.3) * 0.875;
    // The first case by steps: moisture is 5 / 40 = 12.5 %, protein is 10 / 35 = 28.57 % of the
    // dry matter and 28.57 x 0.875 = 25 % wet, oil likewise 12.5 %, and carbohydrate is the
    // remainder, 100 - 25 - 12.5 - 12.5 = 50 %.
    const row rows[] = {
        {"the worked example", standard_names, {10, 5, 20, 5}, 40, [](M) {},
         {25, 12.5, 50, 12.5}, {10, 5, 20, 5}},
        {"protein on the dry basis", standard_names, {10, 5, 20, 5}, 40,
         [](M r) { r.constituents[0].moisture_basis = "dry"; }, {200.0 / 7.0, 12.5, 50, 12.5},
         {10, 5, 20, 5}},
        {"protein on a fixed basis of 14 %", standard_names, {10, 5, 20, 5}, 40,
         [](M r) {
             // The wet 25 % is restated for 14 % moisture: 86 x 25 / 87.5 = 24.571. The milligrams
             // stay at 10 because they come from the wet percentage, before the change of basis.
             r.constituents[0].moisture_basis = "fixed";
             r.constituents[0].fixed_moisture = 14;
         },
         {86.0 * 25.0 / 87.5, 12.5, 50, 12.5}, {10, 5, 20, 5}},
        {"moisture itself on the dry basis", standard_names, {10, 5, 20, 5}, 40,
         [](M r) { r.constituents[1].moisture_basis = "dry"; }, {25, 100.0 * 12.5 / 87.5, 50, 12.5},
         {10, 5, 20, 5}},
        {"a basis text is compared whole", standard_names, {10, 5, 20, 5}, 40,
         [](M r) { r.constituents[0].moisture_basis = "wet "; }, {200.0 / 7.0, 12.5, 50, 12.5},
         {10, 5, 20, 5}},
        {"corrections in order; carbohydrate by difference", standard_names, {10, 5, 20, 5}, 40,
         [](M r) {
             fixtures::sbc_constituent_values &p = r.constituents[0];
             // Carbohydrate takes up what the corrections change: 100 - 12.5 - 12.5 - 24.881
             // leaves 50.119 in place of 50. The milligrams are these percentages of 40 mg, hence
             // the factor 0.4.
             p.percentage_slope = 1.1, p.percentage_intercept = 0.5;
             p.bias_slope = 0.9, p.bias_intercept = -0.3;
         },
         {corrected, 12.5, 75 - corrected, 12.5},
         {corrected * 0.4, 5, (75 - corrected) * 0.4, 5}},
        {"corrections of the carbohydrate are overwritten", standard_names, {10, 5, 20, 5}, 40,
         [](M r) { r.constituents[2].percentage_intercept = 10; }, {25, 12.5, 50, 12.5},
         {10, 5, 20, 5}},
        {"a corrected moisture changes the wet basis", standard_names, {10, 5, 20, 5}, 40,
         [](M r) { r.constituents[1].bias_intercept = 7.5; },
         {200.0 / 7.0 * 0.8, 20, 400.0 / 7.0 * 0.8, 100.0 / 7.0 * 0.8},
         {200.0 / 7.0 * 0.32, 8, 400.0 / 7.0 * 0.32, 100.0 / 7.0 * 0.32}},
        {"names in another order", {"oil", "carbohydrate", "moisture", "protein"},
         {5, 20, 5, 10}, 40, [](M) {}, {12.5, 50, 12.5, 25}, {5, 20, 5, 10}},
        {"without names moisture and carbohydrate are both position 0", {"a", "b", "c", "d"},
         {10, 5, 20, 5}, 40, [](M) {}, {25, 12.5, 50, 12.5}, {10, 5, 20, 5}},
        {"below 20 mg all percentages are 0", standard_names, {10, 5, 4.9, 0}, 19.9, [](M) {},
         {0, 0, 0, 0}, {10, 5, 4.9, 0}},
        {"exactly 20 mg is shared out", standard_names, {5, 2.5, 10, 2.5}, 20, [](M) {},
         {25, 12.5, 50, 12.5}, {5, 2.5, 10, 2.5}},
        {"a NaN total is shared out", standard_names, {10, 5, 20, 5}, NaN, [](M) {},
         {NaN, NaN, NaN, NaN}, {NaN, NaN, NaN, NaN}},
        {"all moisture leaves no dry matter", standard_names, {0, 40, 0, 0}, 40, [](M) {},
         {NaN, 100, NaN, NaN}, {NaN, 40, NaN, NaN}},
        {"a model of none", {}, {}, 40, [](M) {}, {}, {}},
    };
    for (const row &r : rows) {
        // The predictions are all 0 because they play no part here: the milligrams and the total
        // go straight into the output record below.
        auto rec = model(r.names, values(r.names.size(), 0.0));
        r.setup(*rec);
        const auto c = static_cast<std::uint32_t>(r.names.size());
        output_record out(3, c);
        // Milligrams and total must both be in place before the call, which reads them and then
        // overwrites the milligrams.
        out.milligrams = r.milligrams;
        out.total_milligrams = r.total;
        calculate_percentages(rec->get(), out.get());
        for (std::uint32_t i = 0; i < c; ++i) {
            EXPECT_TRUE(matches(out.percentages[i], r.percentages[i]))
                << r.name << ", percentage " << i;
            EXPECT_TRUE(matches(out.milligrams[i], r.milligrams_after[i]))
                << r.name << ", milligrams " << i;
        }
        // The total keeps the value it was given even where the milligrams change, as when
        // moisture goes from 5 to 8 mg. A bit comparison also works for the case with a NaN total.
        EXPECT_TRUE(same_bits(out.total_milligrams, r.total)) << r.name;
        EXPECT_EQ(out.flow_rate, -1.0) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Milligrams, flow rate and percentages together

TEST(ResultsSbc, MilligramsThenFlowRateThenPercentages) {
    struct row {
        const char *name;
        values raw;
        bool has_factor;
        // The expected flow rate is half the total milligrams: 40 gives 20 and 11 gives 5.5.
        // Without a flow factor it is NaN.
        double flow_rate;
        values percentages;
    };
    const row rows[] = {
        {"the worked example", {10, 5, 20, 5}, true, 20, {25, 12.5, 50, 12.5}},
        {"no flow factor", {10, 5, 20, 5}, false, NaN, {25, 12.5, 50, 12.5}},
        {"too little sample still has a flow rate", {5, 2, 3, 1}, true, 5.5, {0, 0, 0, 0}},
    };
    for (const row &r : rows) {
        auto rec = model(standard_names, r.raw);
        rec->has_flow_factor = r.has_factor;
        output_record out(3, 4);
        // This one call has to carry the total from the milligrams into both later steps. In the
        // last case 11 mg is under the 20 mg limit, so the percentages are 0, yet the flow rate is
        // still 5.5.
        calculate_results_sbc(rec->get(), ones, out.get());
        EXPECT_TRUE(matches(out.flow_rate, r.flow_rate)) << r.name;
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(matches(out.percentages[i], r.percentages[i])) << r.name << ", " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Bits of the linear-model formulas

namespace {

// NaN marks a slope that is not set. The value is then returned untouched instead of being turned
// into NaN by the product.
double unless_nan_times(double value, double factor) {
    return std::isnan(factor) ? value : value * factor;
}
// The same rule for an intercept. Leaving the addition out is not quite the same as adding 0,
// which would turn -0 into +0 and change the bits.
double unless_nan_plus(double value, double term) {
    return std::isnan(term) ? value : value + term;
}

// Groupings of the percentage formulas: as written (left to right), or one
// of three regroupings that agree mathematically.
enum grouping { as_written, wet_regrouped, milligrams_regrouped, basis_regrouped };

// The nine steps of the percentages for standard_names, each formula in the
// grouping g.
void literal_percentages(const measurement_record &r, grouping g, double total,
                         values &milligrams, values &percentages) {
    const std::size_t c = r.constituents.size();
    const std::size_t m = 1, k = 2;  // moisture, carbohydrate
    // Moisture is a share of the whole total, the others of the total less moisture. The
    // milligrams are only read here; they must not change before every share has been taken.
    for (std::size_t i = 0; i < c; ++i) {
        percentages[i] = i == m ? milligrams[i] / total * 100.0
                                : milligrams[i] / (total - milligrams[m]) * 100.0;
    }
    for (std::size_t i = 0; i < c; ++i) {
        const fixtures::sbc_constituent_values &v = r.constituents[i];
        double p = percentages[i];
        p = unless_nan_times(p, v.percentage_slope);
        p = unless_nan_plus(p, v.percentage_intercept);
        p = unless_nan_times(p, v.bias_slope);
        percentages[i] = unless_nan_plus(p, v.bias_intercept);
    }
    // Moisture is read after its own corrections, so they affect every wet value: a bias intercept
    // of 7.5 lifts 12.5 to 20 and lowers the factor for the others from 0.875 to 0.8.
    const double u = percentages[m];
    values wet(c);
    for (std::size_t i = 0; i < c; ++i) {
        wet[i] = i == m                ? u
                 : g == wet_regrouped ? (100.0 - u) * percentages[i] / 100.0
                                      : (100.0 - u) / 100.0 * percentages[i];
    }
    // Carbohydrate starts at 100 and loses the other wet values one by one in index order. This
    // discards its own corrected value, and the order of the subtractions fixes the rounding.
    wet[k] = 100.0;
    for (std::size_t i = 0; i < c; ++i) {
        if (i != k) wet[k] = wet[k] - wet[i];
    }
    // This overwrites the caller's milligrams, so it must follow the first step, which still needs
    // the old ones. The wet values are complete by now, carbohydrate included.
    for (std::size_t i = 0; i < c; ++i) {
        milligrams[i] = g == milligrams_regrouped ? wet[i] * total / 100.0 : wet[i] / 100.0 * total;
    }
    const double reported = wet[m];
    for (std::size_t i = 0; i < c; ++i) {
        const fixtures::sbc_constituent_values &v = r.constituents[i];
        // Any basis other than exactly "wet" uses this value. At 0 it gives the dry basis: 100 x
        // 25 / 87.5 = 28.57.
        const double f = v.fixed_moisture;
        percentages[i] = v.moisture_basis == "wet"  ? wet[i]
                         : g == basis_regrouped ? (100.0 - f) * (wet[i] / (100.0 - reported))
                                                : (100.0 - f) * wet[i] / (100.0 - reported);
    }
}

}  // namespace

// Realistic milligrams, corrections on some constituents and three bases:
// every percentage and milligram value has the bits of the formulas as
// written. Each regrouping must change some bit over these cases, or the
// cases could not tell it apart.
TEST(Percentages, BitsOfTheFormulasAsWritten) {
    // Indexed by the grouping itself, from 1 to 3. Entry 0 belongs to as_written and stays 0.
    int told_apart[4] = {0, 0, 0, 0};
    for (std::uint64_t sample = 0; sample < 40; ++sample) {
        auto rec = model(standard_names, values(4, 0.0));
        // Only some corrections are set on each constituent. The rest stay NaN, so the bits also
        // depend on unset corrections being left out.
        rec->constituents[0].percentage_slope = 1.0 + 0.05 * fixtures::noise(30, sample);
        rec->constituents[0].bias_intercept = 0.3 * fixtures::noise(31, sample);
        rec->constituents[1].bias_slope = 1.0 + 0.02 * fixtures::noise(32, sample);
        rec->constituents[3].percentage_intercept = 0.1 * fixtures::noise(33, sample);
        rec->constituents[1].moisture_basis = "fixed";
        rec->constituents[1].fixed_moisture = 14.0;
        rec->constituents[2].moisture_basis = "dry";
        // A text that is neither "wet" nor "dry" goes through the fixed moisture, here a value
        // that changes with the sample.
        rec->constituents[3].moisture_basis = "as is";
        rec->constituents[3].fixed_moisture = 12.5 + fixtures::noise(34, sample);
        const values milligrams = {40.0 + 5.0 * fixtures::noise(35, sample),
                                   45.0 + 9.0 * fixtures::noise(36, sample),
                                   200.0 + 20.0 * fixtures::noise(37, sample),
                                   15.0 + 2.0 * fixtures::noise(38, sample)};
        // The brackets spell out the left-to-right order in which calculate_milligrams_sbc adds up
        // its total.
        const double total = ((milligrams[0] + milligrams[1]) + milligrams[2]) + milligrams[3];

        output_record out(3, 4);
        out.milligrams = milligrams;
        out.total_milligrams = total;
        calculate_percentages(rec->get(), out.get());
        // literal_percentages overwrites the milligrams it is given, so it works on a copy and the
        // originals stay available for the regroupings.
        values expected_milligrams = milligrams, expected(4);
        literal_percentages(*rec, as_written, total, expected_milligrams, expected);
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(same_bits(out.percentages[i], expected[i])) << sample << ", " << i;
            EXPECT_TRUE(same_bits(out.milligrams[i], expected_milligrams[i])) << sample << ", " << i;
        }
        for (const grouping g : {wet_regrouped, milligrams_regrouped, basis_regrouped}) {
            values other_milligrams = milligrams, other(4);
            literal_percentages(*rec, g, total, other_milligrams, other);
            // A difference in any one of the eight values is enough. The regrouped results are
            // held against the expected ones, not the output, so this measures only whether the
            // data can tell the formulas apart.
            if (other != expected || other_milligrams != expected_milligrams) ++told_apart[g];
        }
    }
    for (const grouping g : {wet_regrouped, milligrams_regrouped, basis_regrouped}) {
        EXPECT_GT(told_apart[g], 0) << "regrouping " << g;
    }
}

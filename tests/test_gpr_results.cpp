// GPR results: total milligrams, the milligram and percentage domains with
// their GESD screening, host-supplied milligrams, and the dispatch of
// calculate_results_gpr.
//
// Most calibrations here are made of constant models (no training vectors,
// basis "constant"), whose raw predictions are exactly the values given.
#include <cstdint>

#include "fixtures.h"
#include "gpr_fixtures.h"

using fixtures::NaN;
using fixtures::close_to;
using fixtures::measurement_record;
using fixtures::output_record;
using fixtures::same_bits;
using gpr_fixtures::calibration_record;
using gpr_fixtures::constant_model;
using gpr_fixtures::model_values;

namespace {

// This is both the length of spectrum and the value count given to each constant_model and
// gpr_sample, so a change here means resizing spectrum as well.
constexpr std::uint32_t n = 6;  // spectrum values
const std::vector<double> spectrum = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};

// Percentages and milligrams of one run, protein .. oil.
struct results {
    // Index 0 is protein, 1 moisture, 2 carbohydrate and 3 oil. The tests index constituents,
    // biases and expected arrays by the same order.
    std::array<double, 4> percentages, milligrams;
};

// Runs one domain function directly, without calculate_results_gpr, so the caller has to supply
// the total that the function scales by. Any domain text other than "percentage" ends up in the
// milligram function here, which is why the unknown-domain test goes through the dispatch instead.
results constituents_of(calibration_record &cal, double total) {
    output_record out(0, 4);
    out.total_milligrams = total;
    if (cal.domain == "percentage") {
        calculate_percentage_domain_gpr(cal.get(), spectrum.data(), out.get());
    } else {
        calculate_milligram_domain_gpr(cal.get(), spectrum.data(), out.get());
    }
    // A bit comparison also holds when the total is NaN, where an ordinary equality check would
    // fail.
    EXPECT_TRUE(same_bits(out.total_milligrams, total)) << "the total is only read";
    results r;
    std::copy(out.percentages.begin(), out.percentages.end(), r.percentages.begin());
    std::copy(out.milligrams.begin(), out.milligrams.end(), r.milligrams.begin());
    return r;
}

void expect_close(const std::array<double, 4> &actual, const std::array<double, 4> &expected,
                  double tolerance = 1e-14) {
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(close_to(actual[c], expected[c], tolerance)) << c;
}

void set_basis(calibration_record &cal, const std::string &basis, double fixed = 0.0) {
    // Moisture, index 1, is left out because its percentage stays relative to the whole sample on
    // every basis. The fixed moisture only matters when the basis is "fixed".
    for (int c : {0, 2, 3}) {
        cal.constituents[c].moisture_basis = basis;
        cal.constituents[c].fixed_moisture = fixed;
    }
}

}  // namespace

// ---- total milligrams --------------------------------------------------------

TEST(GprTotalMilligrams, MeanOfTheScaledFirstTargets) {
    calibration_record cal;
    // The second target would shift the mean if it were read. The two models name their first
    // target differently, so the position decides here and not the name: 400 * 2 + 100 = 900 and
    // 500 * 2 + 100 = 1100.
    cal.total_models.push_back(constant_model(n, {{"total", 400.0}, {"protein", -5.0}}));
    cal.total_models.push_back(constant_model(n, {{"mass", 500.0}}));
    for (auto &m : cal.total_models) {
        m.targets[0].milligram_slope = 2.0;
        m.targets[0].milligram_intercept = 100.0;
        // NaN spreads through arithmetic, so a total that used the percentage scaling by mistake
        // could not come out as 1000.
        m.targets[0].percentage_slope = NaN;  // not read
    }
    output_record out(0, 4);
    calculate_total_milligrams_gpr(cal.get(), spectrum.data(), out.get());
    EXPECT_TRUE(same_bits(out.total_milligrams, 1000.0));  // (900 + 1100) / 2
}

TEST(GprTotalMilligrams, NoModelsIsNaNAndReadsNoModel) {
    calibration_record cal;  // total_models is a null pointer
    output_record out(0, 4);
    calculate_total_milligrams_gpr(cal.get(), spectrum.data(), out.get());
    // A fresh output_record holds -1 as its total, so NaN shows that the function wrote a result
    // and did not merely return early.
    EXPECT_TRUE(std::isnan(out.total_milligrams));
}

// max_feature_count below what a model writes: the scratch is sized from the
// models, so the prediction is the one with an honest count (and the
// sanitizer build sees no overflow).
TEST(GprTotalMilligrams, FeatureScratchFollowsTheModels) {
    std::vector<double> values(40);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(0.3 * double(i));
    // Slot 0 holds the total computed with the honest count of 40, slot 1 the one computed with a
    // count of 1.
    double totals[2];
    for (std::uint32_t max_features : {40u, 1u}) {
        calibration_record cal;
        cal.max_feature_count = max_features;
        cal.total_models.push_back(
            gpr_fixtures::random_model(40, 1, 40, 25, "matern52", {"total"}, 17));
        // This model widens its data: 30 projection inputs become 36 features. The scratch
        // therefore has to follow the feature count, not the number of inputs. The loadings hold
        // one value per input and feature and the center one per input, so these sizes must be
        // changed together.
        model_values projected = gpr_fixtures::random_model(40, 3, 38, 25, "squaredexponential",
                                                            {"total"}, 19);
        projected.preprocessing.projection = 1;
        projected.preprocessing.projection_input_count = 30;
        projected.feature_count = 36;
        projected.preprocessing.projection_loadings.assign(30 * 36, 0.01);
        projected.preprocessing.projection_center.assign(30, 0.5);
        cal.total_models.push_back(projected);
        output_record out(0, 4);
        calculate_total_milligrams_gpr(cal.get(), values.data(), out.get());
        totals[max_features == 1 ? 1 : 0] = out.total_milligrams;
    }
    // Two NaN totals could pass the bit comparison below, so this check makes sure that real
    // predictions are being compared.
    EXPECT_TRUE(std::isfinite(totals[0]));
    EXPECT_TRUE(same_bits(totals[0], totals[1]));
}

// ---- constituent milligrams and percentages -----------------------------------

// One model predicting protein 120 mg and moisture 150 mg of T = 1000 mg,
// default oil 2 %: oil 17 mg, carbohydrate 713 mg, dry matter 850 mg.
TEST(GprMilligramDomain, WorkedExampleOnEveryBasis) {
    struct row {
        const char *basis;
        double fixed;
        std::array<double, 4> percentages;
    };
    const double protein_dry = 14.117647058823529;      // 120 / 850 * 100
    const double carbohydrate_dry = 83.882352941176471; // 100 - 14.1176... - 2
    // The wet row is the dry one times (1000 - 150) / 1000 = 0.85, for example 2 * 0.85 = 1.7 for
    // oil. The fixed row is the dry one times (100 - 14) / 100 = 0.86, giving 1.72. Moisture is 15
    // in each row.
    const row rows[] = {
        {"dry", 0.0, {protein_dry, 15.0, carbohydrate_dry, 2.0}},
        {"wet", 0.0, {12.0, 15.0, 71.3, 1.7}},
        {"fixed", 14.0, {12.141176470588235, 15.0, carbohydrate_dry * 0.86, 1.72}},
        {"Wet", 0.0, {protein_dry, 15.0, carbohydrate_dry, 2.0}},  // any other text: dry
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.basis);
        calibration_record cal;
        cal.constituent_models.push_back(constant_model(n, {{"protein", 120.0}, {"moisture", 150.0}}));
        set_basis(cal, r.basis, r.fixed);
        const results got = constituents_of(cal, 1000.0);
        expect_close(got.percentages, r.percentages);
        // The milligrams are the same for every row because they come from the dry percentages,
        // before the basis conversion: 14.1176 % of 850 mg is 120 mg again.
        expect_close(got.milligrams, {120.0, 150.0, 713.0, 17.0}, 1e-13);
    }
}

TEST(GprMilligramDomain, TargetScalingAndOilTarget) {
    // Raw 60 -> 120 mg protein, raw 50 -> 150 mg moisture, raw 8.5 -> 17 mg
    // oil; the per-model percentages are then mapped by each target, oil
    // included, and the bias applies to every constituent with a target.
    calibration_record cal;
    // The targets are listed in a different order from the constituents, so the test passes only
    // if each one is found by its name.
    cal.constituent_models.push_back(
        constant_model(n, {{"oil", 8.5}, {"moisture", 50.0}, {"protein", 60.0}}));
    for (auto &t : cal.constituent_models[0].targets) {
        t.milligram_slope = 2.0;
        t.percentage_slope = 1.5;
        t.percentage_intercept = -1.0;
    }
    // Position 1 is moisture in this model, so its raw 50 becomes 150 mg while the other two
    // targets keep the slope of 2.
    cal.constituent_models[0].targets[1].milligram_slope = 3.0;
    // If it were used, oil would be 50 % of the 850 mg dry matter, 425 mg instead of 17 mg.
    cal.default_oil = 50.0;  // not used: there is an oil target
    cal.constituents[3].bias_slope = 2.0;
    cal.constituents[3].bias_intercept = 0.25;
    const results got = constituents_of(cal, 1000.0);
    // Protein becomes 14.1176 * 1.5 - 1 = 20.1765 and moisture 15 * 1.5 - 1 = 21.5. Oil goes from
    // 2 to 2 * 1.5 - 1 = 2, and then its bias makes it 2 * 2 + 0.25 = 4.25.
    const double protein = (120.0 / 850.0 * 100.0) * 1.5 - 1.0;
    const double moisture = 15.0 * 1.5 - 1.0;
    const double oil = ((17.0 / 850.0 * 100.0) * 1.5 - 1.0) * 2.0 + 0.25;
    // The dry fraction uses the mapped moisture, 0.785 here, not the 0.85 that the raw milligrams
    // would give.
    const double f = (100.0 - moisture) / 100.0;
    expect_close(got.percentages, {protein, moisture, 100.0 - protein - oil, oil});
    // Milligrams are worked back from the final percentages, so protein is about 158.4 mg and no
    // longer the predicted 120 mg. The factor 10 is the total of 1000 mg divided by 100.
    expect_close(got.milligrams, {protein * f * 10.0, moisture * 10.0,
                                  (100.0 - protein - oil) * f * 10.0, oil * f * 10.0},
                 1e-13);
}

TEST(GprPercentageDomain, PredictionsArePercentages) {
    calibration_record cal;
    cal.domain = "percentage";
    cal.default_oil = 2.5;
    cal.constituent_models.push_back(constant_model(n, {{"protein", 6.5}, {"moisture", 12.0}}));
    cal.constituent_models[0].targets[0].percentage_slope = 2.0;
    cal.constituent_models[0].targets[0].percentage_intercept = 1.0;  // 14 %
    cal.constituent_models[0].targets[0].milligram_slope = NaN;       // not read
    // Oil has no target: no bias for it.
    cal.constituents[3].bias_slope = 3.0;
    const results got = constituents_of(cal, 1000.0);
    // Protein is 6.5 * 2 + 1 = 14, and carbohydrate is what remains, 100 - 14 - 2.5 = 83.5. Oil
    // stays at the default 2.5; its bias slope would have made it 7.5.
    expect_close(got.percentages, {14.0, 12.0, 83.5, 2.5});
    // With 12 % moisture the dry fraction is 0.88, so protein is 14 * 0.88 * 10 = 123.2 mg.
    // Moisture is taken from the whole: 12 * 10 = 120 mg.
    expect_close(got.milligrams, {123.2, 120.0, 734.8, 22.0}, 1e-13);

    // The total only scales the milligrams.
    const results none = constituents_of(cal, 0.0);
    expect_close(none.percentages, {14.0, 12.0, 83.5, 2.5});
    // This domain multiplies by the total and never divides by it, so a total of zero gives zeros
    // and leaves the percentages finite.
    for (double mg : none.milligrams) EXPECT_EQ(mg, 0.0);
}

// Carbohydrate is the remainder: a carbohydrate target, its scaling and its
// bias change no bit of either domain.
TEST(GprConstituents, CarbohydrateTargetNeverCounts) {
    for (const char *domain : {"milligram", "percentage"}) {
        SCOPED_TRACE(domain);
        calibration_record plain, with_target;
        plain.domain = with_target.domain = domain;
        plain.constituent_models.push_back(
            constant_model(n, {{"protein", 120.0}, {"moisture", 150.0}, {"oil", 20.0}}));
        // The extra target sits at position 1 and pushes moisture and oil one place back, so the
        // test also covers looking them up by name. In the percentage domain these inputs are not
        // realistic percentages; only the agreement of the two runs matters.
        with_target.constituent_models.push_back(constant_model(
            n, {{"protein", 120.0}, {"carbohydrate", 1e6}, {"moisture", 150.0}, {"oil", 20.0}}));
        // Position 1 is the carbohydrate target. Its huge prediction, odd slope and NaN intercept
        // would show in the results if any of them were used.
        with_target.constituent_models[0].targets[1].percentage_slope = -7.0;
        with_target.constituent_models[0].targets[1].milligram_intercept = NaN;
        with_target.constituents[2].bias_slope = 5.0;
        set_basis(plain, "wet");
        set_basis(with_target, "wet");
        const results a = constituents_of(plain, 1000.0);
        const results b = constituents_of(with_target, 1000.0);
        for (int c = 0; c < 4; ++c) {
            EXPECT_TRUE(same_bits(a.percentages[c], b.percentages[c])) << c;
            EXPECT_TRUE(same_bits(a.milligrams[c], b.milligrams[c])) << c;
        }
    }
}

TEST(GprConstituents, TargetPositionsComeFromTheFirstModelAndTheLastNameCounts) {
    calibration_record cal;
    cal.domain = "percentage";
    // The first model names protein twice: its second "protein" (14) counts,
    // and in the second model the same position holds 16.
    cal.constituent_models.push_back(
        constant_model(n, {{"protein", 99.0}, {"moisture", 12.0}, {"protein", 14.0}}));
    // None of these names is a constituent. The values still count because the positions found in
    // the first model, 2 for protein and 1 for moisture, are applied to this one too.
    cal.constituent_models.push_back(
        constant_model(n, {{"x", 98.0}, {"y", 13.0}, {"z", 16.0}}));
    const results got = constituents_of(cal, 1000.0);
    // Protein is (14 + 16) / 2 = 15 and moisture (12 + 13) / 2 = 12.5. Oil has no target and takes
    // the default 2, which leaves 100 - 15 - 2 = 83 for carbohydrate.
    expect_close(got.percentages, {15.0, 12.5, 83.0, 2.0});
}

// GESD screens the models' protein, then their moisture percentages; a model
// flagged by either leaves all four averages.
TEST(GprConstituents, FlaggedModelLeavesEveryAverage) {
    struct row {
        const char *name;
        std::vector<double> protein, moisture, oil;
        bool fifth_dropped;
    };
    // The first three cases share the same oil values, so the oil average tells whether the fifth
    // model was left out: 2.025 without it, 3.42 with it. In the last case 30 stays in, and
    // protein averages about 18.03.
    const row rows[] = {
        {"protein outlier", {12.0, 12.1, 11.9, 12.05, 30.0}, {14.0, 14.2, 13.8, 14.1, 14.0},
         {2.0, 2.2, 1.8, 2.1, 9.0}, true},
        {"moisture outlier", {12.0, 12.1, 11.9, 12.05, 12.0}, {14.0, 14.2, 13.8, 14.1, 25.0},
         {2.0, 2.2, 1.8, 2.1, 9.0}, true},
        {"an oil outlier is not screened", {12.0, 12.1, 11.9, 12.05, 12.0},
         {14.0, 14.2, 13.8, 14.1, 14.0}, {2.0, 2.2, 1.8, 2.1, 9.0}, false},
        {"three models: nothing flagged", {12.0, 12.1, 30.0}, {14.0, 14.2, 13.8},
         {2.0, 2.2, 9.0}, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        calibration_record cal;
        cal.domain = "percentage";
        for (std::size_t m = 0; m < r.protein.size(); ++m) {
            cal.constituent_models.push_back(constant_model(
                n, {{"protein", r.protein[m]}, {"moisture", r.moisture[m]}, {"oil", r.oil[m]}}));
        }
        // Only the last model can be left out of the expected average, so a new row must put its
        // outlier at the end.
        const std::size_t kept = r.fifth_dropped ? r.protein.size() - 1 : r.protein.size();
        auto average = [&](const std::vector<double> &v) {
            double sum = 0.0;
            // The sum runs in model order starting from zero. Another order could change the last
            // bit, and the checks below compare bits.
            for (std::size_t m = 0; m < kept; ++m) sum = sum + v[m];
            return sum / static_cast<double>(kept);
        };
        const double protein = average(r.protein), moisture = average(r.moisture),
                     oil = average(r.oil);
        const results got = constituents_of(cal, 1000.0);
        EXPECT_TRUE(same_bits(got.percentages[0], protein));
        EXPECT_TRUE(same_bits(got.percentages[1], moisture));
        EXPECT_TRUE(same_bits(got.percentages[3], oil));
        // Protein is subtracted first and oil second; 100 - (protein + oil) may round differently.
        EXPECT_TRUE(same_bits(got.percentages[2], (100.0 - protein) - oil));
        EXPECT_TRUE(same_bits(got.milligrams[1], (moisture / 100.0) * 1000.0));
    }
}

// Every step of both domains in the order and grouping it is written in,
// with scaled targets, two models, a bias and each basis: the expected values
// are worked through here step by step and must agree to the bit.
TEST(GprConstituents, EveryStepInItsWrittenOrder) {
    struct raw {
        double protein, moisture, oil;
    };
    const double default_oil = 2.3;
    // (milligram slope, intercept, percentage slope, intercept) per target.
    const double scaling[3][4] = {
        {1.97, 0.31, 1.013, -0.27}, {3.07, -1.3, 0.987, 0.11}, {2.03, 0.07, 1.05, -0.03}};
    // The rows follow the constituent order, so the third is carbohydrate. Its large values would
    // be plain to see if that bias were ever applied.
    const double bias[4][2] = {{1.02, -0.13}, {0.99, 0.21}, {5.0, 5.0}, {1.1, 0.05}};
    const double fixed = 13.7;

    struct row {
        const char *domain;
        bool oil_target;
        const char *basis;
    };
    const row rows[] = {
        {"milligram", true, "wet"},    {"milligram", true, "fixed"},
        {"milligram", true, "dry"},    {"milligram", false, "wet"},
        {"milligram", false, "fixed"}, {"percentage", true, "wet"},
        {"percentage", true, "fixed"}, {"percentage", false, "dry"},
    };
    // The seed is fixed and the lambda advances this state by reference, so each run of the test
    // draws the same sequence. Adding or reordering rows changes the numbers that later rows get.
    std::uint64_t state = 41;
    auto random = [&](double low, double width) {
        return low + width * gpr_fixtures::pseudo_random(state);
    };
    // Each row on many spectra: a regrouped step moves the last bit of only
    // some of them.
    for (int trial = 0; trial < 16; ++trial) {
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.domain) + (r.oil_target ? ", oil target" : ", no oil") +
                         ", " + r.basis + ", trial " + std::to_string(trial));
            // Braced initialisers are evaluated from left to right, so the draws have a defined
            // order. Oil is drawn even for rows without an oil target, which keeps the sequence
            // independent of that flag.
            const raw models[2] = {{random(55, 10), random(40, 15), random(6, 4)},
                                   {random(55, 10), random(40, 15), random(6, 4)}};
            const double T = random(900, 200);
            calibration_record cal;
            cal.domain = r.domain;
            cal.default_oil = default_oil;
            for (const raw &m : models) {
                std::vector<std::pair<std::string, double>> targets = {{"protein", m.protein},
                                                                       {"moisture", m.moisture}};
                // Oil has to come third, because the loop below picks the scaling by position.
                if (r.oil_target) targets.push_back({"oil", m.oil});
                cal.constituent_models.push_back(constant_model(n, targets));
                auto &t = cal.constituent_models.back().targets;
                for (std::size_t i = 0; i < t.size(); ++i) {
                    t[i].milligram_slope = scaling[i][0];
                    t[i].milligram_intercept = scaling[i][1];
                    t[i].percentage_slope = scaling[i][2];
                    t[i].percentage_intercept = scaling[i][3];
                }
            }
            for (int c = 0; c < 4; ++c) {
                cal.constituents[c].bias_slope = bias[c][0];
                cal.constituents[c].bias_intercept = bias[c][1];
            }
            set_basis(cal, r.basis, fixed);

            // Per-model percentages of protein, moisture and oil.
            double P[3][2];
            // The first index of P is protein, moisture, oil, so oil is row 2 here but constituent
            // 3 in p, bias and mg.
            for (int m = 0; m < 2; ++m) {
                const double rp = models[m].protein, rm = models[m].moisture, ro = models[m].oil;
                if (std::string(r.domain) == "milligram") {
                    const double gp = rp * scaling[0][0] + scaling[0][1];
                    const double gm = rm * scaling[1][0] + scaling[1][1];
                    // Without a target, oil is a share of this model's own dry matter, T - gm, so
                    // it varies with the model's moisture.
                    const double go = r.oil_target ? ro * scaling[2][0] + scaling[2][1]
                                                   : ((T - gm) * default_oil) / 100.0;
                    const double W = T - gm;
                    // Protein and oil are relative to the dry matter W, while moisture on the next
                    // line is relative to the whole T.
                    P[0][m] = ((gp / W) * 100.0) * scaling[0][2] + scaling[0][3];
                    P[1][m] = ((gm / T) * 100.0) * scaling[1][2] + scaling[1][3];
                    // The percentage mapping belongs to a target, so the default oil skips it.
                    P[2][m] = r.oil_target ? ((go / W) * 100.0) * scaling[2][2] + scaling[2][3]
                                           : (go / W) * 100.0;
                } else {
                    P[0][m] = rp * scaling[0][2] + scaling[0][3];
                    P[1][m] = rm * scaling[1][2] + scaling[1][3];
                    P[2][m] = r.oil_target ? ro * scaling[2][2] + scaling[2][3] : default_oil;
                }
            }
            double p[4];
            // Both models enter the mean; with only two of them the expected value leaves nothing
            // out as an outlier.
            p[0] = ((0.0 + P[0][0]) + P[0][1]) / 2.0;
            p[1] = ((0.0 + P[1][0]) + P[1][1]) / 2.0;
            p[3] = ((0.0 + P[2][0]) + P[2][1]) / 2.0;
            // The biases act on the averages, not on the single models. Carbohydrate gets none,
            // and oil gets one only when it has a target.
            p[0] = p[0] * bias[0][0] + bias[0][1];
            p[1] = p[1] * bias[1][0] + bias[1][1];
            if (r.oil_target) p[3] = p[3] * bias[3][0] + bias[3][1];
            // This must follow the moisture bias, since both the milligrams and the wet basis use
            // the corrected moisture.
            const double f = (100.0 - p[1]) / 100.0;
            // Carbohydrate is the remainder after the biases, so the dry percentages of protein,
            // carbohydrate and oil still add up to 100 apart from rounding.
            p[2] = (100.0 - p[0]) - p[3];
            // These need the dry percentages, so they are worked out before the loop below
            // overwrites p with the requested basis.
            const double mg[4] = {((p[0] * f) / 100.0) * T, (p[1] / 100.0) * T,
                                  ((p[2] * f) / 100.0) * T, ((p[3] * f) / 100.0) * T};
            for (int c : {0, 2, 3}) {
                if (std::string(r.basis) == "wet") p[c] = p[c] * f;
                // The product is formed before the division by 100. Multiplying by a ready-made
                // fraction, as the wet basis does with f, could differ in the last bit.
                if (std::string(r.basis) == "fixed") p[c] = ((100.0 - fixed) * p[c]) / 100.0;
            }

            const results got = constituents_of(cal, T);
            for (int c = 0; c < 4; ++c) {
                EXPECT_TRUE(same_bits(got.percentages[c], p[c])) << "percentage " << c;
                EXPECT_TRUE(same_bits(got.milligrams[c], mg[c])) << "milligrams " << c;
            }
        }
    }
}

// Without constituent models, or without a protein or a moisture target in
// the first model, no model is read and every result is NaN.
TEST(GprConstituents, MissingModelsOrTargetsGiveNaN) {
    struct row {
        const char *name;
        std::vector<std::pair<std::string, double>> targets;  // empty: no model
    };
    // Names are matched with their case: "Moisture" in the last row does not count as the moisture
    // target.
    const row rows[] = {
        {"no models", {}},
        {"no protein", {{"moisture", 150.0}, {"oil", 20.0}}},
        {"no moisture", {{"protein", 120.0}, {"Moisture", 150.0}}},
    };
    for (const char *domain : {"milligram", "percentage"}) {
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(domain) + ": " + r.name);
            calibration_record cal;
            cal.domain = domain;
            // An empty target list stands for a calibration without any model, not for a model
            // without targets.
            if (!r.targets.empty()) cal.constituent_models.push_back(constant_model(n, r.targets));
            const results got = constituents_of(cal, 1000.0);
            for (int c = 0; c < 4; ++c) {
                EXPECT_TRUE(std::isnan(got.percentages[c])) << c;
                EXPECT_TRUE(std::isnan(got.milligrams[c])) << c;
            }
        }
    }
}

// ---- host-supplied milligrams ---------------------------------------------------

namespace {

// Ties a calibration to a measurement that points to it. Tests edit cal and m freely and then call
// get() for the input; the gpr_sample must outlive the use of that pointer.
struct gpr_sample {
    calibration_record cal;
    measurement_record m;
    explicit gpr_sample(std::uint32_t c = 4) : m(n, 1, 1, c) {
        m.method = "gpr";
        m.gpr = cal.get();
    }
    sample_input *get() {
        // The pointer is taken again on every call, so it reflects the calibration after the
        // test's edits and not its state at construction.
        m.gpr = cal.get();
        return m.get();
    }
};

}  // namespace

TEST(GprSuppliedMilligrams, PercentagesOnEveryBasis) {
    struct row {
        const char *basis;
        double fixed;
        std::array<double, 4> percentages;
    };
    // Supplied milligrams start out as shares of the whole, so text that is not recognised leaves
    // them wet, whereas the model domains fall back to dry. Dry protein is 12 * 100 / 85 =
    // 14.1176, and fixed protein is 12 * 86 / 85 = 12.1412.
    const row rows[] = {
        {"wet", 0.0, {12.0, 15.0, 71.3, 1.7}},
        {"dry", 0.0, {14.117647058823529, 15.0, 83.882352941176471, 2.0}},
        {"fixed", 14.0, {12.141176470588235, 15.0, 72.138823529411765, 1.72}},
        {"Dry", 0.0, {12.0, 15.0, 71.3, 1.7}},  // any other text: wet
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.basis);
        gpr_sample s;
        s.m.dft_values = {120.0, 150.0, 713.0, 17.0};
        set_basis(s.cal, r.basis, r.fixed);
        // Were this basis applied, moisture would be 15 * 100 / 85, about 17.6, instead of the
        // expected 15.
        s.cal.constituents[1].moisture_basis = "dry";  // moisture stays on the whole
        output_record out(0, 4);
        calculate_dft_milligrams_gpr(s.get(), out.get());
        EXPECT_TRUE(same_bits(out.total_milligrams, 1000.0));
        // The supplied values are passed through unchanged, so exact equality is right here, while
        // the percentages go through divisions.
        EXPECT_EQ(out.milligrams, (std::vector<double>{120.0, 150.0, 713.0, 17.0}));
        expect_close({out.percentages[0], out.percentages[1], out.percentages[2],
                      out.percentages[3]},
                     r.percentages);
    }
}

// The dry and fixed bases of supplied milligrams, to the bit.
TEST(GprSuppliedMilligrams, BasesInTheirWrittenOrder) {
    std::uint64_t state = 43;
    for (int trial = 0; trial < 16; ++trial) {
        std::vector<double> supplied(4);
        for (double &v : supplied) v = 10.0 + 500.0 * gpr_fixtures::pseudo_random(state);
        double total = 0.0;
        for (double v : supplied) total = total + v;
        std::array<double, 4> wet;
        for (int c = 0; c < 4; ++c) wet[c] = (supplied[c] / total) * 100.0;
        // Every conversion divides by the dry share from this wet moisture, which is itself never
        // converted.
        const double u = wet[1], fixed = 13.7;
        for (const char *basis : {"dry", "fixed", "wet"}) {
            SCOPED_TRACE(basis);
            gpr_sample s;
            s.m.dft_values = supplied;
            set_basis(s.cal, basis, fixed);
            output_record out(0, 4);
            calculate_dft_milligrams_gpr(s.get(), out.get());
            EXPECT_TRUE(same_bits(out.total_milligrams, total));
            for (int c = 0; c < 4; ++c) {
                double expected = wet[c];
                if (c != 1 && std::string(basis) == "dry") {
                    // The multiplication comes before the division. Dividing by a precomputed dry
                    // fraction would be the same in theory but could round differently.
                    expected = (wet[c] * 100.0) / (100.0 - u);
                }
                if (c != 1 && std::string(basis) == "fixed") {
                    expected = (wet[c] * (100.0 - fixed)) / (100.0 - u);
                }
                EXPECT_TRUE(same_bits(out.percentages[c], expected)) << c << ", trial " << trial;
            }
        }
    }
}

// Fewer than four constituents: only those are written; the basis step needs
// moisture (index 1) and converts only the constituents there are.
TEST(GprSuppliedMilligrams, FewerConstituents) {
    {
        gpr_sample s(1);
        s.m.dft_values = {40.0};
        // The dry basis is requested although there is no moisture value to convert with, so the
        // percentage has to stay at 40 / 40 * 100 = 100.
        set_basis(s.cal, "dry");
        output_record out(0, 1);
        calculate_dft_milligrams_gpr(s.get(), out.get());
        EXPECT_EQ(out.total_milligrams, 40.0);
        EXPECT_EQ(out.percentages, (std::vector<double>{100.0}));
    }
    {
        gpr_sample s(3);
        s.m.dft_values = {30.0, 20.0, 50.0};
        set_basis(s.cal, "dry");
        output_record out(0, 3);  // room for three: oil is not written
        calculate_dft_milligrams_gpr(s.get(), out.get());
        EXPECT_EQ(out.total_milligrams, 100.0);
        // With 20 % moisture, protein is 30 * 100 / 80 = 37.5 and carbohydrate 50 * 100 / 80 =
        // 62.5. The fourth zero only fills up the array that expect_close takes.
        expect_close({out.percentages[0], out.percentages[1], out.percentages[2], 0.0},
                     {37.5, 20.0, 62.5, 0.0});
    }
}

// ---- the dispatch ----------------------------------------------------------------

TEST(GprResults, TotalModelsThenDomainThenSuppliedMilligrams) {
    gpr_sample s;
    s.cal.total_models.push_back(constant_model(n, {{"total", 1000.0}}));
    s.cal.constituent_models.push_back(constant_model(n, {{"protein", 120.0}, {"moisture", 150.0}}));
    output_record out(0, 4);
    calculate_results_gpr(s.get(), spectrum.data(), out.get());
    // The constituents below scale by this total, so the total models have to run before the
    // domain function.
    EXPECT_EQ(out.total_milligrams, 1000.0);
    EXPECT_EQ(out.flow_rate, 500.0);  // flow factor 0.5
    expect_close({out.milligrams[0], out.milligrams[1], out.milligrams[2], out.milligrams[3]},
                 {120.0, 150.0, 713.0, 17.0}, 1e-13);

    // Supplied milligrams replace everything, and the flow rate follows their
    // total.
    s.m.dft_enabled = 1;
    // The same output record is used again, so it still holds the first run's results. The total
    // model is also still present, yet the total must become 30 + 20 + 45 + 5 = 100.
    s.m.dft_values = {30.0, 20.0, 45.0, 5.0};
    calculate_results_gpr(s.get(), spectrum.data(), out.get());
    EXPECT_EQ(out.total_milligrams, 100.0);
    EXPECT_EQ(out.flow_rate, 50.0);
    EXPECT_EQ(out.milligrams, (std::vector<double>{30.0, 20.0, 45.0, 5.0}));
    EXPECT_TRUE(close_to(out.percentages[1], 20.0, 1e-15));
}

TEST(GprResults, WithoutTotalModelsTheTotalIsTheCallers) {
    gpr_sample s;
    s.cal.domain = "percentage";
    s.cal.constituent_models.push_back(constant_model(n, {{"protein", 14.0}, {"moisture", 12.0}}));
    output_record out(0, 4);
    // The caller's total is an input here. Calling calculate_total_milligrams_gpr without models
    // would replace it with NaN, so the dispatch must skip that step.
    out.total_milligrams = 500.0;
    out.flow_rate = -3.0;
    calculate_results_gpr(s.get(), spectrum.data(), out.get());
    EXPECT_EQ(out.total_milligrams, 500.0);
    // The flow rate is not recomputed from the caller's total, even though the sample has a flow
    // factor.
    EXPECT_EQ(out.flow_rate, -3.0);
    // The dry fraction is 0.88 and 500 mg / 100 = 5, so protein is 14 * 0.88 * 5 = 61.6 mg.
    EXPECT_TRUE(close_to(out.milligrams[0], 14.0 * 0.88 * 5.0, 1e-13));

    // Supplied milligrams without a flow factor: the flow rate becomes NaN.
    s.m.dft_enabled = 1;
    s.m.has_flow_factor = false;
    s.m.dft_values = {10.0, 10.0, 70.0, 10.0};
    calculate_results_gpr(s.get(), spectrum.data(), out.get());
    EXPECT_EQ(out.total_milligrams, 100.0);
    // NaN does not compare equal to itself, so EXPECT_EQ could not check this. The old -3 must not
    // survive next to a new total.
    EXPECT_TRUE(same_bits(out.flow_rate, NaN));
}

TEST(GprResults, UnknownDomainComputesNoConstituents) {
    for (const char *domain : {"Milligram", "percent", ""}) {
        SCOPED_TRACE(domain);
        gpr_sample s;
        s.cal.domain = domain;
        s.cal.constituent_models.push_back(constant_model(n, {{"protein", 1.0}, {"moisture", 1.0}}));
        output_record out(0, 4);
        calculate_results_gpr(s.get(), spectrum.data(), out.get());
        // The record's initial -1 values must all remain. An unknown domain is left alone, unlike
        // missing models or targets, which give NaN.
        EXPECT_EQ(out.total_milligrams, -1.0);
        EXPECT_EQ(out.flow_rate, -1.0);
        EXPECT_EQ(out.milligrams, std::vector<double>(4, -1.0));
        EXPECT_EQ(out.percentages, std::vector<double>(4, -1.0));
    }
}

// The sample pipeline end to end with a linear model.

#include <thread>

#include "fixtures.h"
#include "gpr_fixtures.h"

using fixtures::close_to;
using fixtures::limits_record;
using fixtures::measurement_record;
using fixtures::NaN;
using fixtures::output_record;
using fixtures::same_bits;
using codes = std::vector<std::uint32_t>;
using values = std::vector<double>;

namespace {

#include "data/sbc_model.inc"

// The results of the last stages recomputed from the sample spectrum that
// run_calculate left in the record, with the public functions.
void results_from_sample_spectrum(measurement_record &rec, output_record &expected) {
    values vendral(rec.pixel_count);
    calculate_vendral(rec.get(), vendral.data());
    calculate_to_new_x_axis(rec.get(), vendral.data(), 1);
    calculate_results_sbc(rec.get(), vendral.data(), expected.get());
}

}  // namespace

// ---------------------------------------------------------------------------
// A fitted model predicts known compositions

TEST(RunCalculate, FittedModelPredictsTheKnownComposition) {
    // tools/gen_sbc_model.py simulated grain of known composition, fitted the
    // model by least squares and predicted test samples with its own
    // pipeline (scipy's smoothing spline). The library agrees with that
    // prediction to within 1e-12 and with the known composition to within
    // 0.1 percentage points and 0.5 % of the total.
    using namespace sbc_model;
    measurement_record rec(pixels, scan_count, reference_scan_count);
    rec.pixel_axis.assign(pixel_axis, pixel_axis + pixels);
    rec.calibration_axis.assign(calibration_axis, calibration_axis + pixels);
    rec.smoothing_lambda = smoothing_lambda;
    rec.dark_scans.assign(std::begin(dark_scans), std::end(dark_scans));
    rec.reference_scans.assign(std::begin(reference_scans), std::end(reference_scans));
    for (std::uint32_t i = 0; i < 4; ++i) {
        rec.constituents[i].coefficients.assign(coefficients + i * pixels,
                                                coefficients + (i + 1) * pixels);
        rec.constituents[i].milligram_intercept = milligram_intercepts[i];
    }
    limits_record limits;
    output_record reference(pixels, 4);
    run_test_reference(rec.get(), reference.get(), limits.get());
    ASSERT_EQ(reference.codes(), codes{});

    for (std::uint32_t k = 0; k < sample_count; ++k) {
        const double *first = sample_scans + static_cast<std::size_t>(k) * scan_count * pixels;
        rec.sample_scans.assign(first, first + scan_count * pixels);
        output_record out(pixels, 4);
        run_calculate(rec.get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), codes{}) << "sample " << k;
        EXPECT_EQ(out.accepted_scan_count, scan_count) << "sample " << k;

        double known_total = 0.0;
        for (std::uint32_t i = 0; i < 4; ++i) known_total += known_milligrams[k * 4 + i];
        EXPECT_TRUE(close_to(out.total_milligrams, predicted_total[k], 1e-12)) << "sample " << k;
        EXPECT_NEAR(out.total_milligrams, known_total, 0.005 * known_total) << "sample " << k;
        EXPECT_TRUE(same_bits(out.flow_rate, out.total_milligrams * 0.5)) << "sample " << k;
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(close_to(out.percentages[i], predicted_percentages[k * 4 + i], 1e-12))
                << "sample " << k << ", constituent " << i;
            EXPECT_NEAR(out.percentages[i], known_milligrams[k * 4 + i] / known_total * 100.0, 0.1)
                << "sample " << k << ", constituent " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Stages and codes

TEST(RunCalculate, CodesAppearInStageOrder) {
    auto rec = fixtures::sample_measurement(128, 10);
    rec->sample_hardware.readings[0] = NaN;    // 90001
    rec->sample_hardware.readings[1] = 101.0;  // 10220, and drift 10610
    rec->sample_hardware.readings[2] = 40.0;   // drift 10710
    rec->blockage_mode = 1;  // identical spectra: 80000
    rec->stored_count = 3;
    std::fill(rec->current_spectrum.begin(), rec->current_spectrum.end(), 1.0);
    rec->stored_spectra.assign(3 * 128, 1.0);
    limits_record limits;
    limits.milligrams_min_limit = 1e6;          // every scan rejected: 30300; then 60110
    limits.spike_ratio_max = 1.0001;            // 30200
    limits.vendral_peak_max_limit = 0.1;        // 40120
    limits.vendral_noise_limit = 1e-9;          // 50100
    limits.percentage_min.assign(4, 101.0);     // 70110
    output_record out(128, 4);
    run_calculate(rec->get(), out.get(), limits.get());
    const codes expected = {90001, 10220, 10610, 10710, 30300, 30200,
                            40120, 50100, 60110, 70110, 80000};
    EXPECT_EQ(out.codes(), expected);
    for (int bit : {0, 7, 13, 14, 30, 21, 23, 24, 25, 27, 29}) EXPECT_TRUE(out.flag(bit)) << bit;

    // Every stage clears what the last call left: a second call on the same
    // output lists the same codes once.
    run_calculate(rec->get(), out.get(), limits.get());
    EXPECT_EQ(out.codes(), expected);
}

TEST(RunCalculate, VendralChecksJudgeThePixelAxisSpectrum) {
    // Level and roughness are judged on the vendral spectrum of the sample
    // spectrum before it is resampled: limits equal to its window maximum
    // and to its largest deviation from the 7-point filter pass, the next
    // doubles below raise 40120 and 50100.
    auto rec = fixtures::sample_measurement(128, 8);
    limits_record limits;
    output_record first(128, 4);
    run_calculate(rec->get(), first.get(), limits.get());
    ASSERT_EQ(first.codes(), codes{});

    values vendral(128), smoothed(128), resampled(128);
    calculate_vendral(rec->get(), vendral.data());
    savitzkygolay(128, 2, 7, vendral.data(), smoothed.data());
    resampled = vendral;
    calculate_to_new_x_axis(rec->get(), resampled.data(), 1);
    const auto f = static_cast<std::int32_t>(rec->first_pixel - 1);
    const auto l = static_cast<std::int32_t>(rec->last_pixel - 1);
    double peak, resampled_peak, roughness = 0.0;
    get_max(f, l, vendral.data(), &peak);
    get_max(f, l, resampled.data(), &resampled_peak);
    for (std::int32_t p = f; p <= l; ++p) {
        roughness = std::fmax(roughness, std::fabs(vendral[p] - smoothed[p]));
    }
    ASSERT_NE(peak, resampled_peak) << "resampling should move the peak";

    struct row {
        const char *name;
        double peak_limit, noise_limit;
        codes expected;
    };
    const row rows[] = {
        {"limits equal to the measures", peak, roughness, {}},
        {"a peak limit just below the peak", std::nextafter(peak, 0.0), roughness, {40120}},
        {"a noise limit just below the roughness", peak, std::nextafter(roughness, 0.0), {50100}},
    };
    for (const row &r : rows) {
        limits.vendral_peak_max_limit = r.peak_limit;
        limits.vendral_noise_limit = r.noise_limit;
        output_record out(128, 4);
        run_calculate(rec->get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
    }
}

TEST(RunCalculate, TheFinalResultsReplaceTheScreenings) {
    for (const std::uint32_t enabled : {0u, 1u}) {
        auto rec = fixtures::sample_measurement(128, 8);
        rec->scan_results_enabled = enabled;
        limits_record limits;
        output_record out(128, 4, 8), expected(128, 4);
        run_calculate(rec->get(), out.get(), limits.get());
        results_from_sample_spectrum(*rec, expected);

        EXPECT_EQ(out.codes(), codes{});
        EXPECT_EQ(out.accepted_scan_count, 8u);
        EXPECT_EQ(out.accepted_scan_percentage, 100.0);
        EXPECT_TRUE(same_bits(out.total_milligrams, expected.total_milligrams));
        EXPECT_TRUE(same_bits(out.flow_rate, expected.flow_rate));
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(same_bits(out.milligrams[i], expected.milligrams[i])) << i;
            EXPECT_TRUE(same_bits(out.percentages[i], expected.percentages[i])) << i;
        }
        EXPECT_NEAR(out.total_milligrams, 300.0, 10.0);
        // The sample spectrum is in both records; the dark and reference
        // copies stay cleared; what no stage writes stays as it was.
        EXPECT_EQ(out.sample_spectrum, rec->sample_spectrum);
        EXPECT_EQ(out.dark_spectrum, values(128, 0.0));
        EXPECT_EQ(out.reference_spectrum, values(128, 0.0));
        EXPECT_EQ(out.running_averages, values(4, -1.0));
        EXPECT_EQ(out.outlier_flag, 9);
        // Per-scan rows: written when enabled, each a plausible result.
        for (std::size_t j = 0; j < 8; ++j) {
            EXPECT_EQ(out.scan_percentages[j * 4] == -1.0, enabled == 0) << j;
            if (enabled) {
                EXPECT_NEAR(out.scan_percentages[j * 4], out.percentages[0], 0.5) << j;
            }
        }
    }
}

TEST(RunCalculate, AMethodTextThatIsNotExactSelectsNothing) {
    // No results and no milligram check; the percentage check still judges
    // the cleared zeros. The flow rate is never written. Each per-scan row
    // holds the percentages as they stand: the cleared zeros.
    for (const char *method : {"sbc ", "SBC", "sb", "", "gpr\n"}) {
        auto rec = fixtures::sample_measurement(64, 6);
        rec->method = method;
        rec->scan_results_enabled = 1;
        limits_record limits;
        limits.milligrams_min_limit = 1e6;
        limits.percentage_min.assign(4, 10.0);
        output_record out(64, 4, 6);
        run_calculate(rec->get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), codes{70110}) << '"' << method << '"';
        EXPECT_EQ(out.total_milligrams, 0.0) << '"' << method << '"';
        EXPECT_EQ(out.milligrams, values(4, 0.0)) << '"' << method << '"';
        EXPECT_EQ(out.percentages, values(4, 0.0)) << '"' << method << '"';
        EXPECT_EQ(out.flow_rate, -1.0) << '"' << method << '"';
        EXPECT_EQ(out.accepted_scan_count, 6u) << '"' << method << '"';
        EXPECT_EQ(out.scan_percentages, values(24, 0.0)) << '"' << method << '"';
    }
}

TEST(RunCalculate, BlockageCheckOnlyInBlockageModeTable) {
    struct row {
        const char *name;
        std::uint32_t mode;
        double blockage_milligrams_limit;
        codes expected;
    };
    // Stored spectra equal to the current one: 80000 whenever the check runs.
    const row rows[] = {
        {"normal mode", 0, 10000, {}},
        {"blockage mode", 1, 10000, {80000}},
        {"blockage mode, too many milligrams", 1, 100, {80010}},
        {"normal mode ignores the blockage limit", 0, 100, {}},
        {"mode 2", 2, 100, {}},
    };
    for (const row &r : rows) {
        auto rec = fixtures::sample_measurement(64, 6);
        rec->blockage_mode = r.mode;
        rec->stored_count = 2;
        for (std::uint32_t p = 0; p < 64; ++p) rec->current_spectrum[p] = fixtures::lamp_level(p, 64);
        rec->stored_spectra = rec->current_spectrum;
        rec->stored_spectra.insert(rec->stored_spectra.end(), rec->current_spectrum.begin(),
                                   rec->current_spectrum.end());
        limits_record limits;
        limits.blockage_milligrams_limit = r.blockage_milligrams_limit;
        output_record out(64, 4);
        run_calculate(rec->get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
    }
}

// ---------------------------------------------------------------------------
// A "gpr" calibration

namespace {

// A small GPR calibration for a record of sample_measurement: optionally a
// total model without training vectors whose linear basis predicts 1000
// times the mean of the window of the resampled vendral spectrum (about
// 200 mg), and one constituent model with fixed predictions: milligrams of
// protein, moisture and oil in the "milligram" domain, percentages of
// protein and moisture in the "percentage" domain.
void small_gpr(gpr_fixtures::calibration_record &calibration, const measurement_record &rec,
               const char *domain, bool with_total) {
    const std::uint32_t n = rec.pixel_count;
    const std::uint32_t d = rec.window_pixel_count;
    calibration.domain = domain;
    calibration.max_feature_count = n;
    calibration.total_models.clear();
    if (with_total) {
        gpr_fixtures::model_values total;
        total.input_count = n;
        total.feature_count = d;
        total.basis_function = "linear";
        total.basis_count = d + 1;
        total.preprocessing.window_start = rec.first_pixel;
        total.preprocessing.window_end = rec.last_pixel;
        gpr_fixtures::target_values t;
        t.name = "total";
        t.beta.assign(d + 1, 1000.0 / d);
        t.beta[0] = 0.0;
        t.kernel_parameters = {1.0, 1.0};
        total.targets.push_back(t);
        calibration.total_models.push_back(total);
    }
    calibration.constituent_models = {
        std::string(domain) == "milligram"
            ? gpr_fixtures::constant_model(n, {{"protein", 30.0}, {"moisture", 28.0}, {"oil", 8.0}})
            : gpr_fixtures::constant_model(n, {{"protein", 12.0}, {"moisture", 14.0}})};
    calibration.get();
}

}  // namespace

TEST(RunCalculate, GprResultsAreThoseOfTheGprFunctions) {
    for (const char *domain : {"milligram", "percentage"}) {
        auto rec = fixtures::sample_measurement(128, 8);
        gpr_fixtures::calibration_record calibration;
        small_gpr(calibration, *rec, domain, true);
        rec->method = "gpr";
        rec->gpr = calibration.get();
        limits_record limits;
        output_record out(128, 4), expected(128, 4);
        run_calculate(rec->get(), out.get(), limits.get());

        values vendral(128);
        calculate_vendral(rec->get(), vendral.data());
        calculate_to_new_x_axis(rec->get(), vendral.data(), 1);
        calculate_results_gpr(rec->get(), vendral.data(), expected.get());
        EXPECT_EQ(out.codes(), codes{}) << domain;
        EXPECT_EQ(out.accepted_scan_count, 8u) << domain;
        EXPECT_NEAR(out.total_milligrams, 200.0, 20.0) << domain;
        EXPECT_TRUE(same_bits(out.total_milligrams, expected.total_milligrams)) << domain;
        EXPECT_TRUE(same_bits(out.flow_rate, expected.flow_rate)) << domain;
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(same_bits(out.milligrams[i], expected.milligrams[i])) << domain << i;
            EXPECT_TRUE(same_bits(out.percentages[i], expected.percentages[i])) << domain << i;
        }
    }
}

TEST(RunCalculate, GprMilligramCheckOnlyWithTotalModelsTable) {
    struct row {
        const char *name;
        bool with_total;
        double min, max;
        codes expected;
    };
    // With total models the screening rejects every scan that the final
    // check then judges too; without them neither runs.
    const row rows[] = {
        {"total models, too many milligrams", true, 20, 100, {30300, 60120}},
        {"total models, too few milligrams", true, 1e6, 5000, {30300, 60110}},
        {"no total models, limits that every total fails", false, 1e6, -1, {}},
    };
    for (const row &r : rows) {
        auto rec = fixtures::sample_measurement(64, 6);
        gpr_fixtures::calibration_record calibration;
        small_gpr(calibration, *rec, "percentage", r.with_total);
        rec->method = "gpr";
        rec->gpr = calibration.get();
        limits_record limits;
        limits.milligrams_min_limit = r.min;
        limits.milligrams_max_limit = r.max;
        output_record out(64, 4);
        run_calculate(rec->get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
        if (!r.with_total) {
            EXPECT_EQ(out.total_milligrams, 0.0) << r.name;
            EXPECT_EQ(out.flow_rate, -1.0) << r.name;
            EXPECT_EQ(out.percentages[0], 12.0) << r.name;  // as predicted, dry basis
        }
    }
}

// Windows that reach the ends of the spectrum or are empty, screening
// windows the shape test cannot use, an odd number of scans and a model of
// three: both pipelines run to the end with every check and screening on,
// reading nothing outside the host's arrays (the sanitizer build sees
// every array here at its exact size).
TEST(RunCalculate, EdgeWindowsReadNothingOutsideTheArrays) {
    struct row {
        const char *name;
        std::uint32_t first, last, window;
    };
    const std::uint32_t n = 48;
    const row rows[] = {
        {"pixel 1 to pixel n", 1, n, n},
        {"first pixel after the last", 30, 10, 0},
        {"screening points past the spectrum", 2, n - 1, n + 5},
        {"one pixel at the end", n, n, 1},
    };
    for (const row &r : rows) {
        for (const std::uint32_t constituents : {4u, 3u}) {
            auto rec = fixtures::sample_measurement(n, 7, 1, 3);
            if (constituents == 3) {
                rec->constituents.resize(3);
                rec->constituent_count = 3;
                rec->dft_values.resize(3);
                rec->constituents[0].name = "a";  // no names: default positions
                rec->constituents[1].name = "b";
            }
            rec->first_pixel = r.first, rec->last_pixel = r.last, rec->window_pixel_count = r.window;
            rec->scan_results_enabled = 1;
            rec->blockage_mode = 1;
            rec->stored_count = 2;
            rec->current_spectrum = rec->reference_spectrum;
            rec->stored_spectra = rec->reference_spectrum;
            rec->stored_spectra.insert(rec->stored_spectra.end(), rec->dark_spectrum.begin(),
                                       rec->dark_spectrum.end());
            limits_record limits(constituents);
            const std::uint32_t d = r.window >= 1 ? (r.window - 1) / 2 + 1 : 1;
            limits.mahalanobis_screening = 1;
            limits.mahalanobis_mean.assign(d, 0.5);
            limits.mahalanobis_inverse_covariance.assign(static_cast<std::size_t>(d) * d, 1.0);
            output_record out(n, constituents, 7);
            run_calculate(rec->get(), out.get(), limits.get());
            EXPECT_LE(out.error_count, 40u) << r.name;
            EXPECT_LE(out.accepted_scan_count, 7u) << r.name;
            EXPECT_FALSE(std::isnan(rec->sample_spectrum[n - 1])) << r.name;

            output_record reference(n, constituents);
            run_test_reference(rec->get(), reference.get(), limits.get());
            EXPECT_FALSE(std::isnan(rec->reference_spectrum[0])) << r.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Stack and threads

TEST(RunCalculate, RunsOnA256KiBStackAtFullSize) {
    // 1024 pixels, 1000 scans with every screening and the per-scan results,
    // 100 stored spectra: scratch grows with pixels + scans + window, never
    // with their products.
    const std::uint32_t n = 1024, m = 1000, h = 100;
    auto rec = fixtures::sample_measurement(n, m);
    rec->scan_results_enabled = 1;
    rec->blockage_mode = 1;
    rec->stored_count = h;
    rec->current_spectrum = rec->reference_spectrum;
    rec->stored_spectra.clear();
    for (std::uint32_t i = 0; i < h; ++i) {
        for (std::uint32_t p = 0; p < n; ++p) {
            rec->stored_spectra.push_back(rec->reference_spectrum[p] *
                                          (1.0 + 0.01 * fixtures::noise(20, i * n + p)));
        }
    }
    limits_record limits;
    // The shape screening over every second window pixel: 511 points.
    const std::uint32_t d = (rec->window_pixel_count - 1) / 2 + 1;
    limits.mahalanobis_screening = 1;
    limits.mahalanobis_mean.assign(d, 0.5);
    limits.mahalanobis_inverse_covariance.assign(static_cast<std::size_t>(d) * d, 0.0);
    for (std::uint32_t i = 0; i < d; ++i) limits.mahalanobis_inverse_covariance[i * d + i] = 1.0;
    output_record out(n, 4, m), sequential(n, 4, m);
    run_calculate(rec->get(), sequential.get(), limits.get());

    sample_input *sample = rec->get();
    const check_limits *l = limits.get();
    ASSERT_TRUE(fixtures::run_on_stack(256 * 1024, [&] { run_calculate(sample, out.get(), l); }));

    EXPECT_EQ(out.codes(), sequential.codes());
    EXPECT_EQ(out.accepted_scan_count, m);
    EXPECT_TRUE(same_bits(out.total_milligrams, sequential.total_milligrams));
    EXPECT_EQ(out.scan_percentages, sequential.scan_percentages);
}

TEST(RunCalculate, ConcurrentCallsOnDistinctRecordsMatchSequentialOnes) {
    auto a = fixtures::sample_measurement(256, 40, 1);
    auto b = fixtures::sample_measurement(256, 40, 2);
    limits_record limits;
    const check_limits *l = limits.get();
    output_record first(256, 4), second(256, 4), first_alone(256, 4), second_alone(256, 4);
    run_calculate(a->get(), first_alone.get(), l);
    run_calculate(b->get(), second_alone.get(), l);
    sample_input *sa = a->get();
    sample_input *sb = b->get();
    std::thread ta([&] {
        for (int i = 0; i < 20; ++i) run_calculate(sa, first.get(), l);
    });
    std::thread tb([&] {
        for (int i = 0; i < 20; ++i) run_calculate(sb, second.get(), l);
    });
    ta.join();
    tb.join();
    EXPECT_TRUE(same_bits(first.total_milligrams, first_alone.total_milligrams));
    EXPECT_TRUE(same_bits(second.total_milligrams, second_alone.total_milligrams));
    EXPECT_EQ(first.percentages, first_alone.percentages);
    EXPECT_EQ(second.percentages, second_alone.percentages);
    EXPECT_NE(first.total_milligrams, second.total_milligrams);
}

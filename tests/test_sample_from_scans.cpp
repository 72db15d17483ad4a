// The sample spectrum from scans: screening, balancing, the mean of the kept
// scans and the per-scan results.
#include "fixtures.h"
#include "gpr_fixtures.h"

using fixtures::limits_record;
using fixtures::measurement_record;
using fixtures::NaN;
using fixtures::output_record;
using fixtures::same_bits;
using values = std::vector<double>;

namespace {

// Scans of 32 pixels over a flat dark level of 100 and a reference level of
// 10100, so that a scan's vendral spectrum is the absorbance it was made
// with. The model predicts protein = 1000 times the mean of the resampled
// vendral spectrum (about 83 mg for an `ok` scan); the others stay 0.
constexpr std::uint32_t pixels = 32;

enum kind {
    ok,       // a band of height 0.5 at pixel 16
    dim,      // the same band at 0.04: below the vendral peak minimum 0.05
    heavy,    // at 5: about 830 mg, above the maximum of 400 mg
    light,    // at 0.1: about 17 mg, below the minimum of 20 mg
    shifted,  // the band of `ok` moved to pixel 8: a different shape
    other,    // `ok` plus a small second band: a shape close to `ok`
};

double band(std::uint32_t p, double centre) {
    const double u = (p - centre) / 3.0;
    return orvane::crmath::exp(-(u * u));
}

double absorbance(kind k, std::uint32_t p) {
    switch (k) {
        case ok: return 0.5 * band(p, 16);
        case dim: return 0.04 * band(p, 16);
        case heavy: return 5.0 * band(p, 16);
        case light: return 0.1 * band(p, 16);
        case shifted: return 0.5 * band(p, 8);
        case other: return 0.5 * band(p, 16) + 0.05 * band(p, 10);
    }
    return 0.0;
}

std::unique_ptr<measurement_record> scans_of(const std::vector<kind> &kinds) {
    const auto m = static_cast<std::uint32_t>(kinds.size());
    auto rec = std::make_unique<measurement_record>(pixels, m, 0);
    std::fill(rec->dark_spectrum.begin(), rec->dark_spectrum.end(), 100.0);
    std::fill(rec->reference_spectrum.begin(), rec->reference_spectrum.end(), 10100.0);
    for (std::uint32_t k = 0; k < m; ++k) {
        for (std::uint32_t p = 0; p < pixels; ++p) {
            rec->scan(rec->sample_scans, k)[p] = 100.0 + 10000.0 / (1.0 + absorbance(kinds[k], p));
        }
    }
    rec->constituents[0].coefficients.assign(pixels, 1000.0 / pixels);
    rec->get();
    return rec;
}

// The resampled vendral spectrum of scan k, from the public functions.
values resampled_scan(measurement_record &rec, std::uint32_t k) {
    values v(rec.pixel_count);
    const double *scan = rec.scan(rec.sample_scans, k);
    for (std::uint32_t p = 0; p < rec.pixel_count; ++p) {
        v[p] = (rec.reference_spectrum[p] - rec.dark_spectrum[p]) / (scan[p] - rec.dark_spectrum[p]) -
               1.0;
    }
    cubic_spline_smooth(rec.pixel_axis.data(), rec.calibration_axis.data(),
                        static_cast<std::int32_t>(rec.pixel_count), v.data(), &rec.smoothing_lambda);
    return v;
}

// The screening vector of a resampled spectrum: every second window pixel
// from the first, scaled to 0 .. 1.
values screening_vector(const measurement_record &rec, const values &v) {
    values s;
    const std::uint32_t h = (rec.window_pixel_count - 1) / 2;
    for (std::uint32_t j = 0; j <= h; ++j) s.push_back(v[rec.first_pixel - 1 + 2 * j]);
    double lo, hi;
    get_min_max(0, static_cast<std::int32_t>(h), s.data(), &lo, &hi);
    for (double &x : s) x = (x - lo) / (hi - lo);
    return s;
}

// Limits for the screening: milligrams 20 .. 400, the shape of an `ok` scan
// as the Mahalanobis mean with the identity as inverse covariance, limit 0.5.
void screening_limits(limits_record &limits, std::uint32_t screening = 1) {
    auto rec = scans_of({ok});
    const values mean_shape = screening_vector(*rec, resampled_scan(*rec, 0));
    const std::size_t d = mean_shape.size();
    limits.milligrams_max_limit = 400.0;
    limits.mahalanobis_screening = screening;
    limits.mahalanobis_mean = mean_shape;
    limits.mahalanobis_inverse_covariance.assign(d * d, 0.0);
    for (std::size_t i = 0; i < d; ++i) limits.mahalanobis_inverse_covariance[i * d + i] = 1.0;
    limits.mahalanobis_limit = 0.5;
    limits.get();
}

// The mean of the listed scans, summed in scan order.
values mean_of(measurement_record &rec, const std::vector<std::uint32_t> &kept) {
    values mean(rec.pixel_count, 0.0);
    for (std::uint32_t k : kept) {
        for (std::uint32_t p = 0; p < rec.pixel_count; ++p) {
            mean[p] = mean[p] + rec.scan(rec.sample_scans, k)[p];
        }
    }
    for (double &v : mean) v = v / static_cast<double>(kept.size());
    return mean;
}

std::vector<std::uint32_t> all_of(std::uint32_t m) {
    std::vector<std::uint32_t> all(m);
    for (std::uint32_t k = 0; k < m; ++k) all[k] = k;
    return all;
}

}  // namespace

TEST(SampleFromScans, ScreeningAndBalancingTable) {
    struct row {
        const char *name;
        std::vector<kind> kinds;
        std::uint32_t screening;
        std::vector<std::uint32_t> kept;  // empty: none kept, the mean of all
        double percentage;
    };
    const row rows[] = {
        {"every scan passes", {ok, ok, ok, ok}, 1, {0, 1, 2, 3}, 100},
        {"scan 0 low: scan 1 goes too", {dim, ok, ok, ok}, 1, {2, 3}, 50},
        {"scans 0 and 1 rejected: balanced already", {dim, heavy, ok, ok}, 1, {2, 3}, 50},
        {"scans 1 and 3 rejected: 0 and 2 go too", {ok, light, ok, shifted}, 1, {}, 0},
        {"one odd scan rejected: scan 0 goes too", {ok, shifted, ok, ok, ok}, 1, {2, 3, 4}, 60},
        {"scan 3 rejected of six: scan 0 goes too", {ok, ok, ok, dim, ok, ok}, 1, {1, 2, 4, 5},
         200.0 / 3.0},
        {"the odd walk runs out of scans", {dim, ok, dim, ok, dim}, 1, {}, 0},
        {"a single rejected scan has no partner", {light}, 1, {}, 0},
        {"a shape close to the mean is kept", {other, ok}, 1, {0, 1}, 100},
        {"screening 0 keeps every shape", {shifted, ok, shifted, ok}, 0, {0, 1, 2, 3}, 100},
        {"screening 2 keeps every shape", {shifted, ok, shifted, ok}, 2, {0, 1, 2, 3}, 100},
    };
    for (const row &r : rows) {
        auto rec = scans_of(r.kinds);
        limits_record limits;
        screening_limits(limits, r.screening);
        output_record out(pixels, 4);
        calculate_sample_from_scans(rec->get(), out.get(), limits.get());
        const auto m = static_cast<std::uint32_t>(r.kinds.size());
        const values expected = mean_of(*rec, r.kept.empty() ? all_of(m) : r.kept);
        EXPECT_EQ(out.accepted_scan_count, r.kept.size()) << r.name;
        EXPECT_DOUBLE_EQ(out.accepted_scan_percentage, r.percentage) << r.name;
        // 100 x (A / m), not 100 A / m: 4 of 6 tells them apart.
        EXPECT_TRUE(same_bits(out.accepted_scan_percentage,
                              100.0 * (static_cast<double>(r.kept.size()) / m)))
            << r.name;
        for (std::uint32_t p = 0; p < pixels; ++p) {
            EXPECT_TRUE(same_bits(rec->sample_spectrum[p], expected[p])) << r.name << ", " << p;
            EXPECT_TRUE(same_bits(out.sample_spectrum[p], expected[p])) << r.name << ", " << p;
        }
        EXPECT_EQ(out.error_count, 0u) << r.name;
    }
}

TEST(SampleFromScans, NoScansGiveANaNSpectrum) {
    auto rec = scans_of({});
    limits_record limits;
    output_record out(pixels, 4, 1);
    rec->scan_results_enabled = 1;
    calculate_sample_from_scans(rec->get(), out.get(), limits.get());
    EXPECT_EQ(out.accepted_scan_count, 0u);
    EXPECT_TRUE(std::isnan(out.accepted_scan_percentage));
    for (std::uint32_t p = 0; p < pixels; ++p) {
        EXPECT_TRUE(std::isnan(rec->sample_spectrum[p])) << p;
        EXPECT_TRUE(std::isnan(out.sample_spectrum[p])) << p;
    }
    EXPECT_EQ(out.scan_percentages, values(4, -1.0));
}

TEST(SampleFromScans, WithoutTestsNoScanIsRejected) {
    // No peak limit, no shape screening, and a method without a milligram
    // test: every kind of scan is kept, and no result is written.
    std::uint32_t no_total_models = 0;
    gpr_calibration gpr{};
    gpr.total_model_count = &no_total_models;
    for (const char *method : {"gpr", "SBC", "sbc ", ""}) {
        auto rec = scans_of({dim, heavy, light, shifted, ok});
        rec->method = method;
        rec->gpr = &gpr;
        limits_record limits;
        screening_limits(limits, 0);
        limits.vendral_peak_min_limit = NaN;
        output_record out(pixels, 4);
        calculate_sample_from_scans(rec->get(), out.get(), limits.get());
        EXPECT_EQ(out.accepted_scan_count, 5u) << method;
        EXPECT_EQ(out.total_milligrams, -1.0) << method;
        EXPECT_EQ(out.flow_rate, -1.0) << method;
        EXPECT_EQ(out.milligrams, values(4, -1.0)) << method;
    }
}

TEST(SampleFromScans, WindowsTheShapeScreeningCannotUse) {
    // A window of no pixels, or one whose every second pixel would run past
    // the spectrum, screens no shape; a single point normalises to NaN and
    // keeps the scan too.
    for (const std::uint32_t window : {0u, 1u, pixels + 2}) {
        auto rec = scans_of({shifted, ok, shifted, ok});
        limits_record limits;
        screening_limits(limits, 1);
        rec->window_pixel_count = window;
        output_record out(pixels, 4);
        calculate_sample_from_scans(rec->get(), out.get(), limits.get());
        EXPECT_EQ(out.accepted_scan_count, 4u) << "window of " << window;
    }
}

TEST(SampleFromScans, EachTestRejectsStrictlyAboveItsLimit) {
    // The shape distance and the total of an `other` scan, computed with
    // the public functions: equal to its limit keeps the two scans, the
    // next double beyond rejects both.
    auto rec = scans_of({other, other});
    const values v = resampled_scan(*rec, 0);
    limits_record limits;
    screening_limits(limits, 1);
    const values s = screening_vector(*rec, v);
    const double d = mahalanobis_distance(static_cast<std::int32_t>(s.size()), 0,
                                          static_cast<std::int32_t>(s.size()) - 1, s.data(),
                                          limits.mahalanobis_mean.data(),
                                          limits.mahalanobis_inverse_covariance.data());
    output_record probe(pixels, 4);
    calculate_milligrams_sbc(rec->get(), v.data(), probe.get());
    const double t = probe.total_milligrams;
    ASSERT_GT(d, 0.01);

    struct row {
        const char *name;
        double *limit;
        double value;
        std::uint32_t accepted;
    };
    const row rows[] = {
        {"distance equal to the limit", &limits.mahalanobis_limit, d, 2},
        {"distance above the limit", &limits.mahalanobis_limit, std::nextafter(d, 0.0), 0},
        {"total equal to the minimum", &limits.milligrams_min_limit, t, 2},
        {"total below the minimum", &limits.milligrams_min_limit, std::nextafter(t, 1e9), 0},
        {"total equal to the maximum", &limits.milligrams_max_limit, t, 2},
        {"total above the maximum", &limits.milligrams_max_limit, std::nextafter(t, 0.0), 0},
    };
    for (const row &r : rows) {
        const double saved = *r.limit;
        *r.limit = r.value;
        output_record out(pixels, 4);
        calculate_sample_from_scans(rec->get(), out.get(), limits.get());
        EXPECT_EQ(out.accepted_scan_count, r.accepted) << r.name;
        *r.limit = saved;
    }
}

TEST(SampleFromScans, PeakAndShapeTestsTakeTheirOwnPoints) {
    // The peak test takes the window maximum of the scan's vendral spectrum
    // on the pixel axis, before resampling; the shape test takes every
    // second of window_pixel_count pixels of the resampled one from
    // first_pixel, whatever the window's own length. The calibration axis is
    // shifted so that resampling moves every value. Two `other` scans: both
    // kept or both rejected.
    struct row {
        const char *name;
        std::uint32_t first, last, window;  // first and last from 1
        bool shape;                          // shape screening on, peak test off
        bool beyond;                         // limit: the measure, or the next double
                                             // on the rejecting side
        std::uint32_t accepted;
    };
    const row rows[] = {
        {"peak equal to the minimum", 2, 31, 30, false, false, 2},
        {"peak just below the minimum", 2, 31, 30, false, true, 0},
        {"a peak outside the window does not count", 2, 8, 7, false, false, 2},
        {"the same window, just below", 2, 8, 7, false, true, 0},
        {"window_pixel_count 9 of 28: distance of 5 points equal to the limit", 3, 30, 9, true,
         false, 2},
        {"window_pixel_count 9 of 28: just above", 3, 30, 9, true, true, 0},
    };
    for (const row &r : rows) {
        auto rec = scans_of({other, other});
        for (double &x : rec->calibration_axis) x = x + 0.7;
        rec->smoothing_lambda = 0.9;
        rec->first_pixel = r.first, rec->last_pixel = r.last, rec->window_pixel_count = r.window;
        rec->get();
        limits_record limits;
        screening_limits(limits, 0);

        values v(pixels);
        const double *scan = rec->scan(rec->sample_scans, 0);
        for (std::uint32_t p = 0; p < pixels; ++p) {
            v[p] = (rec->reference_spectrum[p] - rec->dark_spectrum[p]) /
                       (scan[p] - rec->dark_spectrum[p]) -
                   1.0;
        }
        const auto f = static_cast<std::int32_t>(r.first - 1);
        const auto l = static_cast<std::int32_t>(r.last - 1);
        double peak, resampled_peak;
        get_max(f, l, v.data(), &peak);
        const values resampled = resampled_scan(*rec, 0);
        get_max(f, l, resampled.data(), &resampled_peak);
        ASSERT_NE(peak, resampled_peak) << r.name << ": resampling should move the peak";
        double whole;
        get_max(0, pixels - 1, v.data(), &whole);

        if (r.shape) {
            // The Mahalanobis mean of h + 1 = 5 points, as the limits hold it.
            const values s = screening_vector(*rec, resampled);
            ASSERT_EQ(s.size(), 5u);
            limits.mahalanobis_screening = 1;
            limits.mahalanobis_mean = {0.1, 0.2, 0.4, 0.3, 0.2};
            limits.mahalanobis_inverse_covariance.assign(25, 0.0);
            for (int i = 0; i < 5; ++i) limits.mahalanobis_inverse_covariance[i * 6] = 1.0 + i;
            const double d = mahalanobis_distance(5, 0, 4, s.data(), limits.mahalanobis_mean.data(),
                                                  limits.mahalanobis_inverse_covariance.data());
            limits.vendral_peak_min_limit = NaN;
            limits.mahalanobis_limit = r.beyond ? std::nextafter(d, 0.0) : d;
        } else {
            // Outside a short window the scan is far brighter.
            if (r.last < 31) {
                ASSERT_GT(whole, 10.0 * peak) << r.name;
            }
            limits.vendral_peak_min_limit = r.beyond ? std::nextafter(peak, 1e9) : peak;
        }
        output_record out(pixels, 4);
        calculate_sample_from_scans(rec->get(), out.get(), limits.get());
        EXPECT_EQ(out.accepted_scan_count, r.accepted) << r.name;
    }
}

TEST(SampleFromScans, ScreeningLeavesTheLastScreenedScansResults) {
    // The milligram test writes the output's results scan by scan: the last
    // scan that reached it (scan 2; scan 3 fails the peak test first) leaves
    // its milligrams, its total and the flow rate from that total.
    for (const bool has_factor : {true, false}) {
        auto rec = scans_of({ok, heavy, other, dim});
        rec->has_flow_factor = has_factor;
        limits_record limits;
        screening_limits(limits, 0);
        output_record out(pixels, 4), expected(pixels, 4);
        calculate_sample_from_scans(rec->get(), out.get(), limits.get());
        const values v = resampled_scan(*rec, 2);
        calculate_milligrams_sbc(rec->get(), v.data(), expected.get());
        calculate_flow_rate(rec->get(), expected.get());
        EXPECT_TRUE(same_bits(out.total_milligrams, expected.total_milligrams));
        EXPECT_TRUE(same_bits(out.flow_rate, expected.flow_rate));
        EXPECT_EQ(out.milligrams, expected.milligrams);
        EXPECT_EQ(out.percentages, values(4, -1.0)) << "the screening computes no percentages";
    }
}

TEST(SampleFromScans, PerScanResultsOfTheProcessedScans) {
    // Protein from the first half of the pixels, moisture from the second,
    // so that the percentages follow each scan's shape.
    struct row {
        const char *name;
        std::vector<kind> kinds;
        std::uint32_t enabled;
        std::vector<std::uint32_t> rows;  // scans whose results fill rows 0, 1, ...
    };
    const row rows[] = {
        {"two kept scans of six", {dim, dim, ok, heavy, dim, shifted}, 1, {2, 5}},
        {"any non-zero value enables them", {ok, other, shifted}, 7, {0, 1, 2}},
        {"none kept: a row for every scan", {ok, light, shifted, dim}, 1, {0, 1, 2, 3}},
        {"disabled", {ok, other}, 0, {}},
    };
    for (const row &r : rows) {
        auto rec = scans_of(r.kinds);
        rec->scan_results_enabled = r.enabled;
        for (std::uint32_t p = 0; p < pixels; ++p) {
            rec->constituents[0].coefficients[p] = p < 16 ? 1000.0 / pixels : 0.0;
            rec->constituents[1].coefficients[p] = p < 16 ? 0.0 : 1000.0 / pixels;
        }
        limits_record limits;
        screening_limits(limits, 0);
        const auto m = static_cast<std::uint32_t>(r.kinds.size());
        output_record out(pixels, 4, m);
        calculate_sample_from_scans(rec->get(), out.get(), limits.get());
        values expected(static_cast<std::size_t>(m) * 4, -1.0);
        for (std::size_t j = 0; j < r.rows.size(); ++j) {
            const values v = resampled_scan(*rec, r.rows[j]);
            output_record scan_out(pixels, 4);
            calculate_results_sbc(rec->get(), v.data(), scan_out.get());
            std::copy(scan_out.percentages.begin(), scan_out.percentages.end(),
                      expected.begin() + static_cast<std::ptrdiff_t>(j * 4));
        }
        ASSERT_EQ(out.scan_percentages.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(same_bits(out.scan_percentages[i], expected[i])) << r.name << ", " << i;
        }
        if (!r.rows.empty()) {
            EXPECT_NE(expected[0], expected[4]) << r.name << ": rows should differ";
        }
    }
}

// ---------------------------------------------------------------------------
// A "gpr" calibration

namespace {

// A GPR total model without training vectors whose linear basis predicts
// 1000 times the mean of the window pixels 2 .. 31 of the resampled scan:
// about the totals the linear model above gives, so the kinds of scan keep
// their meaning. The constituent model predicts fixed milligrams of protein
// and moisture, whose percentages then follow each scan's total.
void linear_gpr(gpr_fixtures::calibration_record &calibration, bool with_total) {
    const std::uint32_t d = pixels - 2;
    gpr_fixtures::model_values total;
    total.input_count = pixels;
    total.feature_count = d;
    total.basis_function = "linear";
    total.basis_count = d + 1;
    total.preprocessing.window_start = 2;
    total.preprocessing.window_end = pixels - 1;
    gpr_fixtures::target_values t;
    t.name = "total";
    t.beta.assign(d + 1, 1000.0 / d);
    t.beta[0] = 0.0;
    t.kernel_parameters = {1.0, 1.0};
    total.targets.push_back(t);
    calibration.max_feature_count = pixels;
    calibration.total_models.clear();
    if (with_total) calibration.total_models.push_back(total);
    calibration.constituent_models = {
        gpr_fixtures::constant_model(pixels, {{"protein", 12.0}, {"moisture", 9.0}})};
    calibration.get();
}

}  // namespace

TEST(SampleFromScans, GprTotalModelsScreenTheMilligrams) {
    struct row {
        const char *name;
        std::vector<kind> kinds;
        bool with_total;
        std::vector<std::uint32_t> kept;
    };
    const row rows[] = {
        {"every scan passes", {ok, ok, other, ok}, true, {0, 1, 2, 3}},
        {"too many and too few milligrams", {ok, heavy, light, ok, ok, ok}, true, {0, 3, 4, 5}},
        {"the peak test still runs", {dim, ok, ok, ok}, true, {2, 3}},
        {"without total models no milligram test", {ok, heavy, light, ok}, false, {0, 1, 2, 3}},
    };
    for (const row &r : rows) {
        auto rec = scans_of(r.kinds);
        gpr_fixtures::calibration_record calibration;
        linear_gpr(calibration, r.with_total);
        rec->method = "gpr";
        rec->gpr = calibration.get();
        limits_record limits;
        screening_limits(limits, 0);
        output_record out(pixels, 4);
        calculate_sample_from_scans(rec->get(), out.get(), limits.get());
        EXPECT_EQ(out.accepted_scan_count, r.kept.size()) << r.name;
        const values expected = mean_of(*rec, r.kept);
        EXPECT_EQ(rec->sample_spectrum, expected) << r.name;
    }
}

TEST(SampleFromScans, GprPerScanResultsAndTheLastScreenedTotal) {
    // {ok, heavy, ok, other}: scan 1 is rejected, and with it scan 0. The
    // screening leaves the total of the last scan, the per-scan rows hold
    // calculate_results_gpr of scans 2 and 3.
    auto rec = scans_of({ok, heavy, ok, other});
    gpr_fixtures::calibration_record calibration;
    linear_gpr(calibration, true);
    rec->method = "gpr";
    rec->gpr = calibration.get();
    limits_record limits;
    screening_limits(limits, 0);
    output_record screened(pixels, 4), out(pixels, 4, 4);
    calculate_sample_from_scans(rec->get(), screened.get(), limits.get());
    rec->scan_results_enabled = 1;
    calculate_sample_from_scans(rec->get(), out.get(), limits.get());
    EXPECT_EQ(out.accepted_scan_count, 2u);

    output_record last(pixels, 4);
    const values v3 = resampled_scan(*rec, 3);
    calculate_total_milligrams_gpr(rec->gpr, v3.data(), last.get());
    calculate_flow_rate(rec->get(), last.get());
    EXPECT_TRUE(same_bits(screened.total_milligrams, last.total_milligrams));
    EXPECT_TRUE(same_bits(screened.flow_rate, last.flow_rate));
    EXPECT_EQ(screened.percentages, values(4, -1.0));

    values expected(16, -1.0);
    for (const std::uint32_t j : {0u, 1u}) {
        const values v = resampled_scan(*rec, 2 + j);
        output_record scan_out(pixels, 4);
        calculate_results_gpr(rec->get(), v.data(), scan_out.get());
        std::copy(scan_out.percentages.begin(), scan_out.percentages.end(),
                  expected.begin() + 4 * j);
    }
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_TRUE(same_bits(out.scan_percentages[i], expected[i])) << i;
    }
    EXPECT_NE(expected[0], expected[4]) << "the rows should differ";
}

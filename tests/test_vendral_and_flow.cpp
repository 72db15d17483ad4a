// The vendral spectrum, its resampling onto the calibration axis and the
// flow rate.
#include "fixtures.h"

using fixtures::Inf;
using fixtures::measurement_record;
using fixtures::NaN;
using fixtures::output_record;
using fixtures::same_bits;

// Each row fills three pixels with the same levels and expects (white - dark) / (sample - dark) -
// 1. For 3, 1, 5 that is 2 / 4 - 1 = -0.5. A zero divisor gets no special value: 8 / 0 gives
// infinity and 0 / 0 gives NaN, so a caller can meet non-finite pixels.
TEST(Vendral, RatioOfTheThreeSpectraTable) {
    struct row {
        const char *name;
        double white, dark, sample, expected;
    };
    const row rows[] = {
        {"half the light gives 1", 2, 0, 1, 1},
        {"sample equal to the reference gives 0", 7, 3, 7, 0},
        {"sample brighter than the reference is negative", 3, 1, 5, -0.5},
        {"sample at the dark level gives an infinity", 9, 1, 1, Inf},
        {"sample below the dark level", 9, 1, 0, -9},
        {"all three equal give NaN", 4, 4, 4, NaN},
        {"a NaN spectrum value gives NaN", NaN, 0, 1, NaN},
    };
    for (const row &r : rows) {
        measurement_record rec(3, 0, 0);
        for (std::uint32_t p = 0; p < 3; ++p) {
            rec.reference_spectrum[p] = r.white;
            rec.dark_spectrum[p] = r.dark;
            rec.sample_spectrum[p] = r.sample;
        }
        // No row expects 5, so a pixel that calculate_vendral leaves unwritten fails the check.
        double target[3] = {5, 5, 5};
        calculate_vendral(rec.get(), target);
        for (double v : target) {
            // NaN compares unequal to itself, so those rows need isnan; infinity compares equal
            // and can stay with EXPECT_EQ.
            if (std::isnan(r.expected)) {
                EXPECT_TRUE(std::isnan(v)) << r.name;
            } else {
                EXPECT_EQ(v, r.expected) << r.name;
            }
        }
    }
}

TEST(Vendral, DividesTheDifferencesThenSubtractsOne) {
    // (W - D) / (S - D) - 1 and not, say, (W - S) / (S - D): the two agree
    // mathematically but not in their last bits on realistic levels.
    const std::uint32_t n = 256;
    measurement_record rec(n, 0, 0);
    int differs_from_rearranged = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        rec.reference_spectrum[p] = fixtures::lamp_level(p, n) + 10.0 * fixtures::noise(4, p);
        rec.dark_spectrum[p] = fixtures::dark_level(p, n) + fixtures::noise(5, p);
        rec.sample_spectrum[p] = 0.4 * rec.reference_spectrum[p] + 50.0 * fixtures::noise(6, p);
    }
    std::vector<double> target(n);
    calculate_vendral(rec.get(), target.data());
    for (std::uint32_t p = 0; p < n; ++p) {
        const double w = rec.reference_spectrum[p], d = rec.dark_spectrum[p];
        const double s = rec.sample_spectrum[p];
        // The expected value repeats the order of operations, because the check is on bits: one
        // different rounding step already fails it.
        EXPECT_TRUE(same_bits(target[p], (w - d) / (s - d) - 1.0)) << p;
        if (target[p] != (w - s) / (s - d)) ++differs_from_rearranged;
    }
    // Guards the data rather than the function: if both forms agreed at each pixel, the bit check
    // above could not tell which one is in use.
    EXPECT_GT(differs_from_rearranged, 0) << "the data should tell the two forms apart";
}

TEST(FlowRate, TotalTimesFactorOrQuietNaN) {
    struct row {
        const char *name;
        bool has_factor;
        double factor, total, expected;
    };
    const row rows[] = {
        {"factor 0.5 and 40 mg", true, 0.5, 40, 20},
        {"factor 0", true, 0, 40, 0},
        {"a NaN total", true, 0.5, NaN, NaN},
        {"no factor", false, 0.5, 40, NaN},
        {"no factor and no total", false, 0.5, 0, NaN},
    };
    for (const row &r : rows) {
        measurement_record rec(4, 0, 0);
        rec.has_flow_factor = r.has_factor;
        // Set even when has_factor is false: a function that ignored the flag would give 0.5 * 40
        // = 20 in the "no factor" row instead of NaN.
        rec.flow_factor = r.factor;
        output_record out(4, 4);
        out.total_milligrams = r.total;
        calculate_flow_rate(rec.get(), out.get());
        if (!r.has_factor) {
            // The default quiet NaN, whatever the total holds.
            EXPECT_EQ(fixtures::bits_of(out.flow_rate), 0x7ff8000000000000u) << r.name;
        } else if (std::isnan(r.expected)) {
            EXPECT_TRUE(std::isnan(out.flow_rate)) << r.name;
        } else {
            EXPECT_EQ(out.flow_rate, r.expected) << r.name;
        }
        // The total is an input here and must come back unchanged; comparing bits also works for
        // the row whose total is NaN.
        EXPECT_TRUE(same_bits(out.total_milligrams, r.total)) << r.name;
    }
}

TEST(NewXAxis, ModeSelectsTheResamplingTable) {
    // Mode 0 is linear interpolation, mode 1 the smoothing spline with the
    // record's lambda; any other mode leaves the spectrum as it is.
    auto rec = fixtures::sample_measurement(64, 1);
    std::vector<double> spectrum(64);
    for (std::uint32_t p = 0; p < 64; ++p) spectrum[p] = fixtures::sample_absorbance(p, 64);
    const auto n = static_cast<std::int32_t>(rec->pixel_count);
    std::vector<double> linear = spectrum, smooth = spectrum;
    linear_interpolation(rec->pixel_axis.data(), rec->calibration_axis.data(), n, linear.data());
    cubic_spline_smooth(rec->pixel_axis.data(), rec->calibration_axis.data(), n, smooth.data(),
                        &rec->smoothing_lambda);
    // If two of the three tables were equal, a wrong choice of mode could pass unnoticed, so the
    // test stops here.
    ASSERT_NE(linear, spectrum);
    ASSERT_NE(smooth, spectrum);
    ASSERT_NE(smooth, linear);
    struct row {
        std::int16_t mode;
        const std::vector<double> &expected;
    };
    // 256 has a zero low byte, so cutting the mode down to 8 bits would turn it into mode 0.
    const row rows[] = {{0, linear}, {1, smooth}, {2, spectrum}, {-1, spectrum}, {256, spectrum}};
    for (const row &r : rows) {
        // Resampling overwrites its argument, so each row starts from a fresh copy.
        std::vector<double> v = spectrum;
        calculate_to_new_x_axis(rec->get(), v.data(), r.mode);
        for (std::uint32_t p = 0; p < 64; ++p) {
            EXPECT_TRUE(same_bits(v[p], r.expected[p])) << "mode " << r.mode << ", pixel " << p;
        }
    }
}

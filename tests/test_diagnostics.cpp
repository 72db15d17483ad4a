// The instrument diagnostics: temperatures, spectrum level and deviation.
#include <functional>

#include "side_fixtures.h"

using fixtures::Inf;
using fixtures::NaN;
using fixtures::same_bits;
using side_fixtures::diagnostics_record;

namespace {

using diagnostic_fn = void (*)(const diagnostics_input *, diagnostics_output *);

// Runs the calculation and its entry on two copies of the record and checks
// that they wrote the same; returns the record the calculation wrote.
template <typename Setup>
void run_both(diagnostic_fn calculation, diagnostic_fn entry, std::uint32_t n, Setup setup,
              diagnostics_record &result) {
    // setup is applied to two records, so it must give the same inputs each time. result has to be
    // built with the same n as the copy made here.
    setup(result);
    calculation(result.in(), result.out());
    diagnostics_record again(n);
    setup(again);
    entry(again.in(), again.out());
    // Compares all the flags, including those the diagnostic should not touch, so a stray write by
    // just one of the two functions shows as well.
    EXPECT_EQ(again.ok, result.ok);
    for (std::size_t i = 0; i < result.values.size(); ++i) {
        // Compared by bits because several cases expect NaN, which == would reject.
        EXPECT_TRUE(same_bits(again.values[i], result.values[i])) << "value " << i;
    }
}

}  // namespace

TEST(DiagnosticsTemperature, RangesIncludeTheirEndsAndNaNFails) {
    struct temperature_case {
        const char *name;
        double value, lowest, highest;
        std::uint32_t ok;
    };
    // The table rules out both simple forms of the test. value >= lowest && value <= highest would
    // fail the cases with a NaN end, while !(value < lowest) && !(value > highest) would pass a
    // NaN value. So NaN is refused as a value but ignored as an end.
    const temperature_case cases[] = {
        {"inside", 20.0, 10.0, 30.0, 1},
        {"equal to the minimum", 10.0, 10.0, 30.0, 1},
        {"equal to the maximum", 30.0, 10.0, 30.0, 1},
        {"below", 9.999, 10.0, 30.0, 0},
        {"above", 30.001, 10.0, 30.0, 0},
        {"NaN", NaN, 10.0, 30.0, 0},
        {"NaN with NaN ends", NaN, NaN, NaN, 0},
        {"NaN minimum: only the maximum judges", -1e9, NaN, 30.0, 1},
        {"NaN maximum: only the minimum judges", 1e9, 10.0, NaN, 1},
        {"infinity", Inf, 10.0, 30.0, 0},
    };
    for (const temperature_case &c : cases) {
        // The same case on each of the three temperatures, the other two
        // inside their default ranges.
        for (int which = 0; which < 3; ++which) {
            diagnostics_record d(4);
            run_both(
                calculate_diagnostics_temperature, run_calculate_diagnostics_temperature, 4,
                [&](diagnostics_record &r) {
                    // The pointer arrays let one setup place the case on whichever temperature is
                    // under test. The lambda runs twice, once for each record in run_both.
                    double *value[] = {&r.temperature_0, &r.temperature_1, &r.temperature_2};
                    double *lowest[] = {&r.temperature_0_min, &r.temperature_1_min,
                                        &r.temperature_2_min};
                    double *highest[] = {&r.temperature_0_max, &r.temperature_1_max,
                                         &r.temperature_2_max};
                    *value[which] = c.value;
                    *lowest[which] = c.lowest;
                    *highest[which] = c.highest;
                },
                d);
            // The values the record starts with; each must be copied to the output even when
            // another temperature fails.
            const double defaults[] = {20.0, 30.0, 40.0};
            for (int t = 0; t < 3; ++t) {
                EXPECT_EQ(d.ok[t], t == which ? c.ok : 1u) << c.name << " on " << which;
                EXPECT_TRUE(same_bits(d.values[t], t == which ? c.value : defaults[t]))
                    << c.name << " copied on " << which;
            }
            // The fields of the other diagnostics are left alone.
            EXPECT_EQ(d.ok[3], 7u);
            EXPECT_EQ(d.ok[4], 7u);
            EXPECT_EQ(d.ok[5], 7u);
            EXPECT_TRUE(same_bits(d.values[5], -1.0));
        }
    }
}

TEST(DiagnosticsSpectrumLevel, LevelAndDeviationCases) {
    constexpr std::uint32_t n = 6;
    struct level_case {
        const char *name;
        std::function<void(diagnostics_record &)> setup;
        std::uint32_t level_ok, deviation_ok;
        double level, deviation;
    };
    // Reference 100 .. 105; the window is pixels 2 to 5 (from 1).
    auto base = [](diagnostics_record &r) {
        for (std::uint32_t p = 0; p < n; ++p) r.reference_spectrum[p] = 100.0 + p;
        r.first_pixel = 2;
        r.last_pixel = 5;
        r.scans_per_group = 2;
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t p = 0; p < n; ++p) r.scan(k)[p] = r.reference_spectrum[p];
        }
        r.deviation_limit = 0.0;
    };
    // After each setup come the two expected flags, level before deviation, and then the two
    // values in the same order.
    const level_case cases[] = {
        {"scans equal to the reference", [&](diagnostics_record &r) { base(r); }, 1, 1, 150.0,
         0.0},
        {"differences outside the window are ignored",
         [&](diagnostics_record &r) {
             base(r);
             // Indices 0 and 5 are pixels 1 and 6, the direct neighbours of the window, so a
             // window off by one at either end would pick up a huge difference.
             r.scan(0)[0] = 1e6;
             r.scan(1)[5] = -1e6;
         },
         1, 1, 150.0, 0.0},
        {"the mean of the scans, not one scan",
         [&](diagnostics_record &r) {
             base(r);
             // Scan 0 alone is off by 3.0, which would exceed the limit. The mean is off by 1.25,
             // equal to the limit, and that still passes.
             r.scan(0)[2] = 102.0 + 3.0;  // mean 102 + 1.25, deviation 1.25
             r.scan(1)[2] = 102.0 - 0.5;
             r.deviation_limit = 1.25;
         },
         1, 1, 150.0, 1.25},
        {"a deviation above its limit fails",
         [&](diagnostics_record &r) {
             base(r);
             // The mean lies below the reference, at 102.5 against 104, so the difference counts
             // by its size, 1.5, and not by its sign.
             r.scan(0)[4] = 104.0 - 3.0;  // mean 104 - 1.5 at the last window pixel
             r.scan(1)[4] = 104.0;
             r.deviation_limit = 1.25;
         },
         1, 0, 150.0, 1.5},
        {"the largest of several, first window pixel",
         [&](diagnostics_record &r) {
             base(r);
             // Index 1 gives a difference of 4. Index 3, changed in one scan of two, gives 1, so a
             // later and smaller difference must not replace the largest.
             r.scan(0)[1] = 101.0 + 4.0;
             r.scan(1)[1] = 101.0 + 4.0;
             r.scan(0)[3] = 103.0 + 2.0;
         },
         1, 0, 150.0, 4.0},
        {"a NaN difference is passed over",
         [&](diagnostics_record &r) {
             base(r);
             // One NaN scan makes the mean at index 2 NaN. The search has to go on past it and
             // still find the 1.0 at index 3.
             r.scan(0)[2] = NaN;
             r.scan(0)[3] = 103.0 + 1.0;
             r.scan(1)[3] = 103.0 + 1.0;
             r.deviation_limit = 2.0;
         },
         1, 1, 150.0, 1.0},
        {"no scans: every difference is NaN, deviation 0",
         [&](diagnostics_record &r) {
             base(r);
             // The mean of no scans is 0 / 0 at each pixel. None of these NaN differences replaces
             // the starting maximum of 0.
             r.scans_per_group = 0;
         },
         1, 1, 150.0, 0.0},
        {"an empty window gives 0",
         [&](diagnostics_record &r) {
             base(r);
             // A large value that must go unseen: the window from 4 to 3 holds no pixel, so the
             // deviation stays 0 and passes even with a limit of 0.
             r.scan(0)[2] = 1e6;
             r.first_pixel = 4;
             r.last_pixel = 3;
         },
         1, 1, 150.0, 0.0},
        {"NaN deviation limit passes",
         [&](diagnostics_record &r) {
             base(r);
             // Both scans are changed, so the mean is 1e6 itself and the deviation is 999898. No
             // comparison with a NaN limit is true, so it does not count as exceeded.
             r.scan(0)[2] = 1e6;
             r.scan(1)[2] = 1e6;
             r.deviation_limit = NaN;
         },
         1, 1, 150.0, 1e6 - 102.0},
        {"NaN level fails without touching the deviation",
         [&](diagnostics_record &r) {
             base(r);
             // The NaN is copied to the output and fails the level flag, while the deviation is
             // still calculated and judged by itself.
             r.level = NaN;
         },
         0, 1, NaN, 0.0},
        {"level equal to its minimum",
         [&](diagnostics_record &r) {
             base(r);
             // The range includes its ends: 100 passes here and 200 in the next case, while 99.5
             // and 200.5 further down fail.
             r.level = r.level_min;
         },
         1, 1, 100.0, 0.0},
        {"level equal to its maximum",
         [&](diagnostics_record &r) {
             base(r);
             r.level = r.level_max;
         },
         1, 1, 200.0, 0.0},
        {"level below its minimum",
         [&](diagnostics_record &r) {
             base(r);
             r.level = 99.5;
         },
         0, 1, 99.5, 0.0},
        {"level above its maximum",
         [&](diagnostics_record &r) {
             base(r);
             r.level = 200.5;
         },
         0, 1, 200.5, 0.0},
    };
    for (const level_case &c : cases) {
        diagnostics_record d(n);
        run_both(calculate_diagnostics_spectrum_level, run_calculate_diagnostics_spectrum_level,
                 n, c.setup, d);
        EXPECT_EQ(d.ok[3], c.level_ok) << c.name;
        EXPECT_EQ(d.ok[4], c.deviation_ok) << c.name;
        EXPECT_TRUE(same_bits(d.values[3], c.level)) << c.name;
        EXPECT_TRUE(same_bits(d.values[4], c.deviation)) << c.name;
        // The temperature fields 0 to 2 and the noise field 5 must keep their starting values.
        for (int i : {0, 1, 2, 5}) {
            EXPECT_EQ(d.ok[i], 7u) << c.name;
            EXPECT_TRUE(same_bits(d.values[i], -1.0)) << c.name;
        }
    }
}

TEST(DiagnosticsSpectrumLevel, AveragesOnlyTheFirstGroupOfScans) {
    diagnostics_record d(3);
    d.scans_per_group = 3;
    // With three scans per group, the fourth row starts the second group. Its 9e9 would swamp the
    // mean if it were included.
    const double rows[4][3] = {{1.0, 2.0, 0.1}, {1.0, 2.0, 0.2}, {1.0, 2.0, 0.4}, {9e9, 9e9, 9e9}};
    for (std::uint32_t k = 0; k < 4; ++k) std::copy(rows[k], rows[k] + 3, d.scan(k));
    // The first two pixels match the reference exactly. The third has reference 0, so its
    // deviation is the bare mean of 0.1, 0.2 and 0.4.
    d.reference_spectrum = {1.0, 2.0, 0.0};
    d.deviation_limit = 1.0;
    calculate_diagnostics_spectrum_level(d.in(), d.out());
    // The scans are summed in order and divided by their number.
    EXPECT_TRUE(same_bits(d.values[4], ((0.0 + 0.1) + 0.2 + 0.4) / 3.0));
    EXPECT_EQ(d.ok[4], 1u);
}

// ---- Noise level ----------------------------------------------------------

namespace {

// Group b of g groups of s scans of n pixels: scan k of group b is
// base[p] + b * step[p] + k * wobble[p], so the group means differ by group.
void fill_groups(diagnostics_record &r, std::uint32_t g, std::uint32_t s) {
    const std::uint32_t n = r.pixel_count;
    r.group_count = g;
    r.scans_per_group = s;
    for (std::uint32_t b = 0; b < g; ++b) {
        for (std::uint32_t k = 0; k < s; ++k) {
            double *scan = r.scan(b * s + k);
            for (std::uint32_t p = 0; p < n; ++p) {
                // The group term grows with the square of b, so the steps between groups are
                // unequal. For b = 2, k = 1 and p = 4 the value is 1000 + 12 + 1.5 * 4 + 0.125 =
                // 1018.125.
                scan[p] = 1000.0 + 3.0 * p + (0.5 + 0.25 * p) * b * b + 0.125 * k * (p % 3);
            }
        }
    }
}

// The estimate computed here step by step: group means, centred columns,
// the median of the leading singular values, then the scaling.
double expected_noise(diagnostics_record &r, double factor) {
    const std::uint32_t n = r.pixel_count, g = r.group_count, s = r.scans_per_group;
    // One row per group and one column per pixel, stored row by row.
    std::vector<double> matrix(static_cast<std::size_t>(g) * n, 0.0);
    for (std::uint32_t b = 0; b < g; ++b) {
        for (std::uint32_t p = 0; p < n; ++p) {
            double sum = 0.0;
            // Summed in scan order from 0.0. The result is compared by bits, and another order
            // could round differently.
            for (std::uint32_t k = 0; k < s; ++k) sum = sum + r.scan(b * s + k)[p];
            matrix[b * n + p] = sum / static_cast<double>(s);
        }
    }
    for (std::uint32_t p = 0; p < n; ++p) {
        double sum = 0.0;
        for (std::uint32_t b = 0; b < g; ++b) sum = sum + matrix[b * n + p];
        // The mean of the column is complete before any element of it is changed; subtracting it
        // leaves only the differences between groups.
        const double column_mean = sum / static_cast<double>(g);
        for (std::uint32_t b = 0; b < g; ++b) matrix[b * n + p] = matrix[b * n + p] - column_mean;
    }
    std::vector<double> w(n);
    std::int32_t flag = 0;
    singular_values(static_cast<std::int32_t>(g), static_cast<std::int32_t>(n), matrix.data(),
                    w.data(), &flag);
    double median = 0.0;
    // A matrix of g rows and n columns has at most min(g, n) nonzero singular values. With g = 4
    // and n = 8 the median is taken over four values; the other entries of w would pull it towards
    // 0.
    get_median(static_cast<std::int32_t>(std::min(g, n)), w.data(), &median);
    // The conversion to double comes before the subtraction: in unsigned arithmetic, 0 - 1 would
    // wrap to a huge number.
    const double a = std::sqrt((static_cast<double>(s) - 1.0) / (static_cast<double>(g) - 1.0));
    const double b = std::sqrt(static_cast<double>(r.noise_average_count));
    // The grouping is part of the expected value, because regrouping the factors could change the
    // last bit.
    return ((a / b) * factor / 4.2902137876141255) * median;
}

// Runs the calculation on r itself, so that callers can read r.ok[5] afterwards, and checks the
// entry on a fresh record. That record receives just the fields copied here; a test that varies
// another input of the noise must add it to the copies.
double noise_of(diagnostics_record &r) {
    calculate_diagnostics_noise_level(r.in(), r.out());
    const double noise = r.values[5];
    diagnostics_record again(r.pixel_count);
    again.scans = r.scans;
    again.group_count = r.group_count;
    again.scans_per_group = r.scans_per_group;
    again.noise_scale_code = r.noise_scale_code;
    again.noise_average_count = r.noise_average_count;
    again.noise_limit = r.noise_limit;
    run_calculate_diagnostics_noise_level(again.in(), again.out());
    EXPECT_TRUE(same_bits(again.values[5], noise));
    EXPECT_EQ(again.ok[5], r.ok[5]);
    return noise;
}

}  // namespace

TEST(DiagnosticsNoiseLevel, ScaleCodes) {
    struct code_case {
        std::uint32_t code;
        double factor;
    };
    // The seven codes from 768 to 3840, spaced 512 apart, stand for 50 to 350 in steps of 50. The
    // other codes listed are their own factor: 769 lies next to a code and stays 769, and 4096
    // stays 4096.
    const code_case cases[] = {
        {768, 50},   {1280, 100}, {1792, 150}, {2304, 200}, {2816, 250},
        {3328, 300}, {3840, 350}, {200, 200},  {350, 350},  {351, 351},
        {1000, 1000}, {769, 769}, {4096, 4096}, {1, 1},
    };
    for (const code_case &c : cases) {
        diagnostics_record d(8);
        fill_groups(d, 4, 3);
        d.noise_average_count = 2;
        d.noise_scale_code = c.code;
        // An infinite limit lets every finite noise pass, so the flag of 1 does not depend on the
        // factor.
        d.noise_limit = fixtures::Inf;
        const double noise = noise_of(d);
        EXPECT_TRUE(same_bits(noise, expected_noise(d, c.factor))) << c.code;
        // If both results were 0, the comparison above would hold for any factor.
        EXPECT_GT(noise, 0.0) << c.code;
        EXPECT_EQ(d.ok[5], 1u) << c.code;
    }
    // 0x900 and 200 select the same factor, bit for bit.
    diagnostics_record coded(8), plain(8);
    fill_groups(coded, 4, 3);
    fill_groups(plain, 4, 3);
    coded.noise_scale_code = 2304;
    plain.noise_scale_code = 200;
    EXPECT_TRUE(same_bits(noise_of(coded), noise_of(plain)));
}

TEST(DiagnosticsNoiseLevel, GroupCountsAndLimits) {
    // Two groups whose centred rows are u and -u: the singular values are
    // sqrt(2) |u| and zeros, so the median of the leading two is half the first.
    {
        diagnostics_record d(3);
        d.group_count = 2;
        d.scans_per_group = 1;
        const double u[3] = {1.0, 2.0, 2.0};  // |u| = 3
        for (std::uint32_t p = 0; p < 3; ++p) {
            d.scan(0)[p] = 10.0 + u[p];
            d.scan(1)[p] = 10.0 - u[p];
        }
        // Code 1 gives the factor 1, so the factor drops out of the expected value.
        d.noise_scale_code = 1;
        d.noise_limit = fixtures::Inf;
        // a = sqrt(0 / 1) = 0 with a single scan per group.
        EXPECT_TRUE(same_bits(noise_of(d), 0.0));
        // Scans 0 and 1 now form the first group and 2 and 3 the second. Scan 0 already holds 10 +
        // u; scan 1, which was the second group before, has to be rewritten. The group means stay
        // as they were.
        d.scans_per_group = 2;
        for (std::uint32_t p = 0; p < 3; ++p) {
            d.scan(1)[p] = 10.0 + u[p];
            d.scan(2)[p] = 10.0 - u[p];
            d.scan(3)[p] = 10.0 - u[p];
        }
        // a = 1, b = 1, the median sqrt(2) * 3 / 2.
        EXPECT_TRUE(fixtures::close_to(noise_of(d), (std::sqrt(2.0) * 3.0 / 2.0) / 4.2902137876141255,
                                       1e-14));
    }
    // (s - 1) / (g - 1) is a quotient of doubles: 1 / 2, not 0.
    {
        diagnostics_record d(6);
        fill_groups(d, 3, 2);
        d.noise_limit = fixtures::Inf;
        // Here a is sqrt(1 / 2). An integer quotient would make it 0, and the noise with it, which
        // the check for a positive noise would catch.
        const double noise = noise_of(d);
        EXPECT_TRUE(same_bits(noise, expected_noise(d, 1.0)));
        EXPECT_GT(noise, 0.0);
    }
    // One group: the centred matrix is zero and a is infinite: NaN, passed.
    {
        diagnostics_record d(5);
        // a is sqrt(3 / 0), infinite, and the median is 0. Their product is NaN, which does not
        // count as above the limit of 0.
        fill_groups(d, 1, 4);
        d.noise_limit = 0.0;
        EXPECT_TRUE(std::isnan(noise_of(d)));
        EXPECT_EQ(d.ok[5], 1u);
    }
    // No group: no singular value to take, a NaN median.
    {
        diagnostics_record d(5);
        // With zero groups this writes no scan and just sets the two counts.
        fill_groups(d, 0, 4);
        d.scan(0);
        d.noise_limit = 0.0;
        EXPECT_TRUE(std::isnan(noise_of(d)));
        EXPECT_EQ(d.ok[5], 1u);
    }
    // Fewer than three pixels: the message of singular_values, a NaN noise.
    {
        diagnostics_record d(2);
        fill_groups(d, 3, 2);
        d.noise_limit = 0.0;
        // Calls the calculation directly, because noise_of would go on to run the entry as well.
        // The captured text must match as a whole, so the message may appear only once.
        const std::string printed = fixtures::captured_stdout(
            [&] { calculate_diagnostics_noise_level(d.in(), d.out()); });
        EXPECT_EQ(printed, "\nERROR: Householder dimension too small\n");
        EXPECT_TRUE(std::isnan(d.values[5]));
        EXPECT_EQ(d.ok[5], 1u);
    }
    // Identical group means: singular values 0, noise 0.
    {
        diagnostics_record d(4);
        d.group_count = 3;
        d.scans_per_group = 2;
        for (std::uint32_t k = 0; k < 6; ++k) {
            // The scans of a group lie 1 below and 1 above 5 + p, so their mean is exactly 5 + p
            // in each group. Scatter inside a group therefore adds nothing to the noise.
            for (std::uint32_t p = 0; p < 4; ++p) d.scan(k)[p] = 5.0 + p + (k % 2 ? 1.0 : -1.0);
        }
        d.noise_limit = 0.0;
        EXPECT_TRUE(same_bits(noise_of(d), 0.0));
        EXPECT_EQ(d.ok[5], 1u);
    }
    // The limit: above it fails, equal to it passes, NaN passes.
    {
        diagnostics_record d(8);
        fill_groups(d, 4, 3);
        d.noise_limit = fixtures::Inf;
        const double noise = noise_of(d);
        // The largest double below the noise: the smallest possible excess over the limit must
        // already fail.
        d.noise_limit = std::nextafter(noise, 0.0);
        noise_of(d);
        EXPECT_EQ(d.ok[5], 0u);
        // The same number as limit and as noise. It works because repeated calls on unchanged
        // scans give the same bits.
        d.noise_limit = noise;
        noise_of(d);
        EXPECT_EQ(d.ok[5], 1u);
        d.noise_limit = NaN;
        noise_of(d);
        EXPECT_EQ(d.ok[5], 1u);
        // Only the noise fields are written.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(d.ok[i], 7u);
            EXPECT_TRUE(same_bits(d.values[i], -1.0));
        }
    }
}

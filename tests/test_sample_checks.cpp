// Sample spectrum checks: accepted scans, sample spikes, the level and the
// roughness of the vendral spectrum, and the repair of non-finite pixels.
#include "fixtures.h"

using fixtures::Inf;
using fixtures::limits_record;
using fixtures::measurement_record;
using fixtures::NaN;
using fixtures::output_record;
using fixtures::same_bits;
using codes = std::vector<std::uint32_t>;

// ---------------------------------------------------------------------------
// Accepted scans

TEST(SampleScansOutliers, CountAndPercentageTable) {
    // The count is judged before the percentage: a count of 0 gives 30300 even beside 100 %, and
    // 30310 needs at least one accepted scan. The percentage test is a strict less-than, so 50
    // against a limit of 50 passes and 49.9 does not, and a NaN on either side compares false and
    // raises nothing.
    struct row {
        const char *name;
        std::uint32_t accepted;
        double percentage, limit;
        codes expected;
    };
    // Default limit: 50 %.
    const row rows[] = {
        {"enough scans", 8, 80, 50, {}},
        {"a percentage equal to the limit", 5, 50, 50, {}},
        {"a percentage below the limit", 4, 49.9, 50, {30310}},
        {"no scan accepted: 30300 only", 0, 0, 50, {30300}},
        {"no scan accepted, whatever the percentage", 0, 100, 50, {30300}},
        {"no scans at all (NaN percentage)", 0, NaN, 50, {30300}},
        {"a NaN percentage", 3, NaN, 50, {}},
        {"a NaN limit", 1, 1, NaN, {}},
    };
    for (const row &r : rows) {
        limits_record limits;
        limits.accepted_scans_min_percentage = r.limit;
        output_record out(4, 4);
        // The check takes both measures from the output record. They are set by hand and not
        // derived from each other, so a row can pair values that disagree, such as 0 scans with
        // 100 %.
        out.accepted_scan_count = r.accepted;
        out.accepted_scan_percentage = r.percentage;
        check_sample_scans_outliers(out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
        EXPECT_EQ(out.flag(30), r.accepted == 0) << r.name;
        // Bit 31 belongs to 30310: a count of 0 sets bit 30 and has to leave bit 31 clear.
        EXPECT_EQ(out.flag(31), r.expected == codes{30310}) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Spikes in the sample spectrum

// Ten pixels at level 100, window 2 .. 9. Spike limits 0.7 .. 1.5.
TEST(SampleSpikes, RatioToTheNeighboursTable) {
    // first and last count pixels from 1 while the list of changed pixels counts from 0, so index
    // 8 is pixel 9, the last one of the window 2 .. 9.
    struct row {
        const char *name;
        std::uint32_t first, last;
        std::vector<std::pair<std::uint32_t, double>> pixels;  // index from 0, value
        codes expected;
    };
    // With neighbours at 100, a pixel of 200 has the ratio 2.0, above 1.5, and one of 50 has 0.5,
    // below 0.7. A tested pixel needs a neighbour on both sides, which is why pixels 1 and n are
    // left out even when the window names them. In the row with the window 4 .. 7 the tested
    // indices are 3 to 6 and their neighbours reach from 2 to 7, so the spikes at 1 and 8 touch no
    // ratio.
    const row rows[] = {
        {"a flat spectrum", 2, 9, {}, {}},
        {"a pixel at twice its neighbours", 2, 9, {{4, 200}}, {30200}},
        {"a dip to half its neighbours", 2, 9, {{6, 50}}, {30200}},
        {"a spike and a dip raise it once", 2, 9, {{3, 200}, {6, 50}}, {30200}},
        {"a spike on the last window pixel", 2, 9, {{8, 200}}, {30200}},
        {"a spike outside the window", 4, 7, {{1, 200}, {8, 200}}, {}},
        {"a window of pixel 1 alone tests nothing", 1, 1, {{0, 500}}, {}},
        {"a window of pixel n alone tests nothing", 10, 10, {{9, 500}}, {}},
        {"a window from pixel 1 to n tests pixels 2 to n - 1", 1, 10, {{4, 200}}, {30200}},
        {"an empty window", 6, 5, {{4, 200}}, {}},
        {"a NaN pixel is passed over", 2, 9, {{4, NaN}}, {}},
    };
    for (const row &r : rows) {
        // No scans are needed: the check works on the sample spectrum, which is filled in directly
        // below.
        measurement_record rec(10, 0, 0);
        std::fill(rec.sample_spectrum.begin(), rec.sample_spectrum.end(), 100.0);
        for (const auto &[p, v] : r.pixels) rec.sample_spectrum[p] = v;
        rec.first_pixel = r.first, rec.last_pixel = r.last;
        limits_record limits;
        limits.spike_ratio_min = 0.7, limits.spike_ratio_max = 1.5;
        output_record out(10, 4);
        check_raw_spectra_outliers_sample(rec.get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
        EXPECT_EQ(out.flag(21), !r.expected.empty()) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Level of the vendral spectrum

// Eight pixels at 1.0, window 2 .. 7. Default limits 0.05 .. 100.
TEST(VendralLimits, WindowMaximumTable) {
    // As in the spike table, the changed pixels count from 0 and the window from 1: indices 0 and
    // 7 lie just outside the window 2 .. 7, index 6 is its last pixel.
    struct row {
        const char *name;
        std::vector<std::pair<std::uint32_t, double>> pixels;
        double level;
        codes expected;
    };
    // The window maximum alone is compared, with strict tests on both sides, so 0.05 and 100
    // themselves pass. The NaN at index 1 sits on the first window pixel, where a maximum started
    // from that value would stay NaN under plain comparisons; the 120 further on still has to be
    // found. A window of nothing but NaN fails neither comparison.
    const row rows[] = {
        {"between the limits", {}, 1.0, {}},
        {"low values do not matter while the peak is high", {{2, -50}}, 1.0, {}},
        {"a peak equal to the minimum", {}, 0.05, {}},
        {"a peak below the minimum", {}, 0.04, {40110}},
        {"a peak above the maximum", {{3, 150}}, 1.0, {40120}},
        {"a peak equal to the maximum", {{6, 100}}, 1.0, {}},
        {"out of range only outside the window", {{0, 500}, {7, 500}}, 1.0, {}},
        {"too low in the window, high outside", {{0, 500}, {7, 500}}, 0.01, {40110}},
        {"a NaN pixel is passed over", {{1, NaN}, {4, 120}}, 1.0, {40120}},
        {"a NaN window is neither low nor high", {}, NaN, {}},
    };
    for (const row &r : rows) {
        std::vector<double> vendral(8, r.level);
        for (const auto &[p, v] : r.pixels) vendral[p] = v;
        limits_record limits;
        output_record out(8, 4);
        const std::uint32_t first = 2, last = 7;
        check_vendral_limits(&first, &last, vendral.data(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
    }
    // Both tests run and in order when the limits are crossed.
    limits_record limits;
    // The minimum of 2.0 lies above the maximum of 0.5, so the level 1.0 is too low and too high
    // at once. A check that stopped after its first code would lose 40120.
    limits.vendral_peak_min_limit = 2.0, limits.vendral_peak_max_limit = 0.5;
    output_record out(8, 4);
    const std::vector<double> vendral(8, 1.0);
    const std::uint32_t first = 2, last = 7;
    check_vendral_limits(&first, &last, vendral.data(), out.get(), limits.get());
    EXPECT_EQ(out.codes(), (codes{40110, 40120}));
    EXPECT_TRUE(out.flag(22) && out.flag(23));
}

// ---------------------------------------------------------------------------
// Roughness of the vendral spectrum

// 64 pixels, window 20 .. 40 (from 1); noise limit 0.01 unless stated.
TEST(VendralOutliers, DeviationFromTheSmoothedSpectrumTable) {
    // The lambdas below capture nothing, which is what lets them convert to this plain function
    // pointer.
    struct row {
        const char *name;
        double (*shape)(double);
        std::vector<std::pair<std::uint32_t, double>> add;
        double limit;
        codes expected;
    };
    // A quadratic least-squares filter reproduces polynomials up to its order, so the line and the
    // parabola leave rounding errors alone, below the limit of 1e-12.
    const auto line = [](double p) { return 0.3 + 0.01 * p; };
    const auto parabola = [](double p) { return 2.0 - 0.002 * (p - 30.0) * (p - 30.0); };
    // The centre weight of a 7-point quadratic filter is 1/3, so a spike of 0.05 deviates by 0.05
    // * 2/3 = 0.033 from its smoothing: above 0.01, below 0.05. The outermost weight is -2/21: the
    // 0.5 at index 16, three before the first window index 19, shifts the smoothing there by 0.048
    // and raises the code, while index 15 is out of reach.
    const row rows[] = {
        {"a straight line is its own smoothing", line, {}, 1e-12, {}},
        {"a parabola is its own smoothing", parabola, {}, 1e-12, {}},
        {"a spike in the window", line, {{30, 0.05}}, 0.01, {50100}},
        {"the same spike with a higher limit", line, {{30, 0.05}}, 0.05, {}},
        // The spike moves the smoothing of the three pixels on each side.
        {"a spike four pixels before the window", line, {{15, 0.5}}, 0.01, {}},
        {"a spike three pixels before the window", line, {{16, 0.5}}, 0.01, {50100}},
        {"a NaN outside the reach of the window", line, {{50, NaN}}, 0.01, {}},
        {"a NaN limit", line, {{30, 5.0}}, NaN, {}},
    };
    for (const row &r : rows) {
        std::vector<double> vendral(64);
        for (std::uint32_t p = 0; p < 64; ++p) vendral[p] = r.shape(p);
        // Here the listed value is added to the shape, not put in its place as in the tables
        // above, so it is the height of the spike itself. Adding NaN makes the pixel NaN.
        for (const auto &[p, v] : r.add) vendral[p] = vendral[p] + v;
        limits_record limits;
        limits.vendral_noise_limit = r.limit;
        output_record out(64, 4);
        // The check takes the pixel count and the window bounds by address, hence the named
        // variables.
        const std::uint32_t n = 64, first = 20, last = 40;
        check_vendral_outliers(&n, &first, &last, vendral.data(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
        EXPECT_EQ(out.flag(24), !r.expected.empty()) << r.name;
    }
}

TEST(VendralOutliers, ComparesWithTheSevenPointQuadraticFilter) {
    // The check's largest deviation is exactly the one from savitzkygolay
    // with order 2 and window 7: no code at that limit, 50100 just below.
    const std::uint32_t n = 128, first = 10, last = 100;
    std::vector<double> vendral(n);
    for (std::uint32_t p = 0; p < n; ++p) vendral[p] = 1.0 + 0.01 * fixtures::noise(9, p);
    std::vector<double> smoothed(n);
    savitzkygolay(static_cast<std::int32_t>(n), 2, 7, vendral.data(), smoothed.data());
    double largest = 0.0;
    // The whole spectrum is smoothed but the maximum is taken over the window, whose pixels 10 ..
    // 100 are the indices 9 to 99. A larger deviation elsewhere must not count.
    for (std::uint32_t p = first - 1; p < last; ++p) {
        largest = std::fmax(largest, std::fabs(vendral[p] - smoothed[p]));
    }
    // The two limits are neighbouring doubles, so both passes together pin the check's measure to
    // exactly this value and its comparison to a strict greater-than.
    for (const double limit : {largest, std::nextafter(largest, 0.0)}) {
        limits_record limits;
        limits.vendral_noise_limit = limit;
        output_record out(n, 4);
        check_vendral_outliers(&n, &first, &last, vendral.data(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), limit == largest ? codes{} : codes{50100});
    }
}

// ---------------------------------------------------------------------------
// Repair of non-finite pixels

namespace {

// A smooth spectrum whose cubic repairs come close to the original values.
double smooth_value(double x) {
    // This is itself a cubic in x, so the cubic through four intact pixels differs from it by
    // rounding alone.
    const double t = (x - 1060.0) / 40.0;
    return 0.8 + (0.3 * t - 0.1 * t * t) + 0.02 * t * t * t;
}

// The value the repair writes at pixel c: the cubic through pixels c - 2,
// c - 1, c + 1 and c + 2, evaluated at x[c] as ((a x x x + b x x) + c x) + d.
double repaired(const std::vector<double> &x, const std::vector<double> &y, std::size_t c) {
    // Pixel c is skipped because its value is the one to be replaced. The indices demand c >= 2
    // and c + 2 < n; with 5 pixels that leaves c = 2 alone.
    const double xs[4] = {x[c - 2], x[c - 1], x[c + 1], x[c + 2]};
    const double ys[4] = {y[c - 2], y[c - 1], y[c + 1], y[c + 2]};
    double a, b, k, d;
    polynomial_coefficients_3(xs, ys, &a, &b, &k, &d);
    const double v = x[c];
    // The order of the operations matters: the table compares the result bit for bit, and a Horner
    // form could round differently.
    return ((a * v * v * v + b * v * v) + k * v) + d;
}

}  // namespace

TEST(PixelRepair, MarksRangesAndRepairsTable) {
    struct row {
        const char *name;
        std::uint32_t n;
        std::vector<std::pair<std::uint32_t, double>> bad;  // index from 0, value
        std::vector<std::uint32_t> repaired;                // pixels expected replaced
        codes expected;
    };
    // One to three marked pixels give 50300, even where none of them can be repaired; four or
    // more, or a centre with another mark within two pixels, give 50200 and leave the spectrum
    // untouched. The distance follows from the cubic: pixel 10 is repaired from 8, 9, 11 and 12,
    // so a NaN at 12 would enter it, while one at 13 does not, and 13 in turn uses 11, 12, 14 and
    // 15. With 62 pixels a centre of 59 reads up to index 61, the last one.
    const row rows[] = {
        {"no non-finite pixel", 64, {}, {}, {}},
        {"one NaN at pixel 10", 64, {{10, NaN}}, {10}, {50300}},
        {"NaNs at 10 and 12 are too close", 64, {{10, NaN}, {12, NaN}}, {}, {50200}},
        {"NaNs at 10 and 11 are too close", 64, {{10, NaN}, {11, NaN}}, {}, {50200}},
        {"NaNs at 10 and 13 are both repaired", 64, {{10, NaN}, {13, NaN}}, {10, 13}, {50300}},
        {"three isolated, infinities included", 64, {{10, NaN}, {20, Inf}, {30, -Inf}},
         {10, 20, 30}, {50300}},
        {"four isolated are too many", 64, {{10, NaN}, {20, NaN}, {30, NaN}, {40, NaN}}, {},
         {50200}},
        {"the last pixel is never marked", 64, {{63, Inf}}, {}, {}},
        {"the first pixel is never marked", 64, {{0, NaN}}, {}, {}},
        {"pixel 1 is counted but not repaired", 64, {{1, NaN}, {30, NaN}}, {30}, {50300}},
        {"pixel 61 is counted but not repaired", 64, {{61, NaN}}, {}, {50300}},
        {"pixel 60 is the last repaired", 64, {{60, NaN}}, {60}, {50300}},
        {"a centre next to pixel 1", 64, {{1, NaN}, {2, NaN}}, {}, {50200}},
        {"a centre two from pixel 62", 64, {{60, NaN}, {62, NaN}}, {}, {50200}},
        {"neighbours beyond the centres are not compared", 64, {{61, NaN}, {62, NaN}}, {},
         {50300}},
        {"marks beyond the centres count towards four", 64,
         {{10, NaN}, {20, NaN}, {61, NaN}, {62, NaN}}, {}, {50200}},
        {"62 pixels: centres end at 59", 62, {{59, NaN}, {60, NaN}}, {}, {50200}},
        {"62 pixels: pixel 60 is not repaired", 62, {{60, NaN}}, {}, {50300}},
        {"5 pixels: the one centre is repaired", 5, {{2, NaN}}, {2}, {50300}},
        {"5 pixels: pixel 3 is counted, not repaired", 5, {{3, NaN}}, {}, {50300}},
        {"3 pixels: no centre at all", 3, {{1, NaN}}, {}, {50300}},
        {"2 pixels change nothing", 2, {{0, NaN}, {1, NaN}}, {}, {}},
        {"1 pixel changes nothing", 1, {{0, Inf}}, {}, {}},
        {"0 pixels change nothing", 0, {}, {}, {}},
    };
    for (const row &r : rows) {
        measurement_record rec(r.n, 0, 0);
        std::vector<double> spectrum(r.n);
        for (std::uint32_t p = 0; p < r.n; ++p) spectrum[p] = smooth_value(rec.pixel_axis[p]);
        for (const auto &[p, v] : r.bad) spectrum[p] = v;
        // The repair works in place, so the expected values and the test for untouched pixels need
        // the spectrum as it was.
        const std::vector<double> before = spectrum;
        output_record out(r.n, 4);
        check_pixel_nans_and_interpolate(rec.get(), spectrum.data(), out.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
        for (std::uint32_t p = 0; p < r.n; ++p) {
            const bool is_repaired =
                std::find(r.repaired.begin(), r.repaired.end(), p) != r.repaired.end();
            if (is_repaired) {
                EXPECT_TRUE(same_bits(spectrum[p], repaired(rec.pixel_axis, before, p)))
                    << r.name << ", pixel " << p;
                EXPECT_TRUE(fixtures::close_to(spectrum[p], smooth_value(rec.pixel_axis[p]), 1e-3))
                    << r.name << ", pixel " << p;
            } else {
                // Comparing bits lets a NaN that stays in place count as unchanged; with == it
                // would differ from itself.
                EXPECT_TRUE(same_bits(spectrum[p], before[p])) << r.name << ", pixel " << p;
            }
        }
        // The repair reports through the list alone: whichever code it raises, six flag entries
        // still read zero.
        EXPECT_EQ(std::count(out.error_flags.begin(), out.error_flags.end(), 0), 6) << r.name;
    }
}

TEST(PixelRepair, CubicReproducesACubicAndTheListIsNotCleared) {
    // A spectrum that is a cubic in x is repaired to the cubic's value; the
    // code joins what the list already holds.
    measurement_record rec(64, 0, 0);
    // The axis runs from 0 to 31.5, and such small x values keep the rounding of the cubic's
    // coefficients low enough for the tolerance of 1e-12 below. Pixel 10 lies at x = 5, where the
    // cubic is -5, and is rebuilt from x = 4, 4.5, 5.5 and 6.
    for (std::uint32_t p = 0; p < 64; ++p) rec.pixel_axis[p] = 0.5 * p;
    const auto cubic = [](double x) { return ((2e-3 * x - 0.05) * x + 0.2) * x - 5.0; };
    std::vector<double> spectrum(64);
    for (std::uint32_t p = 0; p < 64; ++p) spectrum[p] = cubic(rec.pixel_axis[p]);
    spectrum[10] = NaN;
    output_record out(64, 4);
    // One entry is already in the list, so the new code has to go behind it and not over it.
    out.errors[0] = 12345, out.error_count = 1;
    check_pixel_nans_and_interpolate(rec.get(), spectrum.data(), out.get());
    EXPECT_EQ(out.codes(), (codes{12345, 50300}));
    EXPECT_TRUE(fixtures::close_to(spectrum[10], cubic(rec.pixel_axis[10]), 1e-12));
}

// ---------------------------------------------------------------------------
// Flag bits

// Only the hardware checks skip a test whose bit is set: a sample check
// called twice on one output lists its code twice.
TEST(SampleChecks, RaiseTheirCodesWhateverTheirBitsHold) {
    measurement_record rec(16, 0, 0);
    std::fill(rec.sample_spectrum.begin(), rec.sample_spectrum.end(), 100.0);
    // Three times its neighbours, for 30200.
    rec.sample_spectrum[5] = 300.0;
    std::vector<double> vendral(16, 1.0);
    // One pixel serves two checks: 500 is above the default maximum of 100, for 40120, and it
    // deviates from its smoothing by about 499 * 2/3 = 333, far above the noise limit of 0.1, for
    // 50100.
    vendral[8] = 500.0;
    limits_record limits;
    limits.vendral_noise_limit = 0.1;
    const std::uint32_t n = 16, first = 2, last = 15;
    for (const std::uint32_t accepted : {0u, 3u}) {
        output_record out(16, 4);
        out.accepted_scan_count = accepted;
        // 30 % is below the default limit of 50 %, so 3 accepted scans give 30310; with 0 scans
        // the percentage is not consulted and the code is 30300.
        out.accepted_scan_percentage = 30.0;
        // Nothing is cleared between the passes, so the second one meets the bits set by the first
        // and still appends its four codes, in the order of the calls.
        for (int pass = 0; pass < 2; ++pass) {
            check_sample_scans_outliers(out.get(), limits.get());
            check_raw_spectra_outliers_sample(rec.get(), out.get(), limits.get());
            check_vendral_limits(&first, &last, vendral.data(), out.get(), limits.get());
            check_vendral_outliers(&n, &first, &last, vendral.data(), out.get(), limits.get());
        }
        const std::uint32_t scans = accepted == 0 ? 30300 : 30310;
        EXPECT_EQ(out.codes(),
                  (codes{scans, 30200, 40120, 50100, scans, 30200, 40120, 50100}))
            << accepted << " accepted";
    }
}

// Reference measurement: spectra from scans, the three reference checks and
// run_test_reference end to end.
#include "fixtures.h"

using fixtures::limits_record;
using fixtures::measurement_record;
using fixtures::NaN;
using fixtures::output_record;
using fixtures::same_bits;
using codes = std::vector<std::uint32_t>;

namespace {

// The spread of the reference scans as a straightforward implementation
// computes it: normalise a full copy of the scans in place, average the
// copies pixel by pixel, measure each copy's distance to the mean, shift the
// distances by the smallest and take their sample standard deviation.
double copied_scan_spread(const measurement_record &r) {
    const auto n = static_cast<std::int32_t>(r.pixel_count);
    const auto m = static_cast<std::int32_t>(r.reference_scan_count);
    // Normalising overwrites the scans, and callers hand the same record to the real check
    // afterwards, so the work is done on a copy.
    std::vector<double> copy = r.reference_scans;
    for (std::int32_t k = 0; k < m; ++k) {
        double sum;
        vec_sum(n, &copy[static_cast<std::size_t>(k) * n], &sum);
        // Dividing by the scan's own sum removes its brightness and keeps its shape: 1, 3 and 10,
        // 30 both become 1/4, 3/4.
        vec_divide_scalar(n, &sum, &copy[static_cast<std::size_t>(k) * n]);
    }
    std::vector<double> mean_scan(static_cast<std::size_t>(n));
    for (std::int32_t p = 0; p < n; ++p) {
        double sum = 0.0;
        // The scans lie one after the other, n values each, so pixel p of scan k is at k * n + p.
        // The sum starts at 0.0 and runs in ascending k; another order would change the last bits
        // that expect_spread_is compares.
        for (std::int32_t k = 0; k < m; ++k) sum = sum + copy[static_cast<std::size_t>(k) * n + p];
        mean_scan[p] = sum / static_cast<double>(m);
    }
    std::vector<double> distances(static_cast<std::size_t>(m));
    for (std::int32_t k = 0; k < m; ++k) {
        vec_distance(n, &copy[static_cast<std::size_t>(k) * n], mean_scan.data(), &distances[k]);
    }
    // Without scans there is no smallest element, and dereferencing the end iterator would be
    // undefined.
    if (m > 0) {
        const double smallest = *std::min_element(distances.begin(), distances.end());
        // On paper the shift leaves the standard deviation alone, but it changes the rounding, so
        // it has to be made here too for the bits to agree. Equal distances become exact zeros.
        for (double &d : distances) d = d - smallest;
    }
    double centre, spread;
    // stdev takes the mean as an input, so centre must be filled first. With m = 0 the empty sum
    // decides the result and the spread is a zero, not a NaN.
    mean(m, distances.data(), &centre);
    stdev(m, distances.data(), &centre, &spread);
    return spread;
}

// The codes check_reference_scans_stability raises with the given limit.
codes stability_codes(measurement_record &r, double limit) {
    limits_record limits;
    limits.reference_scan_spread_limit = limit;
    // Each call has a fresh output, because the check appends to the list and the codes of an
    // earlier limit would otherwise still be there.
    output_record out(r.pixel_count, 4);
    check_reference_scans_stability(r.get(), out.get(), limits.get());
    return out.codes();
}

// The check's spread has exactly the bits of `spread`: it is not above
// `spread` itself but above the next double below it.
void expect_spread_is(measurement_record &r, double spread, const char *name) {
    // The two limits together leave only one possible double for the spread. A NaN spread fails
    // the second expectation, because no comparison with NaN holds.
    EXPECT_EQ(stability_codes(r, spread), codes{}) << name << ": spread " << fixtures::hex(spread);
    EXPECT_EQ(stability_codes(r, std::nextafter(spread, -fixtures::Inf)), codes{30110})
        << name << ": spread " << fixtures::hex(spread);
}

// Reference scans that are the lamp curve times one factor per scan.
void lamp_scans(measurement_record &r, const std::vector<double> &factors) {
    // The count and the vector have to change together, since the check finds scan k from the
    // pixel count and stops at this number. An empty list of factors leaves a record without
    // scans.
    r.reference_scan_count = static_cast<std::uint32_t>(factors.size());
    r.reference_scans.assign(factors.size() * r.pixel_count, 0.0);
    for (std::uint32_t k = 0; k < factors.size(); ++k) {
        for (std::uint32_t p = 0; p < r.pixel_count; ++p) {
            // Scans made this way differ only in brightness, so after division by their sums they
            // agree up to rounding. A test that wants a spread has to change single pixels
            // afterwards.
            r.scan(r.reference_scans, k)[p] = fixtures::lamp_level(p, r.pixel_count) * factors[k];
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Spectra from scans

TEST(ReferenceSpectra, MeansOfTheScansInBothRecordsTable) {
    struct row {
        const char *name;
        std::uint32_t n, m;
        std::vector<double> dark_scans, reference_scans, dark, reference;
    };
    // The scans are written one after the other: with two pixels, 1, 5, 3, 6 means the scans (1,
    // 5) and (3, 6), with the means 2 and 5.5. A single scan is divided by 1, which is exact even
    // for 1e4 / 3, and no scans give 0 / 0.
    const row rows[] = {
        {"one scan is copied exactly", 3, 1, {0.1, 0.2, 0.3}, {1e4 / 3, 7.7, -1e-300},
         {0.1, 0.2, 0.3}, {1e4 / 3, 7.7, -1e-300}},
        {"two scans 1 and 3 give 2", 2, 2, {1, 5, 3, 6}, {10, 0, 30, 0}, {2, 5.5}, {20, 0}},
        {"a NaN scan value makes its pixel NaN", 3, 2, {1, NaN, 1, 1, 1, 1}, {2, 2, 2, 2, NaN, 2},
         {1, NaN, 1}, {2, NaN, 2}},
        {"no scans give NaN everywhere", 3, 0, {}, {}, {NaN, NaN, NaN}, {NaN, NaN, NaN}},
    };
    for (const row &r : rows) {
        measurement_record rec(r.n, 0, r.m);
        rec.dark_scans = r.dark_scans;
        rec.reference_scans = r.reference_scans;
        // Whatever the spectra held before does not enter the means.
        std::fill(rec.dark_spectrum.begin(), rec.dark_spectrum.end(), 1e300);
        std::fill(rec.reference_spectrum.begin(), rec.reference_spectrum.end(), -7.0);
        output_record out(r.n, 4);
        calculate_references_from_scans(rec.get(), out.get());
        // Any NaN will do where NaN is expected: the sign of the NaN that
        // 0 / 0 gives differs between processors.
        const auto same = [](double a, double b) {
            return std::isnan(b) ? ::testing::AssertionResult(std::isnan(a)) : same_bits(a, b);
        };
        for (std::uint32_t p = 0; p < r.n; ++p) {
            EXPECT_TRUE(same(rec.dark_spectrum[p], r.dark[p])) << r.name << ", pixel " << p;
            EXPECT_TRUE(same(rec.reference_spectrum[p], r.reference[p])) << r.name << ", pixel " << p;
            // The means go to two places, the measurement record and the output, and both are
            // checked.
            EXPECT_TRUE(same(out.dark_spectrum[p], r.dark[p])) << r.name << ", pixel " << p;
            EXPECT_TRUE(same(out.reference_spectrum[p], r.reference[p])) << r.name << ", pixel " << p;
        }
        EXPECT_EQ(out.error_count, 0u) << r.name;
    }
}

TEST(ReferenceSpectra, EachPixelSumsItsScansInScanOrder) {
    auto rec = fixtures::reference_measurement(64, 25);
    output_record out(64, 4);
    calculate_references_from_scans(rec->get(), out.get());
    // Counts the pixels where summing backwards gives another result. If there were none, the
    // comparisons by bits could not tell whether the scans are added in ascending order.
    int differs_from_reverse_order = 0;
    for (std::uint32_t p = 0; p < 64; ++p) {
        double dark = 0.0, white = 0.0, white_reversed = 0.0;
        for (std::uint32_t k = 0; k < 25; ++k) {
            dark = dark + rec->scan(rec->dark_scans, k)[p];
            white = white + rec->scan(rec->reference_scans, k)[p];
            // Index 24 - k visits the same 25 scans from the last to the first.
            white_reversed = white_reversed + rec->scan(rec->reference_scans, 24 - k)[p];
        }
        EXPECT_TRUE(same_bits(rec->dark_spectrum[p], dark / 25.0)) << p;
        EXPECT_TRUE(same_bits(rec->reference_spectrum[p], white / 25.0)) << p;
        EXPECT_TRUE(same_bits(out.reference_spectrum[p], white / 25.0)) << p;
        if (white_reversed != white) ++differs_from_reverse_order;
    }
    EXPECT_GT(differs_from_reverse_order, 0) << "the data should tell the summing orders apart";
}

// ---------------------------------------------------------------------------
// Levels of the dark and reference spectra

// Eight pixels, window 2 .. 7; dark level 400, reference level 20000.
// Default limits: dark 0 .. 5000, reference peak 1000 .. 60000.
TEST(ReferenceChecks, SpectrumLevelsTable) {
    struct row {
        const char *name;
        void (*setup)(measurement_record &, limits_record &);
        codes expected;
    };
    using M = measurement_record &;
    using L = limits_record &;
    // Window pixels count from 1 and vector indices from 0, so the window 2 .. 7 is the indices 1
    // to 6, and 0 and 7 lie outside. A level equal to its limit passes. NaN pixels are skipped,
    // and a window of nothing but NaN has a NaN extreme that fails no comparison.
    const row rows[] = {
        {"levels inside", [](M, L) {}, {}},
        {"dark window minimum equal to its limit", [](M r, L) { r.dark_spectrum[3] = 0; }, {}},
        {"dark below in the window", [](M r, L) { r.dark_spectrum[3] = -1; }, {20110}},
        {"dark below on the first window pixel", [](M r, L) { r.dark_spectrum[1] = -1; },
         {20110}},
        {"dark below only outside the window",
         [](M r, L) { r.dark_spectrum[0] = r.dark_spectrum[7] = -1; }, {}},
        {"dark maximum equal to its limit", [](M r, L) { r.dark_spectrum[6] = 5000; }, {}},
        {"dark above on the last window pixel", [](M r, L) { r.dark_spectrum[6] = 5001; },
         {20120}},
        {"dark below and above", [](M r, L) { r.dark_spectrum[2] = -1, r.dark_spectrum[5] = 6000; },
         {20110, 20120}},
        {"a NaN dark pixel is passed over",
         [](M r, L) { r.dark_spectrum[1] = NaN, r.dark_spectrum[4] = -1; }, {20110}},
        {"a NaN window is neither too low nor too high",
         [](M r, L) { std::fill(r.dark_spectrum.begin() + 1, r.dark_spectrum.end() - 1, NaN); },
         {}},
        {"reference peak above its maximum only outside the window",
         [](M r, L) { r.reference_spectrum[0] = r.reference_spectrum[7] = 70000; }, {}},
        {"reference peak above its maximum in the window",
         [](M r, L) { r.reference_spectrum[4] = 70000; }, {20320}},
        {"reference peak equal to its minimum",
         [](M r, L) { std::fill(r.reference_spectrum.begin(), r.reference_spectrum.end(), 1000); },
         {}},
        {"reference peak below its minimum",
         [](M r, L) { std::fill(r.reference_spectrum.begin(), r.reference_spectrum.end(), 999); },
         {20310}},
        {"all four tests run, in order",
         [](M, L l) {
             // The limits are crossed on purpose so that the same levels fail on both sides: 400
             // is below 500 and above 300, and 20000 is below 30000 and above 10000. All four
             // codes appear, so no test ends the check early.
             l.dark_min_limit = 500, l.dark_max_limit = 300;
             l.reference_peak_min_limit = 30000, l.reference_peak_max_limit = 10000;
         },
         {20110, 20120, 20310, 20320}},
        {"NaN limits switch the tests off",
         [](M r, L l) {
             // Both values are far beyond the default limits; only the NaN limits keep the list
             // empty.
             r.dark_spectrum[3] = -1e9, r.reference_spectrum[3] = 1e9;
             l.set_all_limits(NaN);
         },
         {}},
    };
    for (const row &r : rows) {
        measurement_record rec(8, 0, 0);
        std::fill(rec.dark_spectrum.begin(), rec.dark_spectrum.end(), 400.0);
        std::fill(rec.reference_spectrum.begin(), rec.reference_spectrum.end(), 20000.0);
        limits_record limits;
        // The setup comes after the flat levels are filled in, because it changes single pixels of
        // them, and before get(), so that the check sees the final record.
        r.setup(rec, limits);
        output_record out(8, 4);
        check_reference_spectra_limits(rec.get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
    }
}

TEST(ReferenceChecks, SpectrumLevelCodesSetTheirBits) {
    measurement_record rec(8, 0, 0);
    limits_record limits;
    // A minimum of 1 above a maximum of -1 makes any level between them fail both tests, so one
    // call raises all four codes.
    limits.dark_min_limit = 1, limits.dark_max_limit = -1;
    limits.reference_peak_min_limit = 1, limits.reference_peak_max_limit = -1;
    output_record out(8, 4);
    check_reference_spectra_limits(rec.get(), out.get(), limits.get());
    ASSERT_EQ(out.codes(), (codes{20110, 20120, 20310, 20320}));
    // The four codes own the bits 16 to 19. The loop also looks at the other bits up to 47, so a
    // code that set a neighbour's bit would show.
    for (int bit = 0; bit < 48; ++bit) EXPECT_EQ(out.flag(bit), bit >= 16 && bit <= 19) << bit;
}

// Only the hardware checks skip a test whose bit is set: a reference check
// called twice on one output lists its codes twice.
TEST(ReferenceChecks, RaiseTheirCodesWhateverTheirBitsHold) {
    measurement_record rec(8, 0, 0);
    lamp_scans(rec, {1, 1, 1});
    // Doubling one pixel of one scan changes its shape, which dividing by the sum cannot undo, so
    // the spread rises above the limit of 1e-6 set below.
    rec.scan(rec.reference_scans, 1)[3] *= 2.0;
    std::fill(rec.dark_spectrum.begin(), rec.dark_spectrum.end(), 400.0);
    std::fill(rec.reference_spectrum.begin(), rec.reference_spectrum.end(), 20000.0);
    // This one pixel raises two codes: 70000 is above the peak limit of 60000, and 3.5 times its
    // neighbours is above the spike limit of 2. The spectra are set by hand because no averaging
    // runs in this test.
    rec.reference_spectrum[4] = 70000;
    limits_record limits;
    limits.dark_min_limit = 500;
    limits.reference_scan_spread_limit = 1e-6;
    output_record out(8, 4);
    // The output is not cleared between the passes, so the second pass appends to the list of the
    // first.
    for (int pass = 0; pass < 2; ++pass) {
        check_reference_spectra_limits(rec.get(), out.get(), limits.get());
        check_raw_spectra_outliers_reference(rec.get(), out.get(), limits.get());
        check_reference_scans_stability(rec.get(), out.get(), limits.get());
    }
    EXPECT_EQ(out.codes(), (codes{20110, 20320, 30100, 30110, 20110, 20320, 30100, 30110}));
}

// ---------------------------------------------------------------------------
// Spike test

// A flat reference spectrum of 100 counts; default window 2 .. n - 1 and
// spike limits 0.5 .. 2. The spectrum lies between two guard values of 1e6
// so that a ratio formed with a pixel outside the spectrum would show.
TEST(ReferenceChecks, SpikeTestTable) {
    struct row {
        const char *name;
        std::uint32_t n;
        void (*setup)(measurement_record &, limits_record &);
        codes expected;
    };
    using M = measurement_record &;
    using L = limits_record &;
    // A pixel of 300 among pixels of 100 has a ratio of 3, above the limit 2, while 200 and 50 sit
    // exactly on the default limits and pass. A ratio needs a neighbour on each side, so the
    // pixels 1 and n have none and the window is in effect cut to 2 .. n - 1. The end 4000000000
    // fits an unsigned 32-bit number but not a signed one, so a bound turned into int32_t would go
    // wrong.
    const row rows[] = {
        {"flat", 10, [](M, L) {}, {}},
        {"a pixel at twice its neighbours, limit 1.5",
         10, [](M r, L l) { r.reference_spectrum[4] = 200, l.spike_ratio_max = 1.5; }, {30100}},
        {"a pixel at twice its neighbours, ratio equal to the limit 2",
         10, [](M r, L) { r.reference_spectrum[4] = 200; }, {}},
        {"a dip to half, limit 0.7",
         10, [](M r, L l) { r.reference_spectrum[4] = 50, l.spike_ratio_min = 0.7; }, {30100}},
        {"a dip to half, ratio equal to the limit 0.5",
         10, [](M r, L) { r.reference_spectrum[4] = 50; }, {}},
        {"a spike and a dip raise one code",
         10,
         [](M r, L l) {
             r.reference_spectrum[2] = 200, r.reference_spectrum[6] = 50;
             l.spike_ratio_max = 1.5, l.spike_ratio_min = 0.7;
         },
         {30100}},
        {"a spike on the first window pixel", 10, [](M r, L) { r.reference_spectrum[1] = 300; },
         {30100}},
        {"a spike on the last window pixel", 10, [](M r, L) { r.reference_spectrum[8] = 300; },
         {30100}},
        {"a one-pixel window tests its own pixel",
         10, [](M r, L) { r.first_pixel = r.last_pixel = 5, r.reference_spectrum[4] = 300; },
         {30100}},
        {"a one-pixel window does not see a spike two pixels away",
         10, [](M r, L) { r.first_pixel = r.last_pixel = 5, r.reference_spectrum[6] = 300; }, {}},
        {"window_pixel_count does not shape the window",
         10, [](M r, L) { r.window_pixel_count = 1, r.reference_spectrum[7] = 300; }, {30100}},
        {"window from pixel 1 to pixel n reads nothing outside",
         10, [](M r, L) { r.first_pixel = 1, r.last_pixel = 10; }, {}},
        {"window from pixel 1 still tests pixel 2",
         10, [](M r, L) { r.first_pixel = 1, r.last_pixel = 10, r.reference_spectrum[1] = 300; },
         {30100}},
        {"window from pixel 0", 10, [](M r, L) { r.first_pixel = 0; }, {}},
        {"window ending far beyond the spectrum", 10, [](M r, L) { r.last_pixel = 4000000000u; },
         {}},
        {"window ending beyond the spectrum still tests pixel n - 1",
         10, [](M r, L) { r.last_pixel = 50, r.reference_spectrum[8] = 300; }, {30100}},
        {"window of pixel 1 alone has no ratio",
         10, [](M r, L) { r.first_pixel = r.last_pixel = 1, r.reference_spectrum[0] = 300; }, {}},
        {"window of pixel n alone has no ratio",
         10, [](M r, L) { r.first_pixel = r.last_pixel = 10, r.reference_spectrum[9] = 300; }, {}},
        {"first pixel after the last: no ratio",
         10, [](M r, L) { r.first_pixel = 7, r.last_pixel = 3, r.reference_spectrum[4] = 300; },
         {}},
        {"two pixels", 2, [](M r, L) { r.first_pixel = 1, r.last_pixel = 2; }, {}},
        {"one pixel", 1, [](M r, L) { r.first_pixel = r.last_pixel = 1; }, {}},
        {"no pixels", 0, [](M r, L) { r.first_pixel = 1, r.last_pixel = 0; }, {}},
        {"three pixels, the middle one spiked",
         3, [](M r, L) { r.first_pixel = 1, r.last_pixel = 3, r.reference_spectrum[1] = 300; },
         {30100}},
        {"a NaN pixel is passed over", 10, [](M r, L) { r.reference_spectrum[5] = NaN; }, {}},
        {"a NaN pixel does not hide a spike",
         10, [](M r, L) { r.reference_spectrum[5] = NaN, r.reference_spectrum[2] = 300; },
         {30100}},
        {"NaN limits switch the test off",
         10,
         [](M r, L l) {
             // Either pixel would be far outside the default limits, so the empty list comes from
             // the NaN limits alone.
             r.reference_spectrum[4] = 1e6, r.reference_spectrum[6] = 1;
             l.spike_ratio_min = l.spike_ratio_max = NaN;
         },
         {}},
    };
    for (const row &r : rows) {
        measurement_record rec(r.n, 0, 0);
        std::fill(rec.reference_spectrum.begin(), rec.reference_spectrum.end(), 100.0);
        limits_record limits;
        r.setup(rec, limits);
        // The spectrum takes the places 1 to n and the guards 0 and n + 1. A ratio formed with a
        // guard would be 100 against something near 1e6, far below 0.5, and would raise the code.
        // With n = 0 only the two guards remain.
        std::vector<double> guarded(r.n + 2, 1e6);
        std::copy(rec.reference_spectrum.begin(), rec.reference_spectrum.end(), guarded.begin() + 1);
        sample_input *reference = rec.get();
        // The pointer is moved to the guarded copy after get(), and the check receives this same
        // pointer, so it never sees the unguarded vector.
        reference->reference_spectrum = guarded.data() + 1;
        output_record out(r.n, 4);
        check_raw_spectra_outliers_reference(reference, out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
        // Bit 20 belongs to this code and is set exactly in the rows that expect it.
        EXPECT_EQ(out.flag(20), !r.expected.empty()) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Spread of the reference scans

TEST(ReferenceChecks, ScanSpreadOfAWorkedExample) {
    // Two pixels: the scans normalise to (1/4, 3/4), (1/2, 1/2), (3/4, 1/4);
    // the mean scan is (1/2, 1/2), the distances s, 0, s with s = sqrt(1/8),
    // and their sample standard deviation is s / sqrt(3) = sqrt(1/24).
    measurement_record rec(2, 0, 3);
    // Read in pairs these are the scans (1, 3), (2, 2) and (6, 2) with the sums 4, 4 and 8. The
    // third is brighter, which has no effect after normalising.
    rec.reference_scans = {1, 3, 2, 2, 6, 2};
    const double spread = copied_scan_spread(rec);
    // This ties the copying computation to the value worked out by hand. The next line then ties
    // the check to the copying computation, bit for bit.
    EXPECT_TRUE(fixtures::close_to(spread, std::sqrt(1.0 / 24.0), 1e-15));
    expect_spread_is(rec, spread, "worked example");
    // The square root of 1/24 is 0.20412, which lies between the two limits.
    EXPECT_EQ(stability_codes(rec, 0.2041), codes{30110});
    EXPECT_EQ(stability_codes(rec, 0.2042), codes{});
}

// The streamed spread has the bits of the copying computation.
TEST(ReferenceChecks, ScanSpreadMatchesTheCopyingComputation) {
    {
        auto rec = fixtures::reference_measurement(128, 10);
        expect_spread_is(*rec, copied_scan_spread(*rec), "128 pixels, 10 scans");
    }
    {
        auto rec = fixtures::reference_measurement(1024, 1000, 7);
        // A million scan values pass through the sums, which gives a rounding difference between
        // the two ways of computing many chances to show.
        expect_spread_is(*rec, copied_scan_spread(*rec), "1024 pixels, 1000 scans");
    }
    {
        // One scan with a tilted shape.
        auto rec = fixtures::reference_measurement(256, 12, 3);
        double *scan = rec->scan(rec->reference_scans, 5);
        // The factor grows from 0.8 at the first pixel to 1.2 at the last. Because it differs from
        // pixel to pixel, dividing by the scan's sum cannot cancel it.
        for (std::uint32_t p = 0; p < 256; ++p) scan[p] = scan[p] * (0.8 + 0.4 * p / 255.0);
        const double spread = copied_scan_spread(*rec);
        // Makes sure that this case has a real spread and is not a comparison of rounding residue
        // only.
        EXPECT_GT(spread, 1e-4);
        expect_spread_is(*rec, spread, "a tilted scan");
    }
    {
        // With two scans the mean lies halfway between them, so both distances are equal on paper
        // and the spread is zero or rounding residue. Any difference in the order of operations is
        // most visible here.
        auto rec = fixtures::reference_measurement(5, 2, 4);
        expect_spread_is(*rec, copied_scan_spread(*rec), "5 pixels, 2 scans");
    }
}

TEST(ReferenceChecks, ScanSpreadEdgeCasesTable) {
    struct row {
        const char *name;
        void (*setup)(measurement_record &);
        double limit;
        codes expected;
    };
    using M = measurement_record &;
    // The limits 0 and -1e-300 work as a pair: a spread that is not above 0 but above -1e-300 is
    // zero. Scans that differ by factors get 1e-12 instead, because factors such as 1.1 leave
    // rounding errors after the division. Without scans the spread counts as zero, not as NaN.
    const row rows[] = {
        {"identical scans, limit 0", [](M r) { lamp_scans(r, {1, 1, 1, 1, 1}); }, 0.0, {}},
        {"identical scans: the spread is 0 exactly", [](M r) { lamp_scans(r, {1, 1, 1, 1, 1}); },
         -1e-300, {30110}},
        {"scans differing by constant factors",
         [](M r) { lamp_scans(r, {1.0, 1.1, 0.9, 3.0, 1e-3, 1e4}); }, 1e-12, {}},
        {"one scan, limit 0", [](M r) { lamp_scans(r, {1.7}); }, 0.0, {}},
        {"no scans, limit 0", [](M r) { lamp_scans(r, {}); }, 0.0, {}},
        {"no scans, a negative limit", [](M r) { lamp_scans(r, {}); }, -1e-300, {30110}},
        {"a scan summing to zero gives a NaN spread",
         [](M r) {
             lamp_scans(r, {1, 1.1, 0.9});
             for (std::uint32_t p = 0; p < r.pixel_count; ++p) {
                 // The 32 pixels alternate between 1 and -1 and sum to exactly 0. Dividing by that
                 // gives infinities, the distance to the mean scan contains Inf - Inf, and the
                 // resulting NaN is not above even the limit -1.
                 r.scan(r.reference_scans, 1)[p] = p % 2 == 0 ? 1.0 : -1.0;
             }
         },
         -1.0, {}},
        {"a change outside the window counts",
         [](M r) {
             lamp_scans(r, {1, 1, 1, 1});
             // Index 0 is pixel 1, which lies before the default window, so the spread is taken
             // over whole scans and not over the window.
             r.scan(r.reference_scans, 2)[0] *= 2.0;
         },
         1e-9, {30110}},
        {"a NaN limit",
         [](M r) {
             lamp_scans(r, {1, 2, 1});
             // The scan has lost a pixel and has a clear spread, so it is the NaN limit that keeps
             // the check silent.
             r.scan(r.reference_scans, 1)[3] = 0;
         },
         NaN, {}},
    };
    for (const row &r : rows) {
        measurement_record rec(32, 0, 0);
        // The record starts without scans; each setup brings its own through lamp_scans, which
        // also sets the count.
        r.setup(rec);
        EXPECT_EQ(stability_codes(rec, r.limit), r.expected) << r.name;
    }
}

// ---------------------------------------------------------------------------
// The reference pipeline

TEST(ReferencePipeline, ARealisticReferencePassesAndKeepsItsSpectra) {
    auto rec = fixtures::reference_measurement();
    limits_record limits;
    output_record out(128, 4);
    run_test_reference(rec->get(), out.get(), limits.get());
    EXPECT_EQ(out.codes(), codes{});
    for (int byte = 0; byte < ORVANE_FLAG_BYTES; ++byte) EXPECT_EQ(out.error_flags[byte], 0);

    // A second measurement from the same fixture goes through the averaging alone. Equal bits then
    // show that the checks in the pipeline leave the averaged spectra as they were.
    auto twin = fixtures::reference_measurement();
    output_record twin_out(128, 4);
    calculate_references_from_scans(twin->get(), twin_out.get());
    for (std::uint32_t p = 0; p < 128; ++p) {
        EXPECT_TRUE(same_bits(rec->dark_spectrum[p], twin->dark_spectrum[p])) << p;
        EXPECT_TRUE(same_bits(rec->reference_spectrum[p], twin->reference_spectrum[p])) << p;
        EXPECT_TRUE(same_bits(out.dark_spectrum[p], rec->dark_spectrum[p])) << p;
        EXPECT_TRUE(same_bits(out.reference_spectrum[p], rec->reference_spectrum[p])) << p;
        // A reference run has no sample, so the sample spectrum and the total hold the zeros of
        // the clearing and no results.
        EXPECT_TRUE(same_bits(out.sample_spectrum[p], 0.0)) << "cleared: " << p;
    }
    EXPECT_TRUE(same_bits(out.total_milligrams, 0.0));
}

// Every stage raises something; the list follows the stages. The output
// starts dirty: the clearing comes before the hardware checks, so their
// set bits do not suppress a code.
TEST(ReferencePipeline, CodesAppearInStageOrderAndRepeatIdentically) {
    auto rec = fixtures::reference_measurement();
    // Reading 0 as NaN gives the code 90001, and reading 2 at 90 gives 10330. The hardware stage
    // runs first, so both lead the list.
    rec->reference_hardware.readings[0] = NaN;
    rec->reference_hardware.readings[2] = 90;  // in the warning band
    // Changing one scan works twice: it lifts the mean at pixel index 60, which the spike test
    // sees, and it gives this scan another shape, which the spread sees.
    rec->scan(rec->reference_scans, 4)[60] *= 15.0;  // a spike, and a scan of another shape
    rec->get();
    limits_record limits;
    limits.dark_max_limit = 420;
    limits.reference_peak_max_limit = 30000;
    limits.reference_scan_spread_limit = 1e-4;
    const codes expected{90001, 10330, 20120, 20320, 30100, 30110};

    output_record out(128, 4);
    // The leftovers are a count of 39, a filled list and all bits set. If the count survived, the
    // new codes would not start at the front, and if the bits survived, the two hardware codes
    // would be missing.
    out.error_count = 39;
    out.errors.fill(12345);
    out.error_flags.fill(0xff);
    run_test_reference(rec->get(), out.get(), limits.get());
    EXPECT_EQ(out.codes(), expected);
    // The places after the six codes must be zero too, so clearing the count alone would not pass.
    for (std::size_t i = expected.size(); i < ORVANE_ERROR_CAPACITY; ++i) EXPECT_EQ(out.errors[i], 0u);
    for (int bit = 0; bit < 48; ++bit) {
        // Six codes set only five bits: 30110 adds no bit of its own to the 48 checked here.
        const bool set = bit == 0 || bit == 37 || bit == 17 || bit == 19 || bit == 20;
        EXPECT_EQ(out.flag(bit), set) << bit;
    }

    const std::array<unsigned char, ORVANE_FLAG_BYTES> flags = out.error_flags;
    // The second run uses the same output and must give the same list, not a doubled one. The
    // pipeline clears first, whereas the checks called on their own append.
    run_test_reference(rec->get(), out.get(), limits.get());
    EXPECT_EQ(out.codes(), expected);
    EXPECT_EQ(out.error_flags, flags);

    // The NaN reading did not stop the averaging.
    auto twin = fixtures::reference_measurement();
    // The twin needs the same changed scan for its means to be comparable, but keeps its hardware
    // readings, so the only difference left is the failed readings.
    twin->scan(twin->reference_scans, 4)[60] *= 15.0;
    output_record twin_out(128, 4);
    calculate_references_from_scans(twin->get(), twin_out.get());
    for (std::uint32_t p = 0; p < 128; ++p) {
        EXPECT_TRUE(same_bits(out.reference_spectrum[p], twin->reference_spectrum[p])) << p;
    }
}

TEST(ReferencePipeline, WithoutScansOnlyHardwareCodesAndNaNSpectra) {
    measurement_record rec(16, 0, 0);
    // The NaN in reading 1 gives 90002 and the 101 in reading 4 gives 10441.
    rec.reference_hardware.readings[1] = NaN;
    rec.reference_hardware.readings[4] = 101;
    limits_record limits;
    // Even the limit 0 raises nothing, because the spread of no scans is not above zero. The
    // averaged spectra are NaN throughout, so the level and spike tests stay silent as well.
    limits.reference_scan_spread_limit = 0.0;
    output_record out(16, 4);
    run_test_reference(rec.get(), out.get(), limits.get());
    EXPECT_EQ(out.codes(), (codes{90002, 10441}));
    for (std::uint32_t p = 0; p < 16; ++p) {
        EXPECT_TRUE(std::isnan(rec.dark_spectrum[p])) << p;
        EXPECT_TRUE(std::isnan(rec.reference_spectrum[p])) << p;
        EXPECT_TRUE(std::isnan(out.dark_spectrum[p])) << p;
        EXPECT_TRUE(std::isnan(out.reference_spectrum[p])) << p;
    }
}

// A host thread with a small stack: scratch memory must grow with pixels
// plus scans, not with their product (1000 scans of 1024 pixels are 8 MB).
TEST(ReferencePipeline, RunsOnA256KiBStackWithManyScans) {
    auto rec = fixtures::reference_measurement(1024, 1000, 11);
    limits_record limits;
    output_record out(1024, 4);
    // The input is prepared out here so that only the pipeline itself has to fit the small stack.
    sample_input *reference = rec->get();
    // A buffer of 1024 pixels takes 8 KB and one of 1000 scan distances just under that, so a few
    // of each fit in 256 KB, while a copy of all the scans is about 31 times the whole stack. The
    // assertion ends the test here if the run fails, since the checks below need its results.
    ASSERT_TRUE(fixtures::run_on_stack(256 * 1024, [&] {
        run_test_reference(reference, out.get(), limits.get());
    }));

    EXPECT_EQ(out.codes(), codes{});
    EXPECT_TRUE(same_bits(out.reference_spectrum[512], rec->reference_spectrum[512]));
    // The last pixel has a number, so the averaging reached the end of the spectrum.
    EXPECT_FALSE(std::isnan(rec->reference_spectrum[1023]));
}

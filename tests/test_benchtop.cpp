// Benchtop statistics of a series of results and the auto-stop decision.
#include <cmath>

#include "side_fixtures.h"

using fixtures::NaN;
using fixtures::same_bits;
using side_fixtures::benchtop_record;
using side_fixtures::measurement_batch;
using side_fixtures::output_batch;

namespace {

// ---- Benchtop statistics ---------------------------------------------------

struct statistics {
    // The five figures of one constituent, gathered from the parallel arrays of a benchtop_record
    // so that a test can compare them with one list of expected values.
    double mean, median, minimum, maximum, standard_deviation;
};

statistics of(const benchtop_record &b, std::size_t c) {
    return {b.means[c], b.medians[c], b.minima[c], b.maxima[c], b.standard_deviations[c]};
}

// Compares bit patterns without a tolerance, so an expected value must be formed with the same
// rounding as the result. The name tells which constituent failed.
void expect_same(const statistics &got, const statistics &expected, const char *name) {
    EXPECT_TRUE(same_bits(got.mean, expected.mean)) << name << " mean";
    EXPECT_TRUE(same_bits(got.median, expected.median)) << name << " median";
    EXPECT_TRUE(same_bits(got.minimum, expected.minimum)) << name << " minimum";
    EXPECT_TRUE(same_bits(got.maximum, expected.maximum)) << name << " maximum";
    EXPECT_TRUE(same_bits(got.standard_deviation, expected.standard_deviation))
        << name << " standard deviation";
}

// Results of two constituents; `erroneous` ones carry a code.
output_batch two_constituent_results(const std::vector<std::array<double, 2>> &percentages,
                                     const std::vector<std::size_t> &erroneous) {
    // The batch holds its records through unique_ptr, so it can be returned by move but not
    // copied. The order of the rows is the order of the series.
    output_batch batch(percentages.size(), 2);
    for (std::size_t r = 0; r < percentages.size(); ++r) {
        batch[r].percentages = {percentages[r][0], percentages[r][1]};
    }
    for (std::size_t r : erroneous) {
        // The count and the code are set together: the count says how many entries of errors are
        // in use.
        batch[r].error_count = 1;
        batch[r].errors[0] = 10110;
    }
    return batch;
}

// Runs one of the two entries on the same arguments. The records are wired by get() just before
// the call, so changes a test made to the batch or to the statistics are seen. Results come back
// through the pointers into the owned storage, which is where outlier_flags() reads them.
void run_output(output_batch &results, std::int32_t window, benchtop_record &statistics,
                bool through_entry = false) {
    fixtures::measurement_record sample(1, 0, 0, 2);
    const std::int32_t n = results.count();
    const std::uint32_t method = 3;
    if (through_entry) {
        run_benchtop_output(&n, &method, &window, sample.get(), results.get(), statistics.get());
    } else {
        calculate_benchtop_output(&n, &method, &window, sample.get(), results.get(),
                                  statistics.get());
    }
}

}  // namespace

TEST(BenchtopOutput, WindowZeroCountsEveryResult) {
    // Result 1 carries an error; without screening it takes part, and its
    // flag is cleared.
    output_batch results = two_constituent_results({{12, 11}, {13, 10}, {11, 12}, {14, 9}}, {1});
    // A stale flag set beforehand: without it, the check for four zeros could not tell clearing
    // from leaving alone.
    results[2].outlier_flag = 1;
    benchtop_record b(2);
    run_output(results, 0, b);
    EXPECT_EQ(results.outlier_flags(), std::vector<unsigned char>(4, 0));
    // 12, 13, 11, 14: mean 12.5, squared deviations 0.25 + 0.25 + 2.25 + 2.25.
    expect_same(of(b, 0), {12.5, 12.5, 11.0, 14.0, std::sqrt(5.0 / 3.0)}, "protein");
    // 11, 10, 12, 9: mean 10.5 and again a sum of squared deviations of 5, divided by n - 1 = 3.
    expect_same(of(b, 1), {10.5, 10.5, 9.0, 12.0, std::sqrt(5.0 / 3.0)}, "moisture");
    // The kernel temperature and hectolitre weight are not this call's.
    EXPECT_TRUE(same_bits(b.kernel_temperature, -1.0));
    // Still the -1 that benchtop_record starts with.
    EXPECT_TRUE(same_bits(b.hectolitre_weight, -1.0));
}

TEST(BenchtopOutput, ScreenedResultsAreLeftOut) {
    // Ten steady results, one protein outlier (result 6), one result with
    // an error whose values would spoil every statistic (result 0).
    std::vector<std::array<double, 2>> p;
    // The spread stays within 0.1 of 12, so a protein value of 18 stands far outside it while none
    // of the steady results is flagged.
    const double wobble[] = {0.0, 0.1, -0.1, 0.05, -0.05, 0.02, -0.02, 0.08, -0.08, 0.0};
    for (double w : wobble) p.push_back({12.0 + w, 11.0 - w});
    p[0] = {900.0, -900.0};
    // Only protein is changed; moisture of result 6 stays steady. One outlying constituent is
    // enough to leave out the whole result, as the flags below show.
    p[6][0] = 18.0;
    output_batch results = two_constituent_results(p, {0});
    // A batch of its own for the second entry, because a run writes outlier flags into the
    // records. With a shared batch, flags left by the first run could hide a missing write.
    output_batch entry = two_constituent_results(p, {0});
    benchtop_record b(2), e(2);
    run_output(results, 3, b);
    run_output(entry, 3, e, true);
    EXPECT_EQ(results.outlier_flags(),
              (std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(entry.outlier_flags(), results.outlier_flags());

    std::vector<double> kept;
    for (std::size_t r = 0; r < p.size(); ++r) {
        if (r != 0 && r != 6) kept.push_back(p[r][0]);
    }
    // The expected figures come from the library's own routines on the kept values in series
    // order. The comparison is by bits, and a formula written out here could round differently.
    statistics expected{};
    const auto k = static_cast<std::int32_t>(kept.size());
    mean(k, kept.data(), &expected.mean);
    stdev(k, kept.data(), &expected.mean, &expected.standard_deviation);
    get_median(k, kept.data(), &expected.median);
    get_min_max(0, k - 1, kept.data(), &expected.minimum, &expected.maximum);
    expect_same(of(b, 0), expected, "protein");
    expect_same(of(e, 0), expected, "protein through the entry");
    // The extremes come from results 2 (12 - 0.1) and 1 (12 + 0.1); neither the 900 nor the 18
    // gets in.
    EXPECT_TRUE(same_bits(b.minima[0], 11.9));
    EXPECT_TRUE(same_bits(b.maxima[0], 12.1));
}

// With no result left to count, the statistics are not written at all, neither zeroed nor set to
// NaN. A caller therefore sees the values of the previous run, here the initial -1.
TEST(BenchtopOutput, EveryResultFlaggedKeepsThePreviousStatistics) {
    output_batch results = two_constituent_results({{12, 11}, {13, 10}, {11, 12}}, {0, 1, 2});
    benchtop_record b(2);
    run_output(results, 3, b);
    EXPECT_EQ(results.outlier_flags(), std::vector<unsigned char>(3, 1));
    for (std::size_t c = 0; c < 2; ++c) expect_same(of(b, c), {-1, -1, -1, -1, -1}, "kept");

    // One result left: its value everywhere, standard deviation 0.
    output_batch one = two_constituent_results({{12, 11}, {13, 10}}, {1});
    // The same record b is used again, so the change from -1 to 12 shows that this run did write.
    // A single value has n - 1 = 0 degrees of freedom; the expected deviation is 0, not NaN.
    run_output(one, 3, b);
    expect_same(of(b, 0), {12, 12, 12, 12, 0}, "one result");
}

// ---- Auto-stop ------------------------------------------------------------

namespace {

// More than the 59 pixels that a window ending at index 58 needs, so that peaks can also be placed
// beyond its end.
constexpr std::uint32_t pixels = 64;

// Measurements whose vendral spectrum is 0 except at `at`, where it is the
// given peak: dark 0, reference 1 + peak, sample 1 at that pixel. A NaN peak
// makes the whole spectrum NaN (a single NaN pixel would be passed over).
measurement_batch measurements_with_peaks(const std::vector<double> &peaks,
                                          std::uint32_t at = 30) {
    measurement_batch batch(peaks.size(), pixels);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        auto &m = batch[i];
        std::fill(m.reference_spectrum.begin(), m.reference_spectrum.end(), 1.0);
        std::fill(m.sample_spectrum.begin(), m.sample_spectrum.end(), 1.0);
        // The default pixel 30 lies well inside the searched window of 8 to 58. A peak of 0 leaves
        // the reference equal to the sample.
        m.reference_spectrum[at] = 1.0 + peaks[i];
        if (std::isnan(peaks[i])) {
            std::fill(m.reference_spectrum.begin(), m.reference_spectrum.end(), NaN);
        }
    }
    return batch;
}

// Limits shared by the auto-stop tests. A peak above 0.5 counts as a sample being present, a B
// below 0.1 as empty, and a D below 0.05 as stable. The tests change single fields, then call
// get() again.
struct autostop_limits {
    fixtures::limits_record limits;
    autostop_limits() {
        limits.vendral_peak_min_limit = 0.5;
        limits.autostop_empty_limit = 0.1;
        limits.autostop_stability_limit = 0.05;
    }
};

// Asks both entries about the same wired records and requires that the yes/no answer agrees with
// the numeric decision, so each case that goes through here covers both. n is passed separately
// from the size of the batch and must not exceed it.
std::uint32_t autostop(measurement_batch &batch, std::int32_t h, const check_limits *limits,
                       std::int32_t n) {
    const sample_input *records = batch.get();
    const std::uint32_t decision = calculate_benchtop_autostop(&n, &h, records, limits);
    EXPECT_EQ(run_benchtop_autostop(&n, &h, records, limits), decision != 0);
    return decision;
}

}  // namespace

// B is the largest of the latest h peaks and D their largest minus their smallest. A stop needs
// more than h measurements and a peak above 0.5 somewhere in the series. It then needs either B
// below 0.1, or D below 0.05 with B below twice the presence level, 1.0. For 0.6, 0.61, 0.62: B =
// 0.62 and D = 0.02, so the decision is 1.
TEST(BenchtopAutostop, PeakSeries) {
    struct autostop_case {
        const char *name;
        std::vector<double> peaks;  // oldest first
        std::int32_t h;
        std::uint32_t expected;
    };
    const autostop_case cases[] = {
        {"n = h: too few measurements", {0.8, 0.6, 0.61}, 3, 0},
        {"stable: B = 0.62, D = 0.02", {0.2, 0.8, 0.9, 0.6, 0.61, 0.62}, 3, 1},
        {"empty: B = 0.05 below 0.1", {0.2, 0.8, 0.9, 0.05, 0.04, 0.03}, 3, 1},
        {"still full: B = 1.2 not below 1.0", {0.2, 0.8, 0.9, 1.2, 1.1, 1.0}, 3, 0},
        {"B equal to twice the presence level", {0.2, 0.8, 0.9, 1.0, 0.99, 0.98}, 3, 0},
        {"unstable: D = 0.2", {0.2, 0.8, 0.9, 0.6, 0.7, 0.8}, 3, 0},
        // Only the latest h peaks make B and D: the 1.5 and the 0.2 are older.
        {"B of the latest h only", {1.5, 0.6, 0.61, 0.62}, 3, 1},
        {"D of the latest h only", {0.9, 0.2, 0.6, 0.61, 0.62}, 3, 1},
        {"never present, although empty", {0.05, 0.04, 0.03, 0.02, 0.01}, 3, 0},
        {"presence equal to the level is not presence", {0.5, 0.04, 0.03, 0.02}, 2, 0},
        {"presence long ago is enough", {0.9, 0.3, 0.3, 0.3, 0.3, 0.31, 0.32}, 2, 1},
        {"one latest measurement: D = 0", {0.9, 0.6}, 1, 1},
        {"no lookback: B = 0, empty", {0.9}, 0, 1},
        {"negative lookback: B = 0, empty", {0.9}, -2, 1},
        {"NaN peaks are passed over", {0.9, NaN, 0.6, 0.61}, 3, 1},
    };
    autostop_limits l;
    for (const autostop_case &c : cases) {
        measurement_batch batch = measurements_with_peaks(c.peaks);
        EXPECT_EQ(autostop(batch, c.h, l.limits.get(), batch.count()), c.expected) << c.name;
    }
}

TEST(BenchtopAutostop, EmptyAndStabilityLimitsAreStrict) {
    autostop_limits l;
    // The sum 1 + 0.6 is rounded before the 1 is taken off again, so the peak differs from the
    // literal 0.6 in its last bits. A limit of 0.6 would miss the exact equality tested here.
    measurement_batch batch = measurements_with_peaks({0.9, 0.6, 0.6, 0.6});
    // B is the formed peak (1 + 0.6) - 1, not 0.6 itself.
    const double b = (1.0 + 0.6) - 1.0;
    l.limits.autostop_empty_limit = b;
    l.limits.autostop_stability_limit = 0.0;  // D = 0: not below 0
    EXPECT_EQ(autostop(batch, 3, l.limits.get(), 4), 0u);
    // One representable step above B is enough to make the sample count as empty.
    l.limits.autostop_empty_limit = std::nextafter(b, 1.0);
    EXPECT_EQ(autostop(batch, 3, l.limits.get(), 4), 1u);
    // Comparisons with NaN are false, so a NaN limit switches its criterion off; with both off
    // there is no stop.
    l.limits.autostop_empty_limit = NaN;
    l.limits.autostop_stability_limit = NaN;
    EXPECT_EQ(autostop(batch, 3, l.limits.get(), 4), 0u);
    // The smallest positive double: D = 0 is now below the limit, and B is below 1.0. Stability
    // alone decides, as the empty limit is still NaN.
    l.limits.autostop_stability_limit = std::nextafter(0.0, 1.0);
    EXPECT_EQ(autostop(batch, 3, l.limits.get(), 4), 1u);
}

TEST(BenchtopAutostop, PeakWindowIsPixelsEightToFiftyEight) {
    autostop_limits l;
    // A pixel index counted from 0 and the decision expected when the presence peak sits there.
    struct window_case {
        std::uint32_t pixel;
        std::uint32_t expected;
    };
    // The presence peak of measurement 0 sits at the given pixel and the
    // later measurements are empty: inside the window that is a sample that
    // has run out (1); outside it no sample was ever present (0).
    for (const window_case &c : {window_case{8, 1}, window_case{58, 1}, window_case{7, 0},
                                 window_case{59, 0}, window_case{63, 0}, window_case{0, 0}}) {
        // The last three peaks are 0, so B = 0 is below the empty limit in all six cases. The
        // decision then depends solely on whether the 0.9 was found.
        measurement_batch batch = measurements_with_peaks({0.9, 0.0, 0.0, 0.0}, c.pixel);
        EXPECT_EQ(autostop(batch, 3, l.limits.get(), 4), c.expected) << c.pixel;
    }
}

TEST(BenchtopAutostop, TooFewPixelsOrMeasurementsReadNoSpectrum) {
    autostop_limits l;
    measurement_batch batch = measurements_with_peaks({0.9, 0.6, 0.61, 0.62});
    const sample_input *records = batch.get();
    // Copies of the records whose spectrum pointers are null, so a read of a spectrum would fail
    // instead of passing unnoticed. The batch must outlive them, since their other pointers still
    // lead into its storage.
    std::vector<sample_input> blind(records, records + 4);
    for (sample_input &r : blind) {
        r.dark_spectrum = nullptr;
        r.reference_spectrum = nullptr;
        r.sample_spectrum = nullptr;
    }
    std::int32_t h = 3;
    std::int32_t n = 4;
    // Index 58 is the last of the window, so 59 pixels are needed and 58 is one short. With enough
    // pixels the same peaks give a stop, so the 0 comes from this count.
    std::uint32_t short_count = 58;
    blind[0].pixel_count = &short_count;
    EXPECT_EQ(calculate_benchtop_autostop(&n, &h, blind.data(), l.limits.get()), 0u);
    EXPECT_FALSE(run_benchtop_autostop(&n, &h, blind.data(), l.limits.get()));
    // Zero and negative counts are below the lookback of 3 and must give 0 too.
    for (std::int32_t few : {0, -1}) {
        EXPECT_EQ(calculate_benchtop_autostop(&few, &h, blind.data(), l.limits.get()), 0u);
    }
}

TEST(BenchtopAutostop, PixelCountOfTheFirstRecordServesAll) {
    autostop_limits l;
    measurement_batch batch = measurements_with_peaks({0.9, 0.6, 0.61, 0.62});
    const sample_input *records = batch.get();
    std::vector<sample_input> copy(records, records + 4);
    // Null counts in records 1 to 3 make a read of them fail; the count of record 0 has to serve
    // the series.
    for (std::size_t i = 1; i < copy.size(); ++i) copy[i].pixel_count = nullptr;
    std::int32_t h = 3;
    std::int32_t n = 4;
    // Called directly, because the autostop helper would rewire the records from the batch and
    // bring the pixel counts back. Presence 0.9, B = 0.62 and D = 0.02 give a stable stop.
    EXPECT_EQ(calculate_benchtop_autostop(&n, &h, copy.data(), l.limits.get()), 1u);
}

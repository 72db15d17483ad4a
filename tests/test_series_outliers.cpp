// Outlier screening of a series of results: erroneous results first, then
// the detrended protein and moisture percentages.
#include "side_fixtures.h"

using side_fixtures::output_batch;

namespace {

// A series of results of four constituents: protein, moisture, carbohydrate
// and oil, one row per result; results listed in `erroneous` carry a code.
output_batch series(const std::vector<std::array<double, 4>> &percentages,
                    const std::vector<std::size_t> &erroneous = {}) {
    output_batch batch(percentages.size(), 4);
    for (std::size_t r = 0; r < percentages.size(); ++r) {
        std::copy(percentages[r].begin(), percentages[r].end(), batch[r].percentages.begin());
    }
    for (std::size_t r : erroneous) {
        batch[r].error_count = 1;
        batch[r].errors[0] = 70130;
    }
    return batch;
}

// Flags after the calculation; the entry must give the same on a fresh copy.
std::vector<unsigned char> screen(const std::vector<std::array<double, 4>> &percentages,
                                  const std::vector<std::size_t> &erroneous, std::uint32_t method,
                                  std::int32_t window) {
    output_batch a = series(percentages, erroneous);
    output_batch b = series(percentages, erroneous);
    const std::int32_t n = a.count();
    calculate_find_outliers(&n, &method, &window, a.get());
    run_find_outliers(&n, &method, &window, b.get());
    EXPECT_EQ(a.outlier_flags(), b.outlier_flags());
    return a.outlier_flags();
}

using rows = std::vector<std::array<double, 4>>;

// Ten steady results around 12 % protein and 11 % moisture.
rows steady() {
    rows r;
    const double wobble[] = {0.0, 0.1, -0.1, 0.05, -0.05, 0.02, -0.02, 0.08, -0.08, 0.0};
    for (double w : wobble) r.push_back({12.0 + w, 11.0 - w, 70.0, 2.0});
    return r;
}

}  // namespace

TEST(SeriesOutliers, Cases) {
    using flags = std::vector<unsigned char>;
    struct series_case {
        const char *name;
        rows percentages;
        std::vector<std::size_t> erroneous;
        std::uint32_t method;
        std::int32_t window;
        flags expected;
    };
    rows protein_outlier = steady();
    protein_outlier[6][0] = 18.0;
    rows moisture_outlier = steady();
    moisture_outlier[3][1] = 5.0;
    rows both = steady();
    both[2][0] = 18.0;
    both[7][1] = 5.0;
    // Twenty results: with ten, no single value can reach |z| > 3.
    rows long_protein_outlier = steady();
    for (const auto &r : steady()) long_protein_outlier.push_back(r);
    long_protein_outlier[13][0] = 18.0;
    flags long_expected(20, 0);
    long_expected[13] = 1;
    rows others_only = steady();
    others_only[4][2] = 500.0;
    others_only[5][3] = -500.0;
    rows four_and_an_outlier = {
        {12, 11, 70, 2}, {12.1, 11, 70, 2}, {99, 99, 0, 0}, {11.9, 11, 70, 2}, {40, 11, 70, 2}};
    // Protein that drifts upwards by 2 a result; the 13 in the middle lies
    // inside the range of the series and stands out only against the trend.
    rows drifting;
    for (double p : {10.0, 12.0, 14.0, 16.0, 18.0, 13.0, 22.0, 24.0, 26.0, 28.0}) {
        drifting.push_back({p, 11.0, 70.0, 2.0});
    }

    const series_case cases[] = {
        {"steady series: nothing flagged", steady(), {}, 3, 3, flags(10, 0)},
        {"protein outlier (GESD)", protein_outlier, {}, 3, 3,
         {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        // The moving mean carries the 18 into the residuals of its neighbours;
        // the median test, whose deviation scale is small here, flags those
        // too, where GESD stops after the 18.
        {"protein outlier (median)", protein_outlier, {}, 2, 3,
         {0, 0, 0, 0, 1, 1, 1, 1, 0, 0}},
        {"protein outlier (z-score)", long_protein_outlier, {}, 1, 3, long_expected},
        {"the z-score cannot reach 3 in ten results", protein_outlier, {}, 1, 3, flags(10, 0)},
        {"an outlier in moisture only is flagged", moisture_outlier, {}, 3, 3,
         {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"protein and moisture flags add up", both, {}, 3, 3, {0, 0, 1, 0, 0, 0, 0, 1, 0, 0}},
        {"carbohydrate and oil are never screened", others_only, {}, 3, 3, flags(10, 0)},
        {"erroneous results are flagged and left out of the series", moisture_outlier,
         {0, 8}, 3, 3, {1, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
        {"method 0 runs no test", both, {1}, 0, 3, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"method 4 runs no test", both, {}, 4, 3, flags(10, 0)},
        {"four error-free results: no test", four_and_an_outlier, {2}, 3, 3,
         {0, 0, 1, 0, 0}},
        {"a drift is removed before the test", drifting, {}, 3, 3,
         {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const series_case &c : cases) {
        EXPECT_EQ(screen(c.percentages, c.erroneous, c.method, c.window), c.expected) << c.name;
    }

    // Without the detrending the 13 of the drifting series is no outlier.
    std::vector<double> protein;
    for (const auto &r : drifting) protein.push_back(r[0]);
    std::vector<std::uint32_t> raw(protein.size(), 0);
    find_outliers_gesd(static_cast<std::int32_t>(protein.size()), protein.data(), raw.data());
    EXPECT_EQ(raw, std::vector<std::uint32_t>(protein.size(), 0));
}

TEST(SeriesOutliers, FlagsAreRewrittenEveryCall) {
    // Flags left over from an earlier screening are replaced, not kept.
    output_batch batch = series(steady());
    for (std::size_t r = 0; r < batch.size(); ++r) batch[r].outlier_flag = 1;
    const std::int32_t n = batch.count();
    const std::uint32_t method = 3;
    const std::int32_t window = 3;
    calculate_find_outliers(&n, &method, &window, batch.get());
    EXPECT_EQ(batch.outlier_flags(), std::vector<unsigned char>(10, 0));
}

TEST(SeriesOutliers, NoResultsWritesNothing) {
    output_batch batch = series(steady());
    const std::uint32_t method = 3;
    const std::int32_t window = 3;
    for (std::int32_t n : {0, -4}) {
        calculate_find_outliers(&n, &method, &window, batch.get());
        EXPECT_EQ(batch.outlier_flags(), std::vector<unsigned char>(10, 9)) << n;
    }
}

// The z-score, median and GESD outlier tests and the critical t values.
#include "fixtures.h"

using fixtures::NaN;
using fixtures::same_bits;

namespace {

using test_fn = void (*)(int32_t, const double *, uint32_t *);

struct outlier_case {
    const char *name;
    test_fn test;
    std::vector<double> x;
    std::vector<uint32_t> expected;
};

// Returns one flag per value of x, every flag starting at preset. A preset other than 0 shows
// whether a test clears flags it did not set itself.
std::vector<uint32_t> run(test_fn test, const std::vector<double> &x, uint32_t preset = 0) {
    std::vector<uint32_t> flags(x.size(), preset);
    test(static_cast<int32_t>(x.size()), x.data(), flags.data());
    return flags;
}

// Puts the tail after n copies of v, so repeated(10, 10, {50}) is eleven values with the 50 at
// index 10.
std::vector<double> repeated(double v, int n, std::vector<double> tail = {}) {
    std::vector<double> x(n, v);
    x.insert(x.end(), tail.begin(), tail.end());
    return x;
}

}  // namespace

TEST(OutlierTests, Cases) {
    // One value apart from n - 1 equal ones has z = (n - 1) / sqrt(n) however far away it lies: 10
    // / sqrt(11) = 3.015, but 9 / sqrt(10) = 2.846. The case with the 0.1 also reaches 3.015, yet
    // it lies only 0.09 from its mean of 0.01 and so stays unflagged.
    const outlier_case cases[] = {
        {"z: eleven values, the 50 reaches z = 3.015", find_outliers_z_score,
         repeated(10, 10, {50}), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"z: ten values cannot exceed 2.846", find_outliers_z_score, repeated(10, 9, {50}),
         std::vector<uint32_t>(10, 0)},
        {"z: equal values give NaN z", find_outliers_z_score, repeated(3, 12),
         std::vector<uint32_t>(12, 0)},
        {"z: far but within 0.2 of the mean", find_outliers_z_score,
         repeated(1e-3, 10, {0.1}), std::vector<uint32_t>(11, 0)},
        {"median: M = 10, D = 1", find_outliers_median, {10, 11, 9, 10, 12, 8, 30},
         {0, 0, 0, 0, 0, 0, 1}},
        {"median: D = 0 flags every other value", find_outliers_median, {1, 1, 1, 1, 1, 5},
         {0, 0, 0, 0, 0, 1}},
        {"gesd: one outlier, then lambda > R", find_outliers_gesd, {1, 2, 3, 4, 100},
         {0, 0, 0, 0, 1}},
        {"gesd: only the 30", find_outliers_gesd, {10, 10.5, 9.5, 10, 30, 10.2, 9.8, 10.1},
         {0, 0, 0, 0, 1, 0, 0, 0}},
        {"gesd: two outliers", find_outliers_gesd, {5.0, 5.1, 4.9, 5.0, 5.05, 4.95, 9, -2, 5.02},
         {0, 0, 0, 0, 0, 0, 1, 1, 0}},
        {"gesd: equal values are never outliers", find_outliers_gesd, repeated(7, 6),
         std::vector<uint32_t>(6, 0)},
        {"gesd: a NaN stops the test", find_outliers_gesd, {1, 2, NaN, 3, 100, 2},
         std::vector<uint32_t>(6, 0)},
        {"three values are left alone (z)", find_outliers_z_score, {0, 0, 1e6}, {0, 0, 0}},
        {"three values are left alone (median)", find_outliers_median, {0, 0, 1e6}, {0, 0, 0}},
        {"three values are left alone (gesd)", find_outliers_gesd, {0, 0, 1e6}, {0, 0, 0}},
    };
    for (const outlier_case &c : cases) {
        EXPECT_EQ(run(c.test, c.x), c.expected) << c.name;
        // The tests only ever set flags: preset flags stay, a second run sets
        // the same flags again and no others.
        auto twice = run(c.test, c.x);
        // This goes through c.test directly because run would start from a fresh vector; here the
        // flags of the first pass are still in place.
        c.test(static_cast<int32_t>(c.x.size()), c.x.data(), twice.data());
        EXPECT_EQ(twice, c.expected) << c.name << " (twice)";
        EXPECT_EQ(run(c.test, c.x, 1), std::vector<uint32_t>(c.x.size(), 1)) << c.name;
    }
}

TEST(OutlierTests, SeriesIsUnchanged) {
    std::vector<double> x = {10, 11, 9, 10, 12, 8, 30};
    const auto original = x;
    // All three tests share one x, so the single comparison at the end catches a change made by
    // any of them.
    std::vector<uint32_t> flags(x.size());
    find_outliers_median(7, x.data(), flags.data());
    find_outliers_gesd(7, x.data(), flags.data());
    find_outliers_z_score(7, x.data(), flags.data());
    EXPECT_EQ(x, original);
}

TEST(TPpf, TableEntriesAndTheFormulaBeyond) {
    const std::pair<int32_t, double> entries[] = {
        {3, 38.188459}, {4, 8.8602}, {5, 5.840909}, {6, 4.851008}, {8, 4.11517},
        {21, 3.502656}, {100, 3.600812}, {200, 3.730003}};
    for (auto [m, t] : entries) EXPECT_TRUE(same_bits(t_ppf(m), t)) << m;
    // The logarithm must be the one from orvane::crmath, because another library's log may differ
    // in the last bit and the comparison is by bits. At 201 the formula gives about 3.7298, close
    // to the entry 3.730003 for 200.
    EXPECT_TRUE(same_bits(t_ppf(201), 0.214946 * orvane::crmath::log(201.0) + 2.589865));
    EXPECT_TRUE(same_bits(t_ppf(5000), 0.214946 * orvane::crmath::log(5000.0) + 2.589865));
    // Below m = 3 there is neither a table entry nor a formula value; the answer is NaN, for
    // negative m too.
    for (int32_t m : {-5, 0, 1, 2}) EXPECT_TRUE(std::isnan(t_ppf(m))) << m;
}

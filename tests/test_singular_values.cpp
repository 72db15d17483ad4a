// Singular values: numpy references, the worked cases, fewer than three
// columns (a message and NaN, never an exit), no rows, values that never
// converge, and every small shape in exact-size arrays.
#include <random>

#include "data/spline_svd_refs.inc"
#include "fixtures.h"

using fixtures::close_to;
using fixtures::NaN;
using fixtures::same_bits;

namespace {

using vec = std::vector<double>;

struct result {
    vec w;
    int32_t flag;
};

// Calls with a copy of the matrix and checks that the call left it as it was.
result singular(int32_t m, int32_t n, const vec &a) {
    vec copy = a;
    result r{vec(n > 0 ? n : 0, -7.0), 7};
    singular_values(m, n, copy.data(), r.w.data(), &r.flag);
    if (!a.empty()) {
        EXPECT_EQ(0, std::memcmp(copy.data(), a.data(), sizeof(double) * a.size()))
            << "the matrix was changed";
    }
    return r;
}

::testing::AssertionResult descending(const vec &w) {
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (!(w[i - 1] >= w[i])) {
            return ::testing::AssertionFailure() << "w[" << i - 1 << "] = " << w[i - 1]
                                                 << " before w[" << i << "] = " << w[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// Values compared as values, not bits: zeros of either sign are alike.
::testing::AssertionResult values_near(const vec &w, const vec &expected, double tolerance) {
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (!(std::fabs(w[i] - expected[i]) <= tolerance)) {
            return ::testing::AssertionFailure() << "w[" << i << "] = " << fixtures::hex(w[i])
                                                 << ", expected " << fixtures::hex(expected[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

template <std::size_t N>
vec of(const double (&a)[N]) {
    return vec(std::begin(a), std::end(a));
}

}  // namespace

TEST(SingularValues, AgreeWithNumpy) {
    struct row {
        const char *name;
        int32_t m, n;
        vec a, expected;
    };
#define SVD_CASE(name)                                                              \
    {#name, refs::svd_##name##_rows, refs::svd_##name##_columns,                    \
     of(refs::svd_##name##_matrix), of(refs::svd_##name##_values)}
    const row rows[] = {SVD_CASE(square),     SVD_CASE(wide), SVD_CASE(two_rows),
                        SVD_CASE(tall),       SVD_CASE(rank_three), SVD_CASE(zero),
                        SVD_CASE(centred_groups)};
#undef SVD_CASE
    for (const row &c : rows) {
        const result r = singular(c.m, c.n, c.a);
        EXPECT_EQ(r.flag, 0) << c.name;
        EXPECT_TRUE(descending(r.w)) << c.name;
        // Within a few units of rounding of the largest value (measured
        // differences stay below 1e-15 of it).
        EXPECT_TRUE(values_near(r.w, c.expected, 1e-14 * std::fmax(1.0, c.expected[0])))
            << c.name;
    }
}

TEST(SingularValues, WorkedCases) {
    // The diagonal 1, -5, 3: the absolute values, sorted.
    const result diagonal = singular(3, 3, {1, 0, 0, 0, -5, 0, 0, 0, 3});
    EXPECT_EQ(diagonal.flag, 0);
    EXPECT_TRUE(values_near(diagonal.w, {5, 3, 1}, 1e-15));

    // Fewer rows than columns: two values, then zeros. With values carried
    // over from a skipped reduction step the trailing values would not be 0.
    const result wide = singular(2, 4, {1, 2, 3, 4, -2, 0.5, 1, 3});
    EXPECT_EQ(wide.flag, 0);
    EXPECT_GT(wide.w[1], 1.0);
    EXPECT_TRUE(values_near({wide.w[2], wide.w[3]}, {0, 0}, 1e-14));
    // The squares add up to the squared Frobenius norm, 44.25.
    EXPECT_TRUE(close_to(wide.w[0] * wide.w[0] + wide.w[1] * wide.w[1], 44.25, 1e-14));

    // Zeros: n zeros at once.
    const result zero = singular(3, 4, vec(12, 0.0));
    EXPECT_EQ(zero.flag, 0);
    EXPECT_TRUE(values_near(zero.w, vec(4, 0.0), 0.0));

    // Rank one, u v^T: |u| |v| and zeros. |u| = 3, |v| = 13.
    const vec u = {1, 2, 2, 0};
    const vec v = {3, 4, 0, 12, 0};
    vec uv;
    for (double ui : u) {
        for (double vj : v) uv.push_back(ui * vj);
    }
    const result rank_one = singular(4, 5, uv);
    EXPECT_EQ(rank_one.flag, 0);
    EXPECT_TRUE(close_to(rank_one.w[0], 39.0, 1e-15));
    EXPECT_TRUE(values_near({rank_one.w.begin() + 1, rank_one.w.end()}, vec(4, 0.0), 1e-13));
}

// Fewer than three columns cannot be reduced. The message goes to standard
// output as it always has, but the call returns: *flag = 1, and NaN in
// w[0 .. n - 1] so that nothing passes for a singular value.
TEST(SingularValues, FewerThanThreeColumnsReportAndReturn) {
    for (int32_t n : {2, 1, 0, -1}) {
        vec w(3, -7.0);
        int32_t flag = 7;
        const vec a(6, 1.0);
        const std::string printed =
            fixtures::captured_stdout([&] { singular_values(2, n, a.data(), w.data(), &flag); });
        EXPECT_EQ(printed, "\nERROR: Householder dimension too small\n") << n;
        EXPECT_EQ(flag, 1) << n;
        for (int32_t i = 0; i < 3; ++i) {
            if (i < n) {
                EXPECT_TRUE(same_bits(w[i], NaN)) << n;
            } else {
                EXPECT_EQ(w[i], -7.0) << "n " << n << " wrote w[" << i << "]";
            }
        }
    }
}

TEST(SingularValues, NoRowsGiveZeros) {
    for (int32_t m : {0, -2}) {
        vec w(4, -7.0);
        int32_t flag = 7;
        const std::string printed =
            fixtures::captured_stdout([&] { singular_values(m, 4, nullptr, w.data(), &flag); });
        EXPECT_EQ(printed, "");
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(w, vec(4, 0.0));
    }
}

// NaN or infinity in the matrix: no value converges, so *flag = 1 after the
// sweep limit. The split search ends at the first value (the caller's w has
// nothing before it for AddressSanitizer to allow).
TEST(SingularValues, NonConvergenceSetsTheFlag) {
    std::mt19937_64 rng(31);
    std::normal_distribution<double> normal;
    for (double bad : {NaN, fixtures::Inf}) {
        for (auto [m, n] : {std::pair{4, 4}, {3, 6}, {6, 3}}) {
            vec a(static_cast<std::size_t>(m) * n);
            for (double &v : a) v = normal(rng);
            a[a.size() / 2] = bad;
            const result r = singular(m, n, a);
            EXPECT_EQ(r.flag, 1) << bad << " in " << m << " x " << n;
        }
    }
}

// Every shape up to 6 x 7 (and the columns below three), in arrays of
// exactly m n and n values: flags 0, descending values whose squares add up
// to the squared Frobenius norm.
TEST(SingularValues, EverySmallShape) {
    std::mt19937_64 rng(32);
    std::normal_distribution<double> normal;
    for (int32_t m = 0; m <= 6; ++m) {
        for (int32_t n = -1; n <= 7; ++n) {
            vec a(static_cast<std::size_t>(m) * std::max(n, 0));
            double frobenius = 0.0;
            for (double &v : a) {
                v = normal(rng);
                frobenius += v * v;
            }
            result r;
            const std::string printed = fixtures::captured_stdout([&] { r = singular(m, n, a); });
            if (n < 3) {
                EXPECT_EQ(r.flag, 1);
                EXPECT_FALSE(printed.empty());
                continue;
            }
            EXPECT_EQ(printed, "");
            EXPECT_EQ(r.flag, 0) << m << " x " << n;
            EXPECT_TRUE(descending(r.w)) << m << " x " << n;
            double squares = 0.0;
            for (double v : r.w) squares += v * v;
            EXPECT_TRUE(close_to(squares, frobenius, 1e-13)) << m << " x " << n;
            for (int32_t i = std::min(m, n); i < n; ++i) {
                EXPECT_LE(std::fabs(r.w[i]), 1e-14 * std::fmax(1.0, r.w[0]))
                    << "value " << i << " of " << m << " x " << n;
            }
        }
    }
}

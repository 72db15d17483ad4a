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

namespace {

// The singular values exactly as their defining steps read: the Householder
// reduction one column and one row at a time, then the QR sweeps on the
// bidiagonal, then the descending sort. The library, which gathers the
// column sums of a step together and updates four rows side by side, must
// give the same values.
result singular_as_defined(int32_t m, int32_t n, const vec &matrix) {
    vec a = matrix;
    result r{vec(n, 0.0), 0};
    vec &w = r.w;
    vec e(n, 0.0);
    const auto A = [&](int32_t row, int32_t column) -> double & { return a[row * n + column]; };
    const auto norm = [](double f, double s) { return f >= 0.0 ? -std::sqrt(s) : std::sqrt(s); };
    double g = 0.0, scale = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t l = i + 1;
        e[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        if (i < m) {
            for (int32_t k = i; k < m; ++k) scale = scale + std::fabs(A(k, i));
            if (scale > 0.0) {
                double s = 0.0;
                for (int32_t k = i; k < m; ++k) {
                    A(k, i) = A(k, i) / scale;
                    s = s + A(k, i) * A(k, i);
                }
                const double f = A(i, i);
                g = norm(f, s);
                const double h = f * g - s;
                A(i, i) = f - g;
                for (int32_t j = l; j < n; ++j) {
                    double t = 0.0;
                    for (int32_t k = i; k < m; ++k) t = t + A(k, i) * A(k, j);
                    for (int32_t k = i; k < m; ++k) A(k, j) = A(k, j) + (t / h) * A(k, i);
                }
                for (int32_t k = i; k < m; ++k) A(k, i) = A(k, i) * scale;
            }
        }
        w[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        if (i < m && i != n - 1) {
            for (int32_t k = l; k < n; ++k) scale = scale + std::fabs(A(i, k));
            if (scale > 0.0) {
                double s = 0.0;
                for (int32_t k = l; k < n; ++k) {
                    A(i, k) = A(i, k) / scale;
                    s = s + A(i, k) * A(i, k);
                }
                const double f = A(i, l);
                g = norm(f, s);
                const double h = f * g - s;
                A(i, l) = f - g;
                for (int32_t k = l; k < n; ++k) e[k] = A(i, k) / h;
                for (int32_t j = l; j < m; ++j) {
                    double t = 0.0;
                    for (int32_t k = l; k < n; ++k) t = t + A(j, k) * A(i, k);
                    for (int32_t k = l; k < n; ++k) A(j, k) = A(j, k) + t * e[k];
                }
                for (int32_t k = l; k < n; ++k) A(i, k) = A(i, k) * scale;
            }
        }
    }
    double anorm = 0.0;
    for (int32_t i = 0; i < n; ++i) anorm = std::fmax(anorm, std::fabs(w[i]) + std::fabs(e[i]));
    const double tol = anorm * 2.220446049250313e-16;
    bool stopped = false;
    for (int32_t k = n - 1; k >= 0 && !stopped; --k) {
        for (int32_t sweeps = 0;; ++sweeps) {
            int32_t l = k;
            bool cancel = false;
            for (; l >= 0; --l) {
                if (std::fabs(e[l]) <= tol || l == 0) break;
                if (std::fabs(w[l - 1]) <= tol) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                double c = 0.0, s = 1.0;
                for (int32_t i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) <= tol) break;
                    const double gg = w[i];
                    const double h = std::sqrt(f * f + gg * gg);
                    w[i] = h;
                    c = gg / h;
                    s = -f / h;
                }
            }
            double z = w[k];
            if (l == k) {
                if (z < 0.0) w[k] = -z;
                break;
            }
            if (sweeps == 30) {
                r.flag = 1;
                stopped = true;
                break;
            }
            double x = w[l], y = w[k - 1];
            g = e[k - 1];
            double h = e[k];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / ((2.0 * h) * y);
            g = std::sqrt(f * f + 1.0);
            f = ((x - z) * (x + z) + h * (y / (f + (f >= 0.0 ? g : -g)) - h)) / x;
            double c = 1.0, s = 1.0;
            for (int32_t j = l; j <= k - 1; ++j) {
                const int32_t i = j + 1;
                g = e[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = std::sqrt(f * f + h * h);
                e[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y = y * c;
                z = std::sqrt(f * f + h * h);
                w[j] = z;
                if (z != 0.0) {
                    c = f / z;
                    s = h / z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
            }
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
    }
    std::sort(w.begin(), w.end(), [](double p, double q) {
        if (std::isnan(p)) return false;
        if (std::isnan(q)) return true;
        return p > q;
    });
    return r;
}

}  // namespace

// Every shape from 1 x 3 to 9 x 9 with random, integer (exact cancellations
// and zeros along the way), badly scaled and rank-deficient matrices: the
// same values as the defining steps, to the last bit (zeros of either sign
// alike, as the sort leaves them in either order), and the same flag.
TEST(SingularValues, SameValuesAsTheDefiningSteps) {
    std::mt19937_64 rng(20261224);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> small(-3, 3);
    int compared = 0;
    for (int32_t m = 1; m <= 9; ++m) {
        for (int32_t n = 3; n <= 9; ++n) {
            const std::size_t size = static_cast<std::size_t>(m) * n;
            vec random(size), integers(size), scaled(size), rank_two(size, 0.0);
            for (std::size_t k = 0; k < size; ++k) {
                random[k] = normal(rng);
                integers[k] = small(rng);
                scaled[k] = normal(rng) * std::ldexp(1.0, static_cast<int>(k % 7) * 40 - 120);
            }
            for (int32_t pass = 0; pass < 2; ++pass) {
                vec u(m), v(n);
                for (double &x : u) x = normal(rng);
                for (double &x : v) x = normal(rng);
                for (int32_t i = 0; i < m; ++i) {
                    for (int32_t j = 0; j < n; ++j) rank_two[i * n + j] += u[i] * v[j];
                }
            }
            vec with_nan = random;
            with_nan[size / 2] = NaN;
            for (const vec &a : {random, integers, scaled, rank_two, with_nan}) {
                const result got = singular(m, n, a);
                const result expected = singular_as_defined(m, n, a);
                EXPECT_EQ(got.flag, expected.flag) << m << " x " << n;
                for (int32_t i = 0; i < n; ++i) {
                    const bool same = (std::isnan(got.w[i]) && std::isnan(expected.w[i])) ||
                                      got.w[i] == expected.w[i];
                    ASSERT_TRUE(same) << m << " x " << n << ", value " << i << ": "
                                      << fixtures::hex(got.w[i]) << ", expected "
                                      << fixtures::hex(expected.w[i]);
                }
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 9 * 7 * 5);
}

// The SIMD paths against the scalar one, bit for bit, on every path this
// machine can run (the scalar path always runs); and the inline fmax/fmin.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "gpr_fixtures.h"
#include "internal/cr_math.h"
#include "internal/gpr.h"
#include "internal/lanes.h"
#include "internal/spline.h"
#include "internal/toolkit.h"

namespace {

using orvane::lane_path;

double next_value(std::uint64_t &state) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0) - 0.3;
}

TEST(LanePaths, ScalarAlwaysAvailableAndWidestIsAvailable) {
    EXPECT_TRUE(orvane::lane_path_available(lane_path::scalar));
    EXPECT_TRUE(orvane::lane_path_available(orvane::widest_lane_path()));
    for (lane_path p : orvane::all_lane_paths) {
        std::printf("lane path %-8s %s\n", orvane::lane_path_name(p),
                    orvane::lane_path_available(p) ? "available" : "not available here");
    }
}

TEST(LanePaths, ColumnSumsHaveTheBitsOfTheScalarLoop) {
    // Sizes around every block width, windows inside the matrix, and
    // values that make the order of the terms show (cancellation, NaN,
    // infinities, signed zeros).
    for (const std::int32_t m : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 130}) {
        std::uint64_t state = 11 + static_cast<std::uint64_t>(m);
        std::vector<double> d(m), S(static_cast<std::size_t>(m) * m);
        for (double &v : d) v = next_value(state) * 1e3;
        for (double &v : S) v = next_value(state);
        if (m > 4) {
            d[2] = -0.0;
            S[static_cast<std::size_t>(m) + 3] = fixtures::Inf;
            S[static_cast<std::size_t>(3) * m + 1] = fixtures::NaN;
            d[m - 1] = 1e300;
        }
        const std::int32_t windows[][2] = {{0, m - 1}, {1, m - 1}, {0, m - 2}, {m / 3, m - 1},
                                           {m - 1, m - 1}, {m / 2, m / 2 + 1}};
        for (const auto &w : windows) {
            if (w[0] < 0 || w[1] >= m || w[0] > w[1]) continue;
            std::vector<double> expected(m, -7.0);
            orvane::column_sums(lane_path::scalar, m, w[0], w[1], d.data(), S.data(),
                                expected.data());
            for (std::int32_t j = 0; j < m; ++j) {
                if (j < w[0] || j > w[1]) {
                    EXPECT_EQ(expected[j], -7.0);
                }
            }
            for (lane_path p : orvane::all_lane_paths) {
                if (!orvane::lane_path_available(p)) continue;
                std::vector<double> t(m, -7.0);
                orvane::column_sums(p, m, w[0], w[1], d.data(), S.data(), t.data());
                for (std::int32_t j = 0; j < m; ++j) {
                    ASSERT_TRUE(fixtures::same_bits(t[j], expected[j]))
                        << orvane::lane_path_name(p) << ", m " << m << ", window " << w[0] << ".."
                        << w[1] << ", column " << j;
                }
            }
        }
    }
}

TEST(LanePaths, ColumnSumsOfManyVectorsHaveTheBitsOfOneAtATime) {
    for (const std::int32_t m : {1, 3, 8, 13, 64, 127}) {
        for (int count = 1; count <= 10; ++count) {
            std::uint64_t state = 3 + static_cast<std::uint64_t>(m * 16 + count);
            std::vector<double> S(static_cast<std::size_t>(m) * m);
            for (double &v : S) v = next_value(state);
            std::vector<std::vector<double>> d(count, std::vector<double>(m));
            for (auto &row : d) {
                for (double &v : row) v = next_value(state) * 100.0;
            }
            if (m > 2) d[0][1] = fixtures::NaN;
            std::vector<const double *> dp;
            for (auto &row : d) dp.push_back(row.data());
            const std::int32_t first = m > 2 ? 1 : 0;
            for (lane_path p : orvane::all_lane_paths) {
                if (!orvane::lane_path_available(p)) continue;
                std::vector<std::vector<double>> t(count, std::vector<double>(m, -7.0));
                std::vector<double *> tp;
                for (auto &row : t) tp.push_back(row.data());
                orvane::column_sums_many(p, count, m, first, m - 1, dp.data(), S.data(),
                                         tp.data());
                for (int c = 0; c < count; ++c) {
                    std::vector<double> expected(m, -7.0);
                    orvane::column_sums(lane_path::scalar, m, first, m - 1, d[c].data(),
                                        S.data(), expected.data());
                    for (std::int32_t j = 0; j < m; ++j) {
                        ASSERT_TRUE(fixtures::same_bits(t[c][j], expected[j]))
                            << orvane::lane_path_name(p) << ", m " << m << ", vector " << c
                            << " of " << count << ", column " << j;
                    }
                }
            }
        }
    }
}

TEST(LanePaths, MahalanobisDistancesOfABatchAreThoseOfEachAlone) {
    for (const std::int32_t m : {1, 2, 7, 64, 127}) {
        std::uint64_t state = 17 + static_cast<std::uint64_t>(m);
        std::vector<double> mu(m), S(static_cast<std::size_t>(m) * m);
        for (double &v : mu) v = next_value(state);
        for (double &v : S) v = next_value(state);
        for (int count = 1; count <= 8; ++count) {
            std::vector<std::vector<double>> x(count, std::vector<double>(m));
            std::vector<const double *> xp;
            for (auto &row : x) {
                for (double &v : row) v = next_value(state);
                xp.push_back(row.data());
            }
            if (m > 3) x[count - 1][2] = fixtures::Inf;
            std::vector<double> result(count), scratch(2 * static_cast<std::size_t>(m) * count);
            orvane::mahalanobis_distances(count, m, xp.data(), mu.data(), S.data(),
                                          result.data(), scratch.data());
            for (int c = 0; c < count; ++c) {
                EXPECT_TRUE(fixtures::same_bits(
                    result[c], mahalanobis_distance(m, 0, m - 1, x[c].data(), mu.data(), S.data())))
                    << "m " << m << ", " << c << " of " << count;
            }
        }
    }
}

TEST(LanePaths, SmoothingSideBySideHasTheBitsOfTheSpline) {
    // Sizes for each lane count (8, 4, 2 and 1 spectra at once), an uneven
    // axis, new points past both ends and one NaN among them.
    for (const std::int32_t n : {3, 4, 9, 100, 256, 300, 700, 1100}) {
        for (const double lambda : {0.2, 0.95, 1.0}) {
            std::uint64_t state = 29 + static_cast<std::uint64_t>(n);
            std::vector<double> x(n), xnew(n);
            double at = 10.0;
            for (std::int32_t i = 0; i < n; ++i) {
                x[i] = at;
                at = at + 0.5 + next_value(state);
            }
            for (std::int32_t i = 0; i < n; ++i) {
                xnew[i] = x[0] - 0.7 + (x[n - 1] - x[0] + 1.4) * i / (n - 1);
            }
            if (n > 5) xnew[n / 2] = fixtures::NaN;
            std::vector<double> store(orvane::smoothing_plan_doubles(n));
            std::vector<std::int32_t> segments(n);
            const orvane::smoothing_plan plan = orvane::plan_smoothing(
                x.data(), xnew.data(), n, &lambda, store.data(), segments.data());
            const std::int32_t lanes = orvane::smoothing_lane_count(n);
            for (lane_path p : orvane::all_lane_paths) {
                if (!orvane::lane_path_available(p)) continue;
                std::vector<std::vector<double>> y(lanes, std::vector<double>(n));
                for (auto &row : y) {
                    for (double &v : row) v = next_value(state);
                }
                if (n > 3) y[lanes - 1][1] = fixtures::NaN;
                if (lanes > 1) y[0][n - 1] = -fixtures::Inf;
                std::vector<std::vector<double>> expected = y;
                for (auto &row : expected) {
                    cubic_spline_smooth(x.data(), xnew.data(), n, row.data(), &lambda);
                }
                std::vector<double *> out;
                for (auto &row : y) out.push_back(row.data());
                std::vector<double> work(orvane::smoothing_lanes_doubles(n));
                orvane::apply_smoothing_lanes(p, plan, out.data(), work.data());
                for (std::int32_t l = 0; l < lanes; ++l) {
                    for (std::int32_t i = 0; i < n; ++i) {
                        ASSERT_TRUE(fixtures::same_bits(y[l][i], expected[l][i]))
                            << orvane::lane_path_name(p) << ", n " << n << ", lambda " << lambda
                            << ", lane " << l << ", point " << i;
                    }
                }
            }
        }
    }
}

// Length scales for the ARD distances: ordinary ones, ones at the limits of
// the quotients by reciprocals (and negative), one just outside them, and
// a zero (both of which make the whole call divide).
enum class scales_case { ordinary, at_limits, one_outside, zero };
constexpr scales_case all_scales_cases[] = {scales_case::ordinary, scales_case::at_limits,
                                            scales_case::one_outside, scales_case::zero};

std::vector<double> ard_scales(scales_case c, std::size_t count, std::uint64_t &state) {
    std::vector<double> theta(count);
    for (std::size_t j = 0; j < count; ++j) {
        theta[j] = 0.5 + next_value(state);
        if (c != scales_case::ordinary && j % 3 == 0) {
            theta[j] = j % 2 == 0 ? orvane::ard_scale_max : -orvane::ard_scale_min;
        }
    }
    if (c == scales_case::one_outside) theta[count / 2] = orvane::ard_scale_max * 2.0;
    if (c == scales_case::zero) theta[count - 1] = 0.0;
    return theta;
}

// Training rows of every magnitude for the ARD quotients: row i differs
// from f by ordinary amounts scaled by a factor from 1 down to below the
// smallest normal and up to near overflow (the differences keep their size
// where f is 0), equals f, or has -0 against +0; and one NaN and one
// infinite element.
std::vector<double> rows_of_every_size(std::uint32_t rows, std::uint32_t d,
                                       const std::vector<double> &f, std::uint64_t &state,
                                       double largest = 1e300) {
    const double factors[] = {1.0, 10.0, 0x1p-138, 0x1p-139, 1e-160, 0x1p-1060, largest, 0.0};
    std::vector<double> X(static_cast<std::size_t>(rows) * d);
    for (std::uint32_t i = 0; i < rows; ++i) {
        const double factor = factors[i % 8];
        for (std::uint32_t j = 0; j < d; ++j) {
            X[std::size_t{i} * d + j] = f[j] + next_value(state) * factor;
        }
    }
    X[3] = fixtures::NaN;
    X[X.size() - 1] = fixtures::Inf;
    X[std::size_t{2} * d] = -0.0;
    return X;
}

TEST(LanePaths, RowDistancesHaveTheBitsOfTheScalarLoop) {
    for (const std::uint32_t d : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 13u, 16u, 64u, 65u}) {
        for (const std::uint32_t rows : {16u, 32u, 64u}) {
            std::uint64_t state = 41 + d * 131 + rows;
            std::vector<double> X(static_cast<std::size_t>(rows) * d), f(d), theta(d);
            for (double &v : X) v = next_value(state) * 10.0;
            for (double &v : f) v = next_value(state);
            for (double &v : theta) v = 0.5 + next_value(state);
            X[3] = fixtures::NaN;
            X[X.size() - 1] = fixtures::Inf;
            for (const bool ard : {false, true}) {
                std::vector<double> expected(rows);
                orvane::row_distances(lane_path::scalar, ard, d, theta.data(), X.data(), rows,
                                      f.data(), expected.data());
                for (lane_path p : orvane::all_lane_paths) {
                    if (!orvane::lane_path_available(p)) continue;
                    std::vector<double> out(rows, -7.0);
                    orvane::row_distances(p, ard, d, theta.data(), X.data(), rows, f.data(),
                                          out.data());
                    for (std::uint32_t i = 0; i < rows; ++i) {
                        ASSERT_TRUE(fixtures::same_bits(out[i], expected[i]))
                            << orvane::lane_path_name(p) << ", d " << d << ", rows " << rows
                            << ", ard " << ard << ", row " << i;
                    }
                }
            }
        }
    }
}

TEST(LanePaths, ArdRowDistancesOfEverySizeHaveTheBitsOfTheDivisions) {
    // Quotients from far below underflow to overflow, rows that overflow or
    // hold NaN or infinity (summed again by divisions), and length scales
    // at and outside the limits of the quotients by reciprocals.
    for (const std::uint32_t d : {1u, 3u, 4u, 8u, 9u, 64u, 67u}) {
        for (const scales_case c : all_scales_cases) {
            const std::uint32_t rows = 64;
            std::uint64_t state = 7 + d * 17 + static_cast<std::uint64_t>(c);
            std::vector<double> f(d);
            for (std::uint32_t j = 0; j < d; ++j) f[j] = j % 2 == 0 ? next_value(state) : 0.0;
            const std::vector<double> theta = ard_scales(c, d, state);
            const std::vector<double> X = rows_of_every_size(rows, d, f, state);
            std::vector<double> expected(rows);
            orvane::row_distances(lane_path::scalar, true, d, theta.data(), X.data(), rows,
                                  f.data(), expected.data());
            for (lane_path p : orvane::all_lane_paths) {
                if (!orvane::lane_path_available(p)) continue;
                std::vector<double> out(rows, -7.0);
                orvane::row_distances(p, true, d, theta.data(), X.data(), rows, f.data(),
                                      out.data());
                for (std::uint32_t i = 0; i < rows; ++i) {
                    ASSERT_TRUE(fixtures::same_bits(out[i], expected[i]))
                        << orvane::lane_path_name(p) << ", d " << d << ", scales "
                        << static_cast<int>(c) << ", row " << i;
                }
                std::vector<double> many_out(rows, -7.0);
                const double *fp = f.data();
                double *op = many_out.data();
                orvane::row_distances_many(p, true, d, theta.data(), X.data(), rows, 1, &fp, &op);
                for (std::uint32_t i = 0; i < rows; ++i) {
                    ASSERT_TRUE(fixtures::same_bits(many_out[i], expected[i]))
                        << orvane::lane_path_name(p) << ", many, d " << d << ", scales "
                        << static_cast<int>(c) << ", row " << i;
                }
            }
        }
    }
}

double bits_to_double(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The fused quotients against the division: the quotient itself from
// 2^-538 on (below, both square to +0), and the square wherever the fused
// square is finite (a row with a square that is not finite is summed again
// by divisions). Both forms where the reciprocal is close, the one with its
// low part otherwise.
::testing::AssertionResult quotient_as_divided(double x, double l) {
    const double q = x / l;
    const double y = 1.0 / l;
    const bool close = orvane::ard_reciprocal_close(l, y);
    for (int form = 0; form < (close ? 2 : 1); ++form) {
        const double fused = form == 0
                                 ? orvane::ard_quotient(x, l, y, orvane::ard_reciprocal_low(l, y))
                                 : orvane::ard_quotient_close(x, l, y);
        const char *name = form == 0 ? "with the low part" : "from the reciprocal alone";
        const double square = fused * fused;
        if (!std::isfinite(square)) continue;
        if (!fixtures::same_bits(square, q * q)) {
            return ::testing::AssertionFailure()
                   << name << ": square of " << fixtures::hex(fused) << " for " << fixtures::hex(x)
                   << " / " << fixtures::hex(l) << " = " << fixtures::hex(q);
        }
        if (std::fabs(q) >= 0x1p-538 && !fixtures::same_bits(fused, q)) {
            return ::testing::AssertionFailure()
                   << name << ": " << fixtures::hex(x) << " / " << fixtures::hex(l) << ": "
                   << fixtures::hex(fused) << ", not " << fixtures::hex(q);
        }
    }
    return ::testing::AssertionSuccess();
}

// Whether the C library's fma rounds once, on sums whose result the low
// half of the product decides (a runtime under Wine gets the last one
// wrong).
bool library_fma_rounds_once() {
    const double e = 0x1p-52;
    volatile double a = 1.0 + e, c = -(1.0 + 2 * e);
    volatile double x = -0x1.fffffffce3612p+285, y = 0x1.000000018e4fap-75,
                    t = 0x1.ff6511178b96ap+157;
    return std::fma(a, a, c) == 0x1p-104 && std::fma(a, -a, -c) == -0x1p-104 &&
           std::fma(x, y, t) == -0x1.0000000000003p+211;
}

TEST(ArdQuotient, FusedStepsGiveTheBitsOfTheDivision) {
    // The lanes use the processor's fused multiply-add; the scalar form
    // here needs a C library whose fma rounds once.
    if (!library_fma_rounds_once()) {
        GTEST_SKIP() << "the C library's fma does not round once here";
    }
    std::uint64_t state = 4242;
    const auto random_bits = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state;
    };
    // Significand bits m (52) with exponent e, sign s.
    const auto make = [](std::uint64_t m, int e, bool negative) {
        return bits_to_double((negative ? 0x8000000000000000u : 0u) |
                              (static_cast<std::uint64_t>(e + 1023) << 52) |
                              (m & 0x000fffffffffffffu));
    };
    const double limits[] = {orvane::ard_scale_min, orvane::ard_scale_max};
    for (int i = 0; i < 400000; ++i) {
        const std::uint64_t a = random_bits(), b = random_bits(), c = random_bits();
        const bool negative = (c & 1) != 0;
        // l anywhere within the limits, with a significand near 1, near 2,
        // or anywhere; a power of two now and then.
        const int le = static_cast<int>(c >> 8 & 1023) % 801 - 400;
        std::uint64_t lm = b >> 12;
        switch (c >> 20 & 7) {
            case 0: lm = 0; break;                                  // a power of two
            case 1: lm = 0x000fffffffffffffu - (lm >> 30); break;   // just below 2
            case 2: lm = lm >> 30; break;                           // just above 1
            default: break;
        }
        double l = make(lm, le, (c >> 4 & 1) != 0);
        if (le == 400 && lm != 0) l = limits[1];
        // x: a quotient of any size from underflow to overflow, or a
        // significand close to that of l (one or a few units apart).
        const int qe = static_cast<int>(c >> 24 & 4095) % 2200 - 1100;
        const int xe = le + qe < -1022 ? -1022 : le + qe > 1023 ? 1023 : le + qe;
        std::uint64_t xm = a >> 12;
        if ((c >> 40 & 3) == 0) xm = lm + (a >> 60) - 8;
        ASSERT_TRUE(quotient_as_divided(make(xm, xe, negative), l));
        // Subnormal x, and quotients around 2^-538 (squares near the
        // smallest subnormal) and 2^512 (squares near overflow).
        ASSERT_TRUE(quotient_as_divided(bits_to_double(a >> 12), l));
        const double q_small = make(a >> 12, -538 - static_cast<int>(c >> 50 & 3), negative);
        ASSERT_TRUE(quotient_as_divided(q_small * l, l));
        ASSERT_TRUE(quotient_as_divided(make(a >> 12, 511, negative) * l, l));
    }
    // The ARD Matern 5/2 kernel's t^2 / 3 in lanes, by the reciprocal of 3
    // alone (its error 2^-54 is at the bound), for t^2 of every size the
    // lanes take there (t in [2^-54, 707)).
    ASSERT_TRUE(orvane::ard_reciprocal_close(3.0, 1.0 / 3.0));
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t a = random_bits();
        const double t2 = make(a >> 12, static_cast<int>(a & 127) - 108, false);
        ASSERT_TRUE(fixtures::same_bits(orvane::ard_quotient_close(t2, 3.0, 1.0 / 3.0), t2 / 3.0))
            << fixtures::hex(t2);
    }
    // Special values and the limits themselves.
    const double special[] = {0.0, -0.0, 0x1p-1074, -0x1p-1074, 0x1p-1022, 0x1.fffffffffffffp-1023,
                              1.0, -3.0, 0x1p-138, 0x1.6a09e667f3bccp-538, 0x1.6a09e667f3bcdp-538,
                              0x1p-938, 1e300, -1.7976931348623157e308, fixtures::Inf,
                              -fixtures::Inf, fixtures::NaN};
    const double scales[] = {orvane::ard_scale_min, orvane::ard_scale_max, -orvane::ard_scale_min,
                             0x1.fffffffffffffp-1, 1.0, 3.0, 0x1.0000000000001p399, 0.7};
    for (double l : scales) {
        for (double x : special) {
            EXPECT_TRUE(quotient_as_divided(x, l));
            EXPECT_TRUE(quotient_as_divided(x * l, l));
        }
    }
}

// Arguments of square roots where a test of the rounding is tightest or
// the arithmetic runs out of range, `per_family` of each family:
// ordinary values across the exponents, rounded squares of doubles and
// their neighbours (roots just off a double), rounded squares of the
// midpoints between doubles and their neighbours (roots within a hair of a
// midpoint), powers of two and theirs (binade edges, where the spacing
// below the root halves), subnormal arguments and the largest doubles.
std::vector<double> root_arguments(int per_family, std::uint64_t seed) {
    std::uint64_t state = seed;
    const auto random_bits = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state ^ (state >> 29);
    };
    const auto step = [](double v, int k) {  // k doubles further up (down for k < 0)
        return bits_to_double(fixtures::bits_of(v) + static_cast<std::uint64_t>(std::int64_t{k}));
    };
    std::vector<double> v;
    const auto add = [&v](double w) {
        if (w > 0.0 && std::isfinite(w)) v.push_back(w);
    };
    for (int i = 0; i < per_family; ++i) {
        const std::uint64_t a = random_bits(), b = random_bits();
        // any positive finite double (exponent field 1 .. 2046) or subnormal
        add(bits_to_double((a % 2046 + 1) << 52 | (b >> 12)));
        add(bits_to_double(b >> 12));
        // x of any size whose square stays finite
        const double x = bits_to_double((a % 1022 + 512) << 52 | (b >> 12));
        const double ulp = step(x, 1) - x;
        const double square = x * x, midpoint = std::fma(x, x, x * ulp);
        const double power = std::ldexp(1.0, static_cast<int>(a % 2098) - 1074);
        for (int k = -3; k <= 3; ++k) {
            add(step(square, k));
            add(step(midpoint, k));
            if (k != 0 || i % 16 == 0) add(step(power, k));
        }
    }
    for (double e : {0x1p-1074, 0x1p-1022, 0x1.fffffffffffffp-1023, 0x1p-968, 0x1p-126,
                     0x1p127, 0x1p128, 1.0, 2.0, 4.0, 0.5, 0x1.fffffffffffffp1023})
        for (int k = -2; k <= 2; ++k) add(step(e, k));
    return v;
}

TEST(SquareRoot, ResidualTestPassesOnlyTheRoundedRoot) {
    // The lanes' test that a root is RN(sqrt(v)), on its own: every
    // candidate within two doubles of the root, and roots that are not
    // numbers or in range, against the divider's root. It may miss a
    // correct root only at a binade edge (a significand of 0 or all ones)
    // or for v below about 2^-968.
    if (!library_fma_rounds_once()) {
        GTEST_SKIP() << "the C library's fma does not round once here";
    }
    const auto step = [](double v, int k) {
        return bits_to_double(fixtures::bits_of(v) + static_cast<std::uint64_t>(std::int64_t{k}));
    };
    int edges = 0;
    for (const double v : root_arguments(40000, 4711)) {
        const double root = __builtin_sqrt(v);
        const std::uint64_t significand = fixtures::bits_of(root) & 0x000fffffffffffffu;
        const bool may_miss = v < 0x1p-960 || significand == 0 ||
                              significand == 0x000fffffffffffffu;
        if (orvane::root_is_rounded(v, root)) {
            if (may_miss) ++edges;
        } else {
            ASSERT_TRUE(may_miss) << "missed sqrt(" << fixtures::hex(v) << ") = "
                                  << fixtures::hex(root);
        }
        for (const int k : {-2, -1, 1, 2}) {
            const double wrong = step(root, k);
            if (!(wrong >= 0.0)) continue;  // below +0
            ASSERT_FALSE(orvane::root_is_rounded(v, wrong))
                << "passed " << fixtures::hex(wrong) << " for sqrt(" << fixtures::hex(v)
                << ") = " << fixtures::hex(root);
        }
        for (const double other : {0.0, 0x1p-1074, 0x1p-1060, fixtures::Inf, fixtures::NaN}) {
            ASSERT_FALSE(orvane::root_is_rounded(v, other)) << fixtures::hex(v);
        }
    }
    EXPECT_GT(edges, 0);  // most binade edges pass all the same
    for (const double v : {0.0, -0.0, -1.0, -0x1p-1074, -fixtures::Inf, fixtures::Inf,
                           fixtures::NaN}) {
        for (const double s : {0.0, 0x1p-1074, 1.0, 0x1p511, fixtures::Inf, fixtures::NaN}) {
            EXPECT_FALSE(orvane::root_is_rounded(v, s)) << fixtures::hex(v) << ", "
                                                        << fixtures::hex(s);
        }
    }
}

TEST(LanePaths, SquareRootsHaveTheBitsOfTheDividersRoot) {
    // The roots in lanes (from approximations where the path has fused
    // multiply-add, as the ARD kernel sums take them on AVX-512) on the
    // adversarial arguments and the special values, bit for bit; on
    // arguments of the size the kernels' roots have, nearly all without the
    // divider; and from candidates often a unit off, every one that passes
    // the lanes' test right.
    std::vector<double> v = root_arguments(20000, 99);
    for (double s : {0.0, -0.0, -1.0, -0x1p-1074, fixtures::Inf, -fixtures::Inf, fixtures::NaN})
        v.push_back(s);
    while (v.size() % orvane::row_distance_block != 0) v.push_back(3.0);
    std::vector<double> ordinary;
    std::uint64_t state = 5;
    for (int i = 0; i < 64000; ++i) {
        ordinary.push_back(std::ldexp(next_value(state) + 1.3, i % 200 - 100));
    }
    for (lane_path p : orvane::all_lane_paths) {
        if (!orvane::lane_path_available(p)) continue;
        std::vector<double> out(v.size());
        orvane::square_roots(p, static_cast<std::uint32_t>(v.size()), v.data(), out.data());
        for (std::size_t i = 0; i < v.size(); ++i) {
            ASSERT_TRUE(fixtures::same_bits(out[i], __builtin_sqrt(v[i])))
                << orvane::lane_path_name(p) << ", sqrt(" << fixtures::hex(v[i]) << ")";
        }
        out.resize(ordinary.size());
        const std::uint32_t divided = orvane::square_roots(
            p, static_cast<std::uint32_t>(ordinary.size()), ordinary.data(), out.data());
        for (std::size_t i = 0; i < ordinary.size(); ++i) {
            ASSERT_TRUE(fixtures::same_bits(out[i], __builtin_sqrt(ordinary[i])))
                << orvane::lane_path_name(p) << ", sqrt(" << fixtures::hex(ordinary[i]) << ")";
        }
#if defined(__clang__)
        const bool approximated = false;  // a build by clang takes every root from the divider
#else
        const bool approximated =
            p == lane_path::avx512 || (p == lane_path::avx2 && __builtin_cpu_supports("fma"));
#endif
        if (approximated) {
            EXPECT_LT(divided, ordinary.size() / 1000) << orvane::lane_path_name(p);
        }
        // Candidates a unit off, which the lanes' test must catch.
        const std::uint32_t coarse_divided = orvane::square_roots(
            p, static_cast<std::uint32_t>(ordinary.size()), ordinary.data(), out.data(), true);
        for (std::size_t i = 0; i < ordinary.size(); ++i) {
            ASSERT_TRUE(fixtures::same_bits(out[i], __builtin_sqrt(ordinary[i])))
                << orvane::lane_path_name(p) << ", coarse, sqrt(" << fixtures::hex(ordinary[i])
                << ")";
        }
        if (approximated) {
            EXPECT_GT(coarse_divided, ordinary.size() / 20) << orvane::lane_path_name(p);
        }
    }
}

TEST(LanePaths, ExpInLanesHasTheBitsOfTheLibrarysExp) {
    // Across the range, at the ends of the fast path (tiny, 707, overflow,
    // the subnormal results), and the special values.
    std::vector<double> x;
    std::uint64_t state = 77;
    for (int i = 0; i < 4000; ++i) x.push_back((next_value(state) - 0.2) * 1500.0);
    for (int i = 0; i < 1000; ++i) x.push_back((next_value(state) - 0.2) * 4.0);
    const double special[] = {0.0, -0.0, 1e-300, -1e-300, 0x1p-54, -0x1p-54, 0x1.fffffffffffffp-55,
                              707.0, -707.0, 706.99999999, 709.78, 709.79, -745.2, -745.1, -740.0,
                              1.0, -1.0, 0.5, fixtures::NaN, fixtures::Inf, -fixtures::Inf};
    for (double v : special) x.push_back(v);
    while (x.size() % orvane::row_distance_block != 0) x.push_back(2.0);
    const auto count = static_cast<std::uint32_t>(x.size());
    for (lane_path p : orvane::all_lane_paths) {
        if (!orvane::lane_path_available(p)) continue;
        std::vector<double> out(count);
        orvane::exp_lanes(p, count, x.data(), out.data());
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_TRUE(fixtures::same_bits(out[i], orvane::crmath::exp(x[i])))
                << orvane::lane_path_name(p) << ", exp(" << fixtures::hex(x[i]) << ")";
        }
    }
}

TEST(LanePaths, ExpInLanesHasTheBitsOfTheLibrarysExpNearEveryReductionEdge) {
    // The lane paths reduce by steps of ln2/256 and ln2/32: arguments at
    // the midpoints between steps (where |r| is largest and the rounding
    // tests are tightest), at the steps themselves, and spread over the
    // whole range and the narrow ranges of the kernels' exponents.
    std::vector<double> x;
    std::uint64_t state = 2027;
    const double ln2 = 0.6931471805599453;
    for (int i = 0; i < 60000; ++i) {
        const double u = next_value(state) + 0.3;  // [0, 1)
        const double wiggle = (next_value(state) + 0.3 - 0.5) * 1e-9;
        const double step = (i % 2 == 0) ? ln2 / 256 : ln2 / 32;
        const double k = std::floor((u - 0.5) * 1400.0 / step);
        x.push_back((k + 0.5 + wiggle) * step);
        x.push_back((k + wiggle) * step);
        x.push_back((u - 0.5) * 1414.0);
        x.push_back(-u * 0.05);
        x.push_back(-u * 30.0);
    }
    while (x.size() % orvane::row_distance_block != 0) x.push_back(0.25);
    const auto count = static_cast<std::uint32_t>(x.size());
    std::vector<double> expected(count);
    for (std::uint32_t i = 0; i < count; ++i) expected[i] = orvane::crmath::exp(x[i]);
    for (lane_path p : orvane::all_lane_paths) {
        if (!orvane::lane_path_available(p)) continue;
        std::vector<double> out(count);
        orvane::exp_lanes(p, count, x.data(), out.data());
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_TRUE(fixtures::same_bits(out[i], expected[i]))
                << orvane::lane_path_name(p) << ", exp(" << fixtures::hex(x[i]) << ")";
        }
    }
}

TEST(LanePaths, CovariancesInLanesAreTheKernelsValues) {
    // Each form against the exported kernel of its name on the same pair of
    // vectors, on every path.
    struct form_case {
        orvane::lane_covariance form;
        double (*kernel)(uint32_t, const double *, const double *, const double *);
        bool ard;
    };
    const form_case forms[] = {
        {orvane::lane_covariance::squared_exp, squared_exp_kernel, false},
        {orvane::lane_covariance::exp, exp_kernel, false},
        {orvane::lane_covariance::matern32, matern32_kernel, false},
        {orvane::lane_covariance::matern52, matern52_kernel, false},
        {orvane::lane_covariance::ard_squared_exp, ard_squared_exp_kernel, true},
        {orvane::lane_covariance::ard_exp, ard_exp_kernel, true},
        {orvane::lane_covariance::ard_matern32, ard_matern32_kernel, true},
        {orvane::lane_covariance::ard_matern52, ard_matern52_kernel, true},
    };
    const std::uint32_t d = 5, rows = 64;
    std::uint64_t state = 91;
    std::vector<double> X(rows * d), f(d);
    for (std::size_t i = 0; i < X.size(); ++i) X[i] = next_value(state) * (1.0 + i % 7);
    for (double &v : f) v = next_value(state);
    X[7] = fixtures::NaN;
    for (std::uint32_t j = 0; j < d; ++j) X[10 * d + j] = f[j];  // distance 0
    for (const form_case &c : forms) {
        std::vector<double> theta = c.ard ? std::vector<double>{0.7, 1.3, 0.4, 2.0, 0.9, 1.7}
                                          : std::vector<double>{1.1, 1.7};
        std::vector<double> distance(rows);
        orvane::row_distances(lane_path::scalar, c.ard, d, theta.data(), X.data(), rows, f.data(),
                              distance.data());
        for (lane_path p : orvane::all_lane_paths) {
            if (!orvane::lane_path_available(p)) continue;
            std::vector<double> out(rows);
            orvane::covariances(p, c.form, theta.data(), d, rows, distance.data(), out.data());
            for (std::uint32_t i = 0; i < rows; ++i) {
                const double expected = c.kernel(d, theta.data(), X.data() + i * d, f.data());
                // A product of two NaNs takes the sign of the operand the
                // compiler puts first, in the scalar code as well: NaN is
                // compared as NaN.
                if (std::isnan(expected)) {
                    EXPECT_TRUE(std::isnan(out[i])) << orvane::lane_path_name(p) << ", row " << i;
                    continue;
                }
                ASSERT_TRUE(fixtures::same_bits(out[i], expected))
                    << orvane::lane_path_name(p) << ", form " << static_cast<int>(c.form)
                    << ", row " << i;
            }
        }
    }
}

TEST(LanePaths, RationalQuadraticCovariancesInLanesAreTheKernelsValues) {
    // The powers in lanes against the exported kernels, on every path; the
    // distances include 0 (base 1) and large ones (powers near underflow).
    const std::uint32_t d = 4, rows = 48;
    std::uint64_t state = 321;
    std::vector<double> X(rows * d), f(d);
    for (std::size_t i = 0; i < X.size(); ++i) X[i] = next_value(state) * (1.0 + i % 5) * 40.0;
    for (double &v : f) v = next_value(state);
    for (std::uint32_t j = 0; j < d; ++j) X[5 * d + j] = f[j];
    for (const bool ard : {false, true}) {
        const std::vector<double> theta = ard ? std::vector<double>{0.7, 1.3, 0.4, 2.0, 3.5, 1.7}
                                              : std::vector<double>{0.9, 2.5, 1.7};
        const auto kernel = ard ? ard_rationalquadratic_kernel : rationalquadratic_kernel;
        std::vector<double> distance(rows);
        orvane::row_distances(lane_path::scalar, ard, d, theta.data(), X.data(), rows, f.data(),
                              distance.data());
        for (lane_path p : orvane::all_lane_paths) {
            if (!orvane::lane_path_available(p)) continue;
            std::vector<double> out(rows);
            orvane::pow_covariances(p, ard, theta.data(), d, rows, distance.data(), out.data());
            for (std::uint32_t i = 0; i < rows; ++i) {
                ASSERT_TRUE(fixtures::same_bits(
                    out[i], kernel(d, theta.data(), X.data() + i * d, f.data())))
                    << orvane::lane_path_name(p) << ", ard " << ard << ", row " << i;
            }
        }
    }
}

// Every available path's kernel sum k of the rows X against the scalar
// path's, bit for bit; `what` names the case.
void expect_kernel_sums_as_scalar(orvane::gpr_kernel k, std::uint32_t d,
                                  const std::vector<double> &theta, const std::vector<double> &X,
                                  std::uint32_t N, const std::vector<double> &f,
                                  const std::vector<double> &alpha, const std::string &what) {
    std::vector<double> scratch(d);
    const double expected =
        orvane::gpr_kernel_sum_on(lane_path::scalar, k, d, theta.data(), X.data(), N, f.data(),
                                  alpha.data(), scratch.data());
    for (lane_path p : orvane::all_lane_paths) {
        if (!orvane::lane_path_available(p)) continue;
        EXPECT_TRUE(
            fixtures::same_bits(orvane::gpr_kernel_sum_on(p, k, d, theta.data(), X.data(), N,
                                                          f.data(), alpha.data(), scratch.data()),
                                expected))
            << orvane::lane_path_name(p) << ", kernel " << static_cast<int>(k) << ", " << what;
    }
}

TEST(LanePaths, KernelSumsAreTheSameOnEveryPath) {
    // Every kernel, training counts around the block sizes, against the
    // scalar path (which runs the exported kernels' formulas row by row).
    const orvane::gpr_kernel kernels[] = {
        orvane::gpr_kernel::squared_exp,     orvane::gpr_kernel::exp,
        orvane::gpr_kernel::matern32,        orvane::gpr_kernel::matern52,
        orvane::gpr_kernel::rational_quadratic, orvane::gpr_kernel::ard_squared_exp,
        orvane::gpr_kernel::ard_exp,         orvane::gpr_kernel::ard_matern32,
        orvane::gpr_kernel::ard_matern52,    orvane::gpr_kernel::ard_rational_quadratic};
    for (const std::uint32_t N : {1u, 7u, 8u, 16u, 31u, 63u, 64u, 65u, 200u}) {
        const std::uint32_t d = 11;
        std::uint64_t state = 5 + N;
        std::vector<double> X(static_cast<std::size_t>(N) * d), f(d), alpha(N);
        for (double &v : X) v = next_value(state) * 3.0;
        for (double &v : f) v = next_value(state);
        for (double &v : alpha) v = next_value(state);
        std::vector<double> theta(d + 2);
        for (double &v : theta) v = 0.8 + next_value(state);
        for (orvane::gpr_kernel k : kernels) {
            expect_kernel_sums_as_scalar(k, d, theta, X, N, f, alpha, "N " + std::to_string(N));
        }
    }
}

TEST(LanePaths, KernelSumsWithManyLanesOnTheScalarExpAreTheSameOnEveryPath) {
    // Rows at distance 0 (exp of -0 or 0) and far away (the exp underflows)
    // are outside the lanes' fast exp and take the scalar one: every third
    // row (so every position of a block of lanes), one whole block, and a
    // row of the last block before the tail; the other rows are ordinary.
    // Each lane's value must still be the scalar one and the sum keep row
    // order.
    const orvane::gpr_kernel kernels[] = {
        orvane::gpr_kernel::squared_exp,     orvane::gpr_kernel::exp,
        orvane::gpr_kernel::matern32,        orvane::gpr_kernel::matern52,
        orvane::gpr_kernel::ard_squared_exp, orvane::gpr_kernel::ard_exp,
        orvane::gpr_kernel::ard_matern32,    orvane::gpr_kernel::ard_matern52};
    for (const std::uint32_t N : {48u, 165u}) {
        const std::uint32_t d = 3;
        std::uint64_t state = 17 + N;
        std::vector<double> X(static_cast<std::size_t>(N) * d), f(d), alpha(N);
        for (double &v : f) v = next_value(state);
        for (double &v : alpha) v = next_value(state);
        for (std::uint32_t i = 0; i < N; ++i) {
            const bool zero = i % 3 == 0 || (i >= 16 && i < 32);
            const bool distant = i % 7 == 5 || i + 8 == N;
            for (std::uint32_t j = 0; j < d; ++j) {
                double &x = X[static_cast<std::size_t>(i) * d + j];
                x = zero ? f[j] : distant ? f[j] + 2000.0 : f[j] + next_value(state);
            }
        }
        const std::vector<double> theta = {0.9, 1.1, 0.8, 1.3, 0.7};
        for (orvane::gpr_kernel k : kernels) {
            expect_kernel_sums_as_scalar(k, d, theta, X, N, f, alpha, "N " + std::to_string(N));
        }
    }
}

TEST(LanePaths, KernelSumsWithRootsTheLanesCannotProveAreTheSameOnEveryPath) {
    // The ARD kernel sums' lanes on AVX-512 approximate their square roots;
    // a lane whose root fails the test takes the scalar formula. Rows whose
    // root is at a binade edge the test misses (s = 1 + 2^-52, the root 1)
    // among ordinary rows, for every form; each path also as on a processor
    // without fused multiply-add.
    const orvane::lane_covariance forms[] = {
        orvane::lane_covariance::squared_exp,     orvane::lane_covariance::exp,
        orvane::lane_covariance::matern32,        orvane::lane_covariance::matern52,
        orvane::lane_covariance::ard_squared_exp, orvane::lane_covariance::ard_exp,
        orvane::lane_covariance::ard_matern32,    orvane::lane_covariance::ard_matern52};
    const std::uint32_t d = 2, N = 96;
    std::uint64_t state = 31;
    std::vector<double> X(N * d), f = {0.25, -0.5}, alpha(N), room(d);
    for (std::uint32_t i = 0; i < N; ++i) {
        alpha[i] = next_value(state);
        const bool edge = i % 5 == 2;  // differences 1 and 2^-26, exactly
        X[i * d] = f[0] + (edge ? 1.0 : next_value(state) + 0.4);
        X[i * d + 1] = f[1] + (edge ? 0x1p-26 : next_value(state));
    }
    const std::vector<double> theta = {1.0, 1.0, 1.3};
    for (const orvane::lane_covariance form : forms) {
        const double expected = orvane::kernel_rows(lane_path::scalar, form, theta.data(), d,
                                                    X.data(), N, f.data(), alpha.data(), 0.0);
        for (lane_path p : orvane::all_lane_paths) {
            if (!orvane::lane_path_available(p)) continue;
            for (const bool fused : {true, false}) {
                EXPECT_TRUE(fixtures::same_bits(
                    orvane::kernel_rows(p, form, theta.data(), d, X.data(), N, f.data(),
                                        alpha.data(), 0.0, room.data(), fused),
                    expected))
                    << orvane::lane_path_name(p) << ", form " << static_cast<int>(form)
                    << ", fused " << fused;
            }
        }
    }
}

TEST(LanePaths, ArdKernelSumsWithScalesAtAndOutsideTheLimitsAreTheSameOnEveryPath) {
    // The ARD kernels on rows of every size (no NaN, no overflow: the
    // sums stay numbers), with each set of length scales.
    const orvane::gpr_kernel kernels[] = {
        orvane::gpr_kernel::ard_squared_exp, orvane::gpr_kernel::ard_exp,
        orvane::gpr_kernel::ard_matern32, orvane::gpr_kernel::ard_matern52,
        orvane::gpr_kernel::ard_rational_quadratic};
    const std::uint32_t d = 13, N = 80;
    for (const scales_case c : all_scales_cases) {
        if (c == scales_case::zero) continue;  // every kernel value NaN or 0
        std::uint64_t state = 99 + static_cast<std::uint64_t>(c);
        std::vector<double> f(d), alpha(N);
        for (std::uint32_t j = 0; j < d; ++j) f[j] = j % 2 == 0 ? next_value(state) : 0.0;
        for (double &v : alpha) v = next_value(state);
        std::vector<double> theta = ard_scales(c, d, state);
        theta.push_back(0.9);  // sigma, or alpha of the rational quadratic
        theta.push_back(1.3);
        std::vector<double> X = rows_of_every_size(N, d, f, state, 1e20);
        X[3] = f[3];
        X[X.size() - 1] = f[d - 1];
        for (orvane::gpr_kernel k : kernels) {
            expect_kernel_sums_as_scalar(k, d, theta, X, N, f, alpha, "scales " + std::to_string(static_cast<int>(c)));
        }
        // The lanes' sums as on a processor without fused multiply-add.
        std::vector<double> room(d);
        for (const orvane::lane_covariance form :
             {orvane::lane_covariance::ard_squared_exp, orvane::lane_covariance::ard_exp,
              orvane::lane_covariance::ard_matern32, orvane::lane_covariance::ard_matern52}) {
            const double expected = orvane::kernel_rows(lane_path::scalar, form, theta.data(), d,
                                                        X.data(), N, f.data(), alpha.data(), 0.0);
            for (lane_path p : orvane::all_lane_paths) {
                if (!orvane::lane_path_available(p)) continue;
                EXPECT_TRUE(fixtures::same_bits(
                    orvane::kernel_rows(p, form, theta.data(), d, X.data(), N, f.data(),
                                        alpha.data(), 0.0, room.data(), false),
                    expected))
                    << orvane::lane_path_name(p) << ", form " << static_cast<int>(form)
                    << ", scales " << static_cast<int>(c) << ", unfused";
            }
        }
    }
}

TEST(LanePaths, RowDistancesToManyVectorsAreThoseOfEachAlone) {
    for (const std::uint32_t d : {3u, 8u, 13u, 64u}) {
        const std::uint32_t rows = 64;
        std::uint64_t state = 3 + d;
        std::vector<double> X(static_cast<std::size_t>(rows) * d), theta(d);
        for (double &v : X) v = next_value(state) * 5.0;
        for (double &v : theta) v = 0.5 + next_value(state);
        for (int count = 1; count <= 8; ++count) {
            std::vector<std::vector<double>> f(count, std::vector<double>(d));
            std::vector<const double *> fp;
            for (auto &v : f) {
                for (double &x : v) x = next_value(state);
                fp.push_back(v.data());
            }
            for (const bool ard : {false, true}) {
                for (lane_path p : orvane::all_lane_paths) {
                    if (!orvane::lane_path_available(p)) continue;
                    std::vector<std::vector<double>> out(count, std::vector<double>(rows));
                    std::vector<double *> op;
                    for (auto &v : out) op.push_back(v.data());
                    orvane::row_distances_many(p, ard, d, theta.data(), X.data(), rows, count,
                                               fp.data(), op.data());
                    for (int c = 0; c < count; ++c) {
                        std::vector<double> expected(rows);
                        orvane::row_distances(lane_path::scalar, ard, d, theta.data(), X.data(),
                                              rows, f[c].data(), expected.data());
                        for (std::uint32_t i = 0; i < rows; ++i) {
                            ASSERT_TRUE(fixtures::same_bits(out[c][i], expected[i]))
                                << orvane::lane_path_name(p) << ", d " << d << ", vector " << c
                                << " of " << count << ", row " << i;
                        }
                    }
                }
            }
        }
    }
}

TEST(LanePaths, KernelSumsOfManyVectorsAreThoseOfEachAlone) {
    const orvane::gpr_kernel kernels[] = {orvane::gpr_kernel::squared_exp,
                                          orvane::gpr_kernel::matern52,
                                          orvane::gpr_kernel::rational_quadratic,
                                          orvane::gpr_kernel::ard_matern52};
    for (const std::uint32_t N : {5u, 16u, 100u, 203u}) {
        const std::uint32_t d = 9;
        std::uint64_t state = 13 + N;
        std::vector<double> X(static_cast<std::size_t>(N) * d), alpha(N), theta(d + 2), scratch(d);
        for (double &v : X) v = next_value(state);
        for (double &v : alpha) v = next_value(state);
        for (double &v : theta) v = 0.7 + next_value(state);
        for (int count = 1; count <= 8; count += 3) {
            std::vector<std::vector<double>> f(count, std::vector<double>(d));
            std::vector<const double *> fp;
            for (auto &v : f) {
                for (double &x : v) x = next_value(state);
                fp.push_back(v.data());
            }
            for (orvane::gpr_kernel k : kernels) {
                std::vector<double> sums(count);
                orvane::gpr_kernel_sums_many(k, d, theta.data(), X.data(), N, count, fp.data(),
                                             alpha.data(), scratch.data(), sums.data());
                for (int c = 0; c < count; ++c) {
                    EXPECT_TRUE(fixtures::same_bits(
                        sums[c], orvane::gpr_kernel_sum(k, d, theta.data(), X.data(), N,
                                                        f[c].data(), alpha.data(), scratch.data())))
                        << "kernel " << static_cast<int>(k) << ", N " << N << ", vector " << c;
                }
            }
        }
    }
}

TEST(LanePaths, TotalsOfABatchOfSpectraAreThoseOfEachAlone) {
    // Total models with different kernels, bases and preprocessing, and
    // spectra that differ; each total of the batch against the exported
    // calculate_total_milligrams_gpr on its spectrum alone.
    const std::uint32_t n = 40;
    gpr_fixtures::calibration_record calibration;
    const char *kernels[] = {"squaredexponential", "ardmatern52", "rationalquadratic"};
    for (int k = 0; k < 3; ++k) {
        gpr_fixtures::model_values m =
            gpr_fixtures::random_model(n, 5, 30, 70 + 13 * k, kernels[k], {"total"}, 3 + k);
        m.targets[0].milligram_slope = 1.5;
        m.targets[0].milligram_intercept = -2.0;
        if (k == 1) {
            m.basis_function = "constant";
            m.basis_count = 1;
            m.targets[0].beta = {0.25};
            m.preprocessing.unit_length = 1;
        }
        if (k == 2) m.preprocessing.baseline_removal = 1;
        calibration.total_models.push_back(std::move(m));
    }
    gpr_calibration *record = calibration.get();
    std::uint64_t state = 8;
    for (int count = 1; count <= 8; ++count) {
        std::vector<std::vector<double>> spectra(count, std::vector<double>(n));
        std::vector<const double *> sp;
        for (auto &v : spectra) {
            for (double &x : v) x = next_value(state);
            sp.push_back(v.data());
        }
        std::vector<double> totals(count);
        orvane::total_milligrams_gpr_many(record, count, sp.data(), totals.data());
        for (int c = 0; c < count; ++c) {
            fixtures::output_record o(n, 4);
            calculate_total_milligrams_gpr(record, spectra[c].data(), o.get());
            EXPECT_TRUE(fixtures::same_bits(totals[c], o.total_milligrams))
                << "spectrum " << c << " of " << count;
        }
    }
}

double with_bits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

TEST(InlineMinMax, ResultsOfTheCLibraryForNaNAndSignedZeros) {
    const double qnan1 = with_bits(0x7ff8000000000001u), qnan2 = with_bits(0xfff8000000000002u);
    const double snan = with_bits(0x7ff0000000000003u);
    struct row {
        double x, y, max, min;
    };
    const row rows[] = {
        {1.0, 2.0, 2.0, 1.0},          {2.0, 1.0, 2.0, 1.0},
        {0.0, -0.0, -0.0, -0.0},       {-0.0, 0.0, 0.0, 0.0},  // equal: y
        {qnan1, 1.0, 1.0, 1.0},        {1.0, qnan1, 1.0, 1.0},
        {qnan1, qnan2, qnan1, qnan1},  {qnan2, qnan1, qnan2, qnan2},
        {-fixtures::Inf, qnan1, -fixtures::Inf, -fixtures::Inf},
        {snan, 1.0, with_bits(0x7ff8000000000003u), with_bits(0x7ff8000000000003u)},
    };
    for (const row &r : rows) {
        EXPECT_TRUE(fixtures::same_bits(orvane::fmax_of(r.x, r.y), r.max))
            << fixtures::hex(r.x) << ", " << fixtures::hex(r.y);
        EXPECT_TRUE(fixtures::same_bits(orvane::fmin_of(r.x, r.y), r.min))
            << fixtures::hex(r.x) << ", " << fixtures::hex(r.y);
    }
}

}  // namespace

#include "internal/pipeline.h"

namespace {

TEST(SbcBatch, MilligramsOfABatchAreThoseOfEachScanAlone) {
    // The dot products side by side and the milligrams from them, against
    // calculate_milligrams_sbc on each spectrum alone: with and without the
    // fixed oil share, with slopes and intercepts, and with supplied
    // milligrams.
    for (int variant = 0; variant < 4; ++variant) {
        auto r = fixtures::sample_measurement(64, 8);
        auto &oil = r->constituents[3];
        const double scale = variant == 1 ? 1e-6 : 50.0;  // abssum below or above 10
        for (double &v : oil.coefficients) v = v * scale;
        if (variant == 2) {
            for (auto &c : r->constituents) {
                c.milligram_slope = 1.25;
                c.milligram_intercept = -3.0;
            }
        }
        if (variant == 3) {
            r->dft_enabled = 1;
            r->dft_values = {1.0, 2.0, 3.0, 4.0};
        }
        const sample_input *s = r->get();
        std::uint64_t state = 3;
        for (int count = 1; count <= 8; ++count) {
            std::vector<std::vector<double>> spectra(count, std::vector<double>(64));
            for (auto &v : spectra) {
                for (double &x : v) x = next_value(state);
            }
            // As the screening forms them: the spectra interleaved, a lane each.
            std::vector<double> V(64 * static_cast<std::size_t>(count));
            for (std::size_t p = 0; p < 64; ++p) {
                for (int k = 0; k < count; ++k) V[p * count + k] = spectra[k][p];
            }
            const double *coefficients[4];
            for (int i = 0; i < 4; ++i) coefficients[i] = s->sbc_constituents[i].coefficients;
            std::vector<double> dots(4 * static_cast<std::size_t>(count));
            orvane::dot_products_lanes(orvane::widest_lane_path(), count, 64, 4, coefficients,
                                       V.data(), dots.data());
            const double abssum = orvane::sbc_oil_abssum(s);
            for (int k = 0; k < count; ++k) {
                fixtures::output_record batch(64, 4), alone(64, 4);
                orvane::milligrams_sbc_from_dots(s, dots.data() + 4 * k, abssum, batch.get());
                calculate_milligrams_sbc(s, spectra[k].data(), alone.get());
                EXPECT_TRUE(fixtures::same_bits(batch.total_milligrams, alone.total_milligrams))
                    << "variant " << variant << ", spectrum " << k << " of " << count;
                for (int i = 0; i < 4; ++i) {
                    EXPECT_TRUE(fixtures::same_bits(batch.milligrams[i], alone.milligrams[i]));
                }
            }
        }
    }
}

TEST(SbcBatch, MinMaxInRegistersOrThroughThePlacesGiveTheSameResults) {
    std::vector<double> x = {3.0, -0.0, 0.0, fixtures::NaN, -2.0, 7.0, 1.0};
    double lo = 0.0, hi = 0.0;
    get_min_max(0, 6, x.data(), &lo, &hi);
    EXPECT_TRUE(fixtures::same_bits(lo, -2.0));
    EXPECT_TRUE(fixtures::same_bits(hi, 7.0));
    // The results inside the range, or in one place: each step reads back
    // what was written there, as the loop through the places does.
    const auto through_places = [](std::int32_t first, std::int32_t last, const double *v,
                                   double *mn, double *mx) {
        *mn = v[first];
        *mx = v[first];
        for (std::int32_t i = first; i <= last; ++i) {
            *mn = orvane::fmin_of(*mn, v[i]);
            *mx = orvane::fmax_of(*mx, v[i]);
        }
    };
    std::vector<double> y = x, z = x;
    get_min_max(0, 6, y.data(), &y[4], &y[1]);
    through_places(0, 6, z.data(), &z[4], &z[1]);
    for (std::size_t i = 0; i < y.size(); ++i) EXPECT_TRUE(fixtures::same_bits(y[i], z[i]));
    double both = 0.0, expected = 0.0;
    get_min_max(0, 6, x.data(), &both, &both);
    through_places(0, 6, x.data(), &expected, &expected);
    EXPECT_TRUE(fixtures::same_bits(both, expected));
}

}  // namespace

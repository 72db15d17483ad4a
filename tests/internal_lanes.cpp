// The SIMD paths against the scalar one, bit for bit, on every path this
// machine can run (the scalar path always runs); and the inline fmax/fmin.
#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "internal/lanes.h"
#include "internal/spline.h"
#include "internal/toolkit.h"

namespace {

using orvane::lane_path;

const char *name_of(lane_path p) {
    switch (p) {
        case lane_path::scalar: return "scalar";
        case lane_path::baseline: return "baseline";
        case lane_path::avx2: return "avx2";
        case lane_path::avx512: return "avx512";
    }
    return "?";
}

double next_value(std::uint64_t &state) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0) - 0.3;
}

TEST(LanePaths, ScalarAlwaysAvailableAndWidestIsAvailable) {
    EXPECT_TRUE(orvane::lane_path_available(lane_path::scalar));
    EXPECT_TRUE(orvane::lane_path_available(orvane::widest_lane_path()));
    for (lane_path p : orvane::all_lane_paths) {
        std::printf("lane path %-8s %s\n", name_of(p),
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
                        << name_of(p) << ", m " << m << ", window " << w[0] << ".." << w[1]
                        << ", column " << j;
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
                            << name_of(p) << ", m " << m << ", vector " << c << " of " << count
                            << ", column " << j;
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
                            << name_of(p) << ", n " << n << ", lambda " << lambda << ", lane "
                            << l << ", point " << i;
                    }
                }
            }
        }
    }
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
                            << name_of(p) << ", d " << d << ", rows " << rows << ", ard " << ard
                            << ", row " << i;
                    }
                }
            }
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

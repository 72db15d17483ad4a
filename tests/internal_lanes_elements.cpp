// Element-wise work and extremes in lanes against the scalar operations, bit
// for bit, on every path this machine can run; and the column sums of a
// batch in windows whose width is not a multiple of the blocks.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "internal/lanes.h"
#include "internal/toolkit.h"

namespace {

using orvane::lane_path;

double next_value(std::uint64_t &state) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0) - 0.3;
}

double with_bits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

std::string path_name(lane_path p) {
    switch (p) {
        case lane_path::scalar: return "scalar";
        case lane_path::baseline: return "baseline";
        case lane_path::avx2: return "avx2";
        case lane_path::avx512: return "avx512";
    }
    return "?";
}

// The chains as the library has always formed them, written out here.
double chain_max(std::int32_t first, std::int32_t last, const double *x) {
    double r = x[first];
    for (std::int32_t i = first; i <= last; ++i) r = orvane::fmax_of(r, x[i]);
    return r;
}

double chain_min(std::int32_t first, std::int32_t last, const double *x) {
    double r = x[first];
    for (std::int32_t i = first; i <= last; ++i) r = orvane::fmin_of(r, x[i]);
    return r;
}

TEST(ElementLanes, VendralRatioHasTheBitsOfEachPixel) {
    // Lengths around every lane width; pixels where the scan meets the dark
    // level (infinite and NaN ratios), signed zeros and subnormal values.
    for (const std::uint32_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 255u, 256u}) {
        std::uint64_t state = 5 + n;
        std::vector<double> W(n), D(n), S(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            D[p] = 100.0 + next_value(state);
            W[p] = 3000.0 + 100.0 * next_value(state);
            S[p] = 1500.0 + 100.0 * next_value(state);
        }
        if (n >= 8) {
            S[1] = D[1];                 // (W - D) / 0
            W[2] = D[2], S[2] = D[2];    // 0 / 0
            S[3] = fixtures::NaN;
            W[4] = -0.0, D[4] = 0.0;     // -0 - 0
            S[5] = D[5] + 0x1p-1070;     // a subnormal divisor
            W[n - 1] = fixtures::Inf;
        }
        std::vector<double> expected(n);
        for (std::uint32_t p = 0; p < n; ++p) expected[p] = (W[p] - D[p]) / (S[p] - D[p]) - 1.0;
        for (lane_path path : orvane::all_lane_paths) {
            if (!orvane::lane_path_available(path)) continue;
            std::vector<double> v(n + 1, -7.0);
            orvane::vendral_ratio_lanes(path, n, W.data(), D.data(), S.data(), v.data());
            for (std::uint32_t p = 0; p < n; ++p) {
                ASSERT_TRUE(fixtures::same_bits(v[p], expected[p]))
                    << path_name(path) << ", n " << n << ", pixel " << p;
            }
            EXPECT_EQ(v[n], -7.0) << path_name(path) << ": written past the end";
        }
    }
}

TEST(ElementLanes, ExtremesHaveTheBitsOfTheChains) {
    // Each case places special values into ordinary data at chosen spots:
    // the first element, inside, in the last (overlapping) step, the end.
    const double qnan = with_bits(0x7ff8000000000001u), qnan2 = with_bits(0xfff8000000000002u);
    const double snan = with_bits(0x7ff0000000000003u);
    struct spot {
        int at;  // index from the start, or from the end when negative
        double value;
    };
    struct extremes_case {
        const char *name;
        int sign;      // of the ordinary data: 0 both signs, else all of that sign
        double scale;  // of the ordinary data
        std::vector<spot> spots;
    };
    const std::vector<extremes_case> cases = {
        {"ordinary", 0, 1.0, {}},
        {"largest first and last", 0, 1.0, {{0, 50.0}, {-1, 50.0}}},
        {"zero maximum, signs mixed", -1, 1.0, {{3, -0.0}, {9, 0.0}, {-2, -0.0}}},
        {"zero maximum, last +0", -1, 1.0, {{3, -0.0}, {-1, 0.0}}},
        {"zero minimum", 1, 1.0, {{2, 0.0}, {-3, -0.0}}},
        {"quiet NaN first", 0, 1.0, {{0, qnan}}},
        {"quiet NaN inside", 0, 1.0, {{5, qnan}}},
        {"two NaN", 0, 1.0, {{4, qnan2}, {-1, qnan}}},
        {"NaN in the last step", 0, 1.0, {{-2, qnan}}},
        {"signalling NaN", 0, 1.0, {{6, snan}}},
        {"infinities", 0, 1.0, {{1, fixtures::Inf}, {7, -fixtures::Inf}}},
        {"subnormal extremes", 0, 1e-310, {}},
        {"all NaN", 0, 1.0, {{0, qnan}, {1, qnan}, {2, qnan}, {3, qnan}, {4, qnan}}},
    };
    for (const std::int32_t length : {1, 2, 3, 4, 5, 8, 15, 16, 17, 24, 31, 33, 127, 254}) {
        for (const std::int32_t first : {0, 3}) {
            for (const extremes_case &c : cases) {
                std::uint64_t state = 101 + static_cast<std::uint64_t>(length);
                const std::int32_t size = first + length + 2;
                std::vector<double> x(size);
                for (double &v : x) {
                    const double u = next_value(state);
                    v = c.sign == 0 ? u * c.scale : c.sign * (u + 0.5) * c.scale;
                }
                const std::int32_t last = first + length - 1;
                for (const spot &s : c.spots) {
                    const std::int32_t i = s.at >= 0 ? first + s.at : last + 1 + s.at;
                    if (i >= first && i <= last) x[i] = s.value;
                }
                const double hi = chain_max(first, last, x.data());
                const double lo = chain_min(first, last, x.data());
                for (lane_path path : orvane::all_lane_paths) {
                    if (!orvane::lane_path_available(path)) continue;
                    const std::string where = path_name(path) + ", " + c.name + ", length " +
                                              std::to_string(length) + " from " +
                                              std::to_string(first);
                    EXPECT_TRUE(fixtures::same_bits(
                        orvane::max_lanes(path, first, last, x.data()), hi))
                        << where;
                    double l = 1.0, h = 1.0;
                    orvane::min_max_lanes(path, first, last, x.data(), &l, &h);
                    EXPECT_TRUE(fixtures::same_bits(l, lo)) << where << " (smallest)";
                    EXPECT_TRUE(fixtures::same_bits(h, hi)) << where << " (largest)";
                }
            }
        }
    }
}

TEST(ElementLanes, ScreeningPointsAreEverySecondValueScaledByItsExtremes) {
    // Ordinary points, a flat spectrum (0 / 0), a NaN, an infinity.
    for (const std::int32_t count : {1, 2, 5, 8, 9, 16, 17, 127}) {
        for (int variant = 0; variant < 4; ++variant) {
            std::uint64_t state = 41 + static_cast<std::uint64_t>(count * 4 + variant);
            std::vector<double> x(2 * static_cast<std::size_t>(count));
            for (double &v : x) v = variant == 1 ? 0.25 : next_value(state);
            if (variant == 2) x[2 * static_cast<std::size_t>(count / 2)] = fixtures::NaN;
            if (variant == 3) x[0] = fixtures::Inf;
            std::vector<double> expected(count);
            for (std::int32_t j = 0; j < count; ++j) expected[j] = x[2 * static_cast<std::size_t>(j)];
            const double lo = chain_min(0, count - 1, expected.data());
            const double hi = chain_max(0, count - 1, expected.data());
            for (double &v : expected) v = (v - lo) / (hi - lo);
            for (lane_path path : orvane::all_lane_paths) {
                if (!orvane::lane_path_available(path)) continue;
                std::vector<double> p(count + 1, -7.0);
                orvane::screening_points(path, count, x.data(), p.data());
                for (std::int32_t j = 0; j < count; ++j) {
                    ASSERT_TRUE(fixtures::same_bits(p[j], expected[j]))
                        << path_name(path) << ", " << count << " points, variant " << variant
                        << ", point " << j;
                }
                EXPECT_EQ(p[count], -7.0);
            }
        }
    }
}

TEST(ElementLanes, ColumnSumsOfABatchInWindowsOfEveryWidth) {
    // Windows whose widths fall just around the blocks of 8 and 16 columns,
    // starting and ending inside the matrix: the columns outside a window
    // are never written.
    for (const std::int32_t m : {9, 16, 17, 23, 24, 25, 31, 33, 40, 130}) {
        std::uint64_t state = 73 + static_cast<std::uint64_t>(m);
        std::vector<double> S(static_cast<std::size_t>(m) * m);
        for (double &v : S) v = next_value(state);
        S[static_cast<std::size_t>(m) + 5] = fixtures::NaN;
        for (const int count : {1, 5, 8}) {
            std::vector<std::vector<double>> d(count, std::vector<double>(m));
            std::vector<const double *> dp;
            for (auto &row : d) {
                for (double &v : row) v = next_value(state) * 10.0;
                dp.push_back(row.data());
            }
            d[0][m - 1] = -0.0;
            const std::int32_t windows[][2] = {{0, m - 1}, {2, m - 3}, {1, m - 1}, {0, 16}};
            for (const auto &w : windows) {
                if (w[1] >= m || w[0] > w[1]) continue;
                for (lane_path path : orvane::all_lane_paths) {
                    if (!orvane::lane_path_available(path)) continue;
                    std::vector<std::vector<double>> t(count, std::vector<double>(m, -7.0));
                    std::vector<double *> tp;
                    for (auto &row : t) tp.push_back(row.data());
                    orvane::column_sums_many(path, count, m, w[0], w[1], dp.data(), S.data(),
                                             tp.data());
                    for (int c = 0; c < count; ++c) {
                        for (std::int32_t j = 0; j < m; ++j) {
                            double expected = -7.0;
                            if (j >= w[0] && j <= w[1]) {
                                expected = 0.0;
                                for (std::int32_t k = w[0]; k <= w[1]; ++k) {
                                    expected = expected + d[c][k] * S[static_cast<std::size_t>(k) * m + j];
                                }
                            }
                            ASSERT_TRUE(fixtures::same_bits(t[c][j], expected))
                                << path_name(path) << ", m " << m << ", window " << w[0] << ".."
                                << w[1] << ", vector " << c << " of " << count << ", column "
                                << j;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

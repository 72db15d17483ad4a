// The SIMD paths against the scalar one, bit for bit, on every path this
// machine can run (the scalar path always runs); and the inline fmax/fmin.
#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "internal/lanes.h"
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

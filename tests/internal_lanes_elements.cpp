// Element-wise work and extremes in lanes against the scalar operations, bit
// for bit, on every path this machine can run; and the column sums of a
// batch in windows whose width is not a multiple of the blocks.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "internal/lanes.h"
#include "internal/spline.h"
#include "internal/toolkit.h"

namespace {

using orvane::lane_path;

// Steps a 64-bit linear congruential state, which wraps modulo 2^64, keeps its top 53 bits and
// scales them by 2^-53. Taking off 0.3 moves the range to about -0.3 to 0.7, so ordinary data has
// both signs. The state advances by reference: the order of calls fixes the data, and adding a
// draw shifts every later value of that stream.
double next_value(std::uint64_t &state) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0) - 0.3;
}

// Copies the bit pattern as it is, so a NaN can be given a chosen sign, payload and quiet bit,
// which arithmetic on doubles would not promise.
double with_bits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The chains as the library has always formed them, written out here.
double chain_max(std::int32_t first, std::int32_t last, const double *x) {
    double r = x[first];
    // The loop starts at first and not at first + 1, so the first element also meets itself and a
    // range of one element still goes through fmax_of once. The range must not be empty, since
    // x[first] is read before the loop.
    for (std::int32_t i = first; i <= last; ++i) r = orvane::fmax_of(r, x[i]);
    return r;
}

// The mirror of chain_max. Values are taken strictly from left to right, which matters when equal
// zeros differ in sign or when NaNs meet.
double chain_min(std::int32_t first, std::int32_t last, const double *x) {
    double r = x[first];
    for (std::int32_t i = first; i <= last; ++i) r = orvane::fmin_of(r, x[i]);
    return r;
}

TEST(ElementLanes, VendralRatioHasTheBitsOfEachPixel) {
    // Lengths around every lane width; pixels where the scan meets the dark
    // level (infinite and NaN ratios), signed zeros and subnormal values.
    for (const std::uint32_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 255u, 256u}) {
        // Seeded from the length, so each n has its own data, made once and shared by all paths.
        std::uint64_t state = 5 + n;
        std::vector<double> W(n), D(n), S(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            // D stays near 100, W near 3000 and S near 1500, so an ordinary divisor S - D is far
            // from zero: (3000 - 100) / (1500 - 100) - 1 is about 1.07.
            D[p] = 100.0 + next_value(state);
            W[p] = 3000.0 + 100.0 * next_value(state);
            S[p] = 1500.0 + 100.0 * next_value(state);
        }
        // From length 8 on, indices 1 to 5 and n - 1 are all different, so no special pixel
        // overwrites another. Shorter lengths carry ordinary data only.
        if (n >= 8) {
            S[1] = D[1];               // (W - D) / 0
            W[2] = D[2], S[2] = D[2];  // 0 / 0
            S[3] = fixtures::NaN;
            W[4] = -0.0, D[4] = 0.0;  // -0 - 0
            S[5] = D[5] + 0x1p-1070;  // a subnormal divisor
            // The final pixel is special as well, so the remainder after the last full lane also
            // meets a value that is not finite.
            W[n - 1] = fixtures::Inf;
        }
        std::vector<double> expected(n);
        // The expected bits come from these operations in this order. The algebraically equal (W -
        // S) / (S - D) rounds differently and would not match in the last bits.
        for (std::uint32_t p = 0; p < n; ++p) expected[p] = (W[p] - D[p]) / (S[p] - D[p]) - 1.0;
        for (lane_path path : orvane::all_lane_paths) {
            if (!orvane::lane_path_available(path)) continue;
            // One element more than needed, filled with -7.0: a lane stored beyond pixel n - 1
            // changes v[n]. At n = 0 that element is the whole vector and must stay as it is.
            std::vector<double> v(n + 1, -7.0);
            orvane::vendral_ratio_lanes(path, n, W.data(), D.data(), S.data(), v.data());
            for (std::uint32_t p = 0; p < n; ++p) {
                ASSERT_TRUE(fixtures::same_bits(v[p], expected[p]))
                    << orvane::lane_path_name(path) << ", n " << n << ", pixel " << p;
            }
            EXPECT_EQ(v[n], -7.0) << orvane::lane_path_name(path) << ": written past the end";
        }
    }
}

TEST(ElementLanes, ExtremesHaveTheBitsOfTheChains) {
    // Each case places special values into ordinary data at chosen spots:
    // the first element, inside, in the last (overlapping) step, the end.
    const double qnan = with_bits(0x7ff8000000000001u), qnan2 = with_bits(0xfff8000000000002u);
    // The quiet bit is clear and the payload is not zero, which makes this NaN a signalling one.
    // The three NaNs differ in sign or payload, so their bits tell which of them came through and
    // in what form.
    const double snan = with_bits(0x7ff0000000000003u);
    // A value to place at a position relative to the tested range, not to the vector. An index of
    // -1 is the last element of the range and -2 the one before it.
    struct spot {
        int at;  // index from the start, or from the end when negative
        double value;
    };
    // A recipe for one data set: ordinary values shaped by sign and scale, then overwritten by the
    // spots in order.
    struct extremes_case {
        const char *name;
        int sign;      // of the ordinary data: 0 both signs, else all of that sign
        double scale;  // of the ordinary data
        std::vector<spot> spots;
    };
    // Since -0.0 and 0.0 compare equal, which zero comes out as the extreme depends on how the
    // chain treats ties, and the zero cases pin that down. The scale 1e-310 lies below the
    // smallest normal double, about 2.2e-308, so a path that flushed subnormals to zero would
    // show.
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
    // The lengths lie on and next to multiples of the lane widths, down to a single element.
    // Starting at 3 as well as at 0 moves the range to another alignment and puts values in front
    // of it.
    for (const std::int32_t length : {1, 2, 3, 4, 5, 8, 15, 16, 17, 24, 31, 33, 127, 254}) {
        for (const std::int32_t first : {0, 3}) {
            for (const extremes_case &c : cases) {
                // Only the length enters the seed, so the cases of one length draw the same stream
                // and differ by their sign, scale and spots alone.
                std::uint64_t state = 101 + static_cast<std::uint64_t>(length);
                // The vector holds `first` values before the range and two behind it. They are
                // ordinary data, so a path that let neighbours into its result can give a wrong
                // extreme.
                const std::int32_t size = first + length + 2;
                std::vector<double> x(size);
                for (double &v : x) {
                    const double u = next_value(state);
                    // With a sign given, u + 0.5 lies between about 0.2 and 1.2, so no ordinary
                    // value is zero. For sign -1 all of them are -0.2 or less, and a placed zero
                    // is then sure to be the maximum; for sign 1 it is the minimum.
                    v = c.sign == 0 ? u * c.scale : c.sign * (u + 0.5) * c.scale;
                }
                const std::int32_t last = first + length - 1;
                for (const spot &s : c.spots) {
                    // For first 3 and length 4, last is 6: an index of 1 lands on x[4] and -2 on
                    // x[5]. An index of 5 would be x[8], outside the range, and the next line
                    // drops it, so short lengths run a case with fewer spots or none.
                    const std::int32_t i = s.at >= 0 ? first + s.at : last + 1 + s.at;
                    if (i >= first && i <= last) x[i] = s.value;
                }
                // Taken once per data set, before the loop over the paths, so the paths are all
                // held to the same two values.
                const double hi = chain_max(first, last, x.data());
                const double lo = chain_min(first, last, x.data());
                for (lane_path path : orvane::all_lane_paths) {
                    if (!orvane::lane_path_available(path)) continue;
                    const std::string where = std::string(orvane::lane_path_name(path)) + ", " +
                                              c.name + ", length " + std::to_string(length) +
                                              " from " + std::to_string(first);
                    EXPECT_TRUE(
                        fixtures::same_bits(orvane::max_lanes(path, first, last, x.data()), hi))
                        << where;
                    // Both results are preset to 1.0, which lies outside the ordinary data of both
                    // signs, so an output left unwritten is noticed there. The largest value is
                    // checked through this function as well as through max_lanes, because the two
                    // are separate entry points.
                    double l = 1.0, h = 1.0;
                    orvane::min_max_lanes(path, first, last, x.data(), &l, &h);
                    EXPECT_TRUE(fixtures::same_bits(l, lo)) << where << " (smallest)";
                    EXPECT_TRUE(fixtures::same_bits(h, hi)) << where << " (largest)";
                }
            }
        }
    }
}

// The expected points are built in three steps: pick the even indices, find the extremes of those
// picked values, then scale them. The odd values of x take part in none of this, so a path that
// took its extremes over all of x would fail.
TEST(ElementLanes, ScreeningPointsAreEverySecondValueScaledByItsExtremes) {
    // Ordinary points, a flat spectrum (0 / 0), a NaN, an infinity.
    for (const std::int32_t count : {1, 2, 5, 8, 9, 16, 17, 127}) {
        for (int variant = 0; variant < 4; ++variant) {
            // For variants 0 to 3, count * 4 + variant is different for each pair, so no two
            // combinations share a stream.
            std::uint64_t state = 41 + static_cast<std::uint64_t>(count * 4 + variant);
            std::vector<double> x(2 * static_cast<std::size_t>(count));
            // In variant 1 hi equals lo, and each point becomes 0 / 0. A count of 1 ends the same
            // way in each variant, since a lone point is both of its own extremes.
            for (double &v : x) v = variant == 1 ? 0.25 : next_value(state);
            // The index is even, so the NaN sits on a point that is picked: for count 5 it is
            // x[4], which is point 2.
            if (variant == 2) x[2 * static_cast<std::size_t>(count / 2)] = fixtures::NaN;
            // The largest value becomes infinite. With more than one point, the finite ones then
            // scale to 0 and the infinite one to Inf / Inf, a NaN.
            if (variant == 3) x[0] = fixtures::Inf;
            std::vector<double> expected(count);
            for (std::int32_t j = 0; j < count; ++j)
                expected[j] = x[2 * static_cast<std::size_t>(j)];
            const double lo = chain_min(0, count - 1, expected.data());
            const double hi = chain_max(0, count - 1, expected.data());
            // The values are overwritten in place, which works because lo and hi were read out
            // beforehand.
            for (double &v : expected) v = (v - lo) / (hi - lo);
            for (lane_path path : orvane::all_lane_paths) {
                if (!orvane::lane_path_available(path)) continue;
                std::vector<double> p(count + 1, -7.0);
                orvane::screening_points(path, count, x.data(), p.data());
                for (std::int32_t j = 0; j < count; ++j) {
                    ASSERT_TRUE(fixtures::same_bits(p[j], expected[j]))
                        << orvane::lane_path_name(path) << ", " << count << " points, variant "
                        << variant << ", point " << j;
                }
                EXPECT_EQ(p[count], -7.0);
            }
        }
    }
}

// The window limits rows and columns alike: t[j] is the sum of d[k] * S[k * m + j] over k in the
// window, for j in the same window. The test recomputes it for each vector and compares all m
// columns, so both wrong sums and stray writes are found.
TEST(ElementLanes, ColumnSumsOfABatchInWindowsOfEveryWidth) {
    // Windows whose widths fall just around the blocks of 8 and 16 columns,
    // starting and ending inside the matrix: the columns outside a window
    // are never written.
    for (const std::int32_t m : {9, 16, 17, 23, 24, 25, 31, 33, 40, 130}) {
        std::uint64_t state = 73 + static_cast<std::uint64_t>(m);
        std::vector<double> S(static_cast<std::size_t>(m) * m);
        for (double &v : S) v = next_value(state);
        // This is row 1, column 5. Windows that start at 0 or 1 include row 1 and must give NaN in
        // column 5, while the window from 2 leaves the row out and must give a finite sum there.
        S[static_cast<std::size_t>(m) + 5] = fixtures::NaN;
        for (const int count : {1, 5, 8}) {
            std::vector<std::vector<double>> d(count, std::vector<double>(m));
            std::vector<const double *> dp;
            for (auto &row : d) {
                for (double &v : row) v = next_value(state) * 10.0;
                dp.push_back(row.data());
            }
            // A negative zero as the last factor of vector 0. It takes part only in windows that
            // reach column m - 1.
            d[0][m - 1] = -0.0;
            // For m = 24 the widths are 24, 20, 23 and 17. The last window has a fixed width of
            // 17, one more than a block of 16, whatever m is.
            const std::int32_t windows[][2] = {{0, m - 1}, {2, m - 3}, {1, m - 1}, {0, 16}};
            for (const auto &w : windows) {
                // The fixed window needs at least 17 columns, so it is left out for m = 9 and m =
                // 16.
                if (w[1] >= m || w[0] > w[1]) continue;
                for (lane_path path : orvane::all_lane_paths) {
                    if (!orvane::lane_path_available(path)) continue;
                    // The targets are filled completely with -7.0, and outside the window that
                    // value is what the comparison below expects to find.
                    std::vector<std::vector<double>> t(count, std::vector<double>(m, -7.0));
                    std::vector<double *> tp;
                    for (auto &row : t) tp.push_back(row.data());
                    orvane::column_sums_many(path, count, m, w[0], w[1], dp.data(), S.data(),
                                             tp.data());
                    for (int c = 0; c < count; ++c) {
                        for (std::int32_t j = 0; j < m; ++j) {
                            double expected = -7.0;
                            if (j >= w[0] && j <= w[1]) {
                                // The sum starts from 0.0 and takes the rows in rising order.
                                // Rounding depends on that order, so a path may work on several
                                // columns at once but may not regroup the rows of one column.
                                expected = 0.0;
                                for (std::int32_t k = w[0]; k <= w[1]; ++k) {
                                    expected =
                                        expected + d[c][k] * S[static_cast<std::size_t>(k) * m + j];
                                }
                            }
                            ASSERT_TRUE(fixtures::same_bits(t[c][j], expected))
                                << orvane::lane_path_name(path) << ", m " << m << ", window "
                                << w[0] << ".." << w[1] << ", vector " << c << " of " << count
                                << ", column " << j;
                        }
                    }
                }
            }
        }
    }
}

TEST(ElementLanes, SmoothedSpectraInterleavedAreTheSpectraThemselves) {
    // Each lane count (8, 4, 2, 1 spectra at once), point counts on and off
    // the blocks of eight, new points outside the axis (which keep their
    // values) and a NaN: the interleaved copy holds every result, and the
    // results are those of the spline alone.
    for (const std::int32_t n : {2, 3, 8, 13, 16, 61, 256, 300, 700, 1100}) {
        std::uint64_t state = 211 + static_cast<std::uint64_t>(n);
        std::vector<double> x(n), xnew(n);
        // Neighbouring points are between 1 and 3 apart, since the random part changes by less
        // than 1 around the step of 2. The axis therefore rises strictly.
        for (std::int32_t i = 0; i < n; ++i) x[i] = 400.0 + 2.0 * i + next_value(state);
        // The shift of 3.0 on each fifth point carries it beyond the next axis point, so points do
        // not simply stay in their own segment. The last point always lands behind the end of the
        // axis.
        for (std::int32_t i = 0; i < n; ++i) xnew[i] = x[i] + (i % 5 == 0 ? 3.0 : 0.5);
        if (n > 4) xnew[0] = x[0] - 10.0;            // before the axis
        if (n > 5) xnew[n / 2 + 1] = fixtures::NaN;  // no segment: keeps its value
        const double lambda = 0.8;
        std::vector<double> store(orvane::smoothing_plan_doubles(n));
        std::vector<std::int32_t> segments(n);
        const orvane::smoothing_plan plan = orvane::plan_smoothing(
            x.data(), xnew.data(), n, &lambda, store.data(), segments.data());
        if (n > 5) {
            // A negative segment marks a point without one, which is how the plan records that the
            // NaN position keeps its old value.
            EXPECT_LT(segments[n / 2 + 1], 0);
        }
        // The library derives the number of spectra handled together from n, so the buffers below
        // have to be sized from this value and not from a constant.
        const std::int32_t lanes = orvane::smoothing_lane_count(n);
        std::vector<std::vector<double>> y(lanes, std::vector<double>(n));
        for (auto &row : y) {
            for (double &v : row) v = 1.0 + next_value(state);
        }
        // Only the last spectrum gets a NaN. Where several spectra run at once the others must
        // stay free of it, which shows a mix-up between lanes.
        if (n > 3) y[lanes - 1][2] = fixtures::NaN;
        std::vector<std::vector<double>> expected = y;
        // The spline overwrites its input, hence the copy. The untouched y is copied afresh for
        // each path further down.
        for (auto &row : expected)
            cubic_spline_smooth(x.data(), xnew.data(), n, row.data(), &lambda);
        for (lane_path path : orvane::all_lane_paths) {
            if (!orvane::lane_path_available(path)) continue;
            std::vector<std::vector<double>> out = y;
            std::vector<double *> op;
            for (auto &row : out) op.push_back(row.data());
            std::vector<double> work(orvane::smoothing_lanes_doubles(n));
            std::vector<double> interleaved(static_cast<std::size_t>(n) * lanes + 1, -7.0);
            orvane::apply_smoothing_lanes(path, plan, op.data(), work.data(), interleaved.data());
            for (std::int32_t l = 0; l < lanes; ++l) {
                for (std::int32_t k = 0; k < n; ++k) {
                    ASSERT_TRUE(fixtures::same_bits(out[l][k], expected[l][k]))
                        << orvane::lane_path_name(path) << ", n " << n << ", lane " << l
                        << ", point " << k;
                    ASSERT_TRUE(fixtures::same_bits(
                        interleaved[static_cast<std::size_t>(k) * lanes + l], expected[l][k]))
                        << orvane::lane_path_name(path) << ", n " << n << ", lane " << l
                        << ", point " << k << " (interleaved)";
                }
            }
            EXPECT_EQ(interleaved.back(), -7.0)
                << orvane::lane_path_name(path) << ": written past the end";
        }
    }
}

TEST(ElementLanes, DotProductsOfInterleavedSpectraAreThoseOfEachSpectrum) {
    // Lane counts 1 to 8 and model counts around the groups of four, with a
    // NaN, an infinity and cancelling terms in the data.
    for (const std::int32_t lanes : {1, 2, 4, 8}) {
        for (const std::uint32_t c : {1u, 3u, 4u, 5u, 9u}) {
            // 37 is odd, so it is no multiple of 2, 4 or 8 and leaves a remainder for those block
            // sizes.
            const std::uint32_t n = 37;
            std::uint64_t state = 307 + static_cast<std::uint64_t>(lanes * 16 + c);
            std::vector<std::vector<double>> a(c, std::vector<double>(n));
            std::vector<const double *> ap;
            for (auto &row : a) {
                for (double &v : row) v = next_value(state) * 1e3;
                ap.push_back(row.data());
            }
            std::vector<double> V(static_cast<std::size_t>(n) * lanes);
            for (double &v : V) v = next_value(state);
            // The place of this NaN depends on the lane count: point 0 of lane 3 with 4 or 8
            // lanes, point 1 of lane 1 with 2, point 3 with a single lane. The infinity after it
            // always belongs to the last point of the last lane. The remaining lanes must stay
            // finite.
            V[3] = fixtures::NaN;
            V[V.size() - 1] = fixtures::Inf;
            a[0][5] = 1e300, a[0][6] = -1e300;
            for (lane_path path : orvane::all_lane_paths) {
                if (!orvane::lane_path_available(path)) continue;
                std::vector<double> dots(static_cast<std::size_t>(c) * lanes, -7.0);
                orvane::dot_products_lanes(path, lanes, n, c, ap.data(), V.data(), dots.data());
                for (std::int32_t l = 0; l < lanes; ++l) {
                    for (std::uint32_t i = 0; i < c; ++i) {
                        double expected = 0.0;
                        for (std::uint32_t p = 0; p < n; ++p) {
                            expected =
                                expected + a[i][p] * V[static_cast<std::size_t>(p) * lanes + l];
                        }
                        // Input and output are laid out differently: V keeps the lanes of a point
                        // together, dots keeps the models of a lane together. With 5 models, model
                        // 3 of lane 2 is at 2 * 5 + 3 = 13.
                        ASSERT_TRUE(fixtures::same_bits(dots[static_cast<std::size_t>(l) * c + i],
                                                        expected))
                            << orvane::lane_path_name(path) << ", " << lanes << " lanes, model "
                            << i << " of " << c << ", lane " << l;
                    }
                }
            }
        }
    }
}

TEST(ElementLanes, PixelSumsOfTheScansTakenStartFromZeroInScanOrder) {
    // Pixel counts around the blocks; every scan, some left out, none taken
    // (all zeros); a pixel that is -0 in every scan (its sum from 0.0 is
    // +0), a NaN and cancelling magnitudes that show the order.
    for (const std::uint32_t n : {1u, 7u, 8u, 31u, 32u, 33u, 256u}) {
        const std::uint32_t m = 9;
        std::uint64_t state = 401 + n;
        std::vector<double> scans(static_cast<std::size_t>(n) * m);
        for (double &v : scans) v = next_value(state);
        for (std::uint32_t k = 0; k < m; ++k) {
            scans[static_cast<std::size_t>(k) * n] = -0.0;
            if (n > 2) scans[static_cast<std::size_t>(k) * n + 1] = k % 2 == 0 ? 1e17 : -1e17 + k;
        }
        // The NaN is in scan 4, which `some` leaves out. Pixel 3 must then be finite, so a path
        // that multiplied skipped scans by zero instead of leaving them out would fail.
        if (n > 3) scans[static_cast<std::size_t>(4) * n + 3] = fixtures::NaN;
        // A flag that is not zero means that the scan is skipped, so `every` is all zeros and
        // `none` all ones. `some` keeps scans 0, 2, 3, 6 and 7.
        const std::vector<unsigned char> every(m, 0), some = {0, 1, 0, 0, 1, 1, 0, 0, 1},
                                                      none(m, 1);
        for (const auto *skip : {&every, &some, &none}) {
            std::vector<double> expected(n);
            for (std::uint32_t p = 0; p < n; ++p) {
                // Starting from 0.0 decides the sign of zero results: 0.0 + -0.0 is +0, whereas a
                // sum begun with the first scan would stay -0 at pixel 0.
                double sum = 0.0;
                for (std::uint32_t k = 0; k < m; ++k) {
                    if ((*skip)[k] == 0) sum = sum + scans[static_cast<std::size_t>(k) * n + p];
                }
                expected[p] = sum;
            }
            for (lane_path path : orvane::all_lane_paths) {
                if (!orvane::lane_path_available(path)) continue;
                std::vector<double> out(n + 1, -7.0);
                // For `every` a null pointer is passed in place of the flags and must mean that
                // all scans are taken.
                orvane::scan_sums_lanes(path, n, m, scans.data(),
                                        skip == &every ? nullptr : skip->data(), out.data());
                for (std::uint32_t p = 0; p < n; ++p) {
                    ASSERT_TRUE(fixtures::same_bits(out[p], expected[p]))
                        << orvane::lane_path_name(path) << ", n " << n << ", pixel " << p;
                }
                EXPECT_EQ(out[n], -7.0);
            }
        }
    }
}

}  // namespace

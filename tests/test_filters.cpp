// Derivatives, the Savitzky-Golay filter and the moving mean.
#include <random>

#include "data/toolkit_refs.inc"
#include "fixtures.h"

using fixtures::close_to;
using fixtures::same_bits;

namespace {

// Samples f at 0, 1, ..., n - 1, each index converted to double. The lambdas passed in capture
// nothing, which is what lets them convert to a plain function pointer.
std::vector<double> ramp(int n, double (*f)(double)) {
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) y[i] = f(i);
    return y;
}

}  // namespace

TEST(Derivatives, LinesAndParabolas) {
    const double one = 1.0, half = 0.5;
    auto line = ramp(9, [](double i) { return 3.0 * i; });
    // The derivative replaces its input in the same array, so the line has to be rebuilt before
    // the next call. The samples and weights are small integers: an interior point sums to 36, and
    // 36 / 12 is exactly 3, which permits EXPECT_EQ.
    first_derivative(9, &one, line.data());
    for (double v : line) EXPECT_EQ(v, 3.0);
    line = ramp(9, [](double i) { return 3.0 * i; });
    // Halving the step halves the divisor: 36 / (12 * 0.5) = 6.
    first_derivative(9, &half, line.data());
    for (double v : line) EXPECT_EQ(v, 6.0);

    const int n = 10;
    auto sq = ramp(n, [](double i) { return i * i; });
    first_derivative(n, &one, sq.data());
    // The two points at each end use one-sided differences instead of the five-point formula, so
    // they miss the true slope 2i: 1 - 0 = 1 and 4 - 1 = 3 at the start, 64 - 49 = 15 and 81 - 64
    // = 17 at the end.
    EXPECT_EQ(sq[0], 1.0);
    EXPECT_EQ(sq[1], 3.0);
    for (int i = 2; i <= n - 3; ++i) EXPECT_EQ(sq[i], 2.0 * i) << i;
    EXPECT_EQ(sq[n - 2], 2.0 * n - 5);
    EXPECT_EQ(sq[n - 1], 2.0 * n - 3);

    sq = ramp(n, [](double i) { return i * i; });
    second_derivative(n, &one, sq.data());
    // The three-point ends agree with the interior here, because a parabola's second difference is
    // constant: 4 - 2 * 1 + 0 = 2.
    for (double v : sq) EXPECT_EQ(v, 2.0);
}

TEST(Derivatives, ShortVectors) {
    const double one = 1.0;
    // Three points: the third end assignment overwrites the second.
    double y3[] = {0.0, 1.0, 4.0};
    // Index 1 is also n - 2 here: it first gets 4 - 1 = 3, then 1 - 0 = 1, and the later value
    // stands.
    first_derivative(3, &one, y3);
    EXPECT_EQ(y3[0], 1.0);
    EXPECT_EQ(y3[1], 1.0);
    EXPECT_EQ(y3[2], 3.0);
    double s3[] = {0.0, 1.0, 4.0};
    second_derivative(3, &one, s3);
    for (double v : s3) EXPECT_EQ(v, 2.0);
    // One or two values: no derivative exists.
    for (int n : {1, 2}) {
        // The 99.0 lies beyond both lengths, so it shows a write past n. NaN never equals itself,
        // hence the bit comparison below.
        double a[] = {5.0, 6.0, 99.0};
        double b[] = {5.0, 6.0, 99.0};
        first_derivative(n, &one, a);
        second_derivative(n, &one, b);
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(same_bits(a[i], fixtures::NaN)) << n;
            EXPECT_TRUE(same_bits(b[i], fixtures::NaN)) << n;
        }
        EXPECT_EQ(a[2], 99.0);
    }
    double untouched[] = {5.0};
    // A count of zero or less must leave the array alone, not fill it with NaN.
    first_derivative(0, &one, untouched);
    second_derivative(-1, &one, untouched);
    EXPECT_EQ(untouched[0], 5.0);
}

// Random values and a step that is not a power of two, so that any other
// grouping of the differences or of the divisors changes the last bits.
TEST(Derivatives, EachValueAsItsFormulaGroupsIt) {
    std::mt19937_64 rng(41);
    std::normal_distribution<double> normal;
    const double step = 0.37;
    // Lengths 3 and 4 have only end values, 5 has a single interior point (i = 2), and 11 has
    // seven.
    for (int n : {3, 4, 5, 11}) {
        std::vector<double> y(n);
        for (double &v : y) v = 100.0 * normal(rng);
        std::vector<double> t1(n), t2(n);
        for (int i = 2; i <= n - 3; ++i) {
            t1[i] = ((8.0 * y[i + 1] - y[i + 2]) - 8.0 * y[i - 1]) + y[i - 2];
            t2[i] = (((16.0 * y[i + 1] - y[i + 2]) - 30.0 * y[i]) + 16.0 * y[i - 1]) - y[i - 2];
        }
        // The end differences are scaled by 12 so that they can share the interior's divisor, 12 *
        // step or 12 * step * step.
        t1[0] = (y[1] - y[0]) * 12.0;
        t1[1] = (y[2] - y[1]) * 12.0;
        // The far end must be assigned after the near end. With n = 3 both write index 1, and even
        // the two second differences, equal on paper, add their terms in a different order and may
        // round differently.
        t1[n - 2] = (y[n - 2] - y[n - 3]) * 12.0;
        t1[n - 1] = (y[n - 1] - y[n - 2]) * 12.0;
        t2[0] = t2[1] = ((y[2] - (y[1] + y[1])) + y[0]) * 12.0;
        t2[n - 2] = t2[n - 1] = ((y[n - 3] - (y[n - 2] + y[n - 2])) + y[n - 1]) * 12.0;
        // Both functions overwrite their argument, so each gets its own copy and y stays intact
        // for the expected values.
        std::vector<double> first = y, second = y;
        first_derivative(n, &step, first.data());
        second_derivative(n, &step, second.data());
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(same_bits(first[i], t1[i] / (12.0 * step))) << "n " << n << " i " << i;
            EXPECT_TRUE(same_bits(second[i], t2[i] / ((12.0 * step) * step)))
                << "n " << n << " i " << i;
        }
    }
}

TEST(SavitzkyGolay, EachValueIsItsRowSumOverTheNormaliser) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> normal;
    struct row {
        int32_t order, window;
        std::vector<double> coefficients;
        double normaliser;
    };
    // Each row's integers sum to its normaliser (-2 + 3 + 6 + 7 + 6 + 3 - 2 = 21), so a constant
    // signal keeps its level.
    const row rows[] = {{2, 7, {-2, 3, 6, 7, 6, 3, -2}, 21.0},
                        {5, 9, {15, -55, 30, 135, 179, 135, 30, -55, 15}, 429.0}};
    for (const row &r : rows) {
        const int n = 23, half = (r.window - 1) / 2;
        std::vector<double> y(n), out(n);
        for (double &v : y) v = normal(rng);
        savitzkygolay(n, r.order, r.window, y.data(), out.data());
        // Only indices with a full window are compared: 3 to 19 for window 7, 4 to 18 for window
        // 9.
        for (int i = half; i < n - half; ++i) {
            double s = 0.0;
            // The sum runs left to right from zero and is divided once at the end. Dividing each
            // coefficient first would round differently and fail the bit comparison.
            for (int j = 0; j < r.window; ++j) s = s + y[i - half + j] * r.coefficients[j];
            EXPECT_TRUE(same_bits(out[i], s / r.normaliser)) << r.window << " " << i;
        }
    }
}

TEST(SavitzkyGolay, CoefficientRowsAgreeWithScipy) {
    struct row {
        int32_t order, window;
        const double *expected;
    };
    const row rows[] = {{2, 5, refs::savgol_5_2},
                        {2, 7, refs::savgol_7_2},
                        {2, 9, refs::savgol_9_2},
                        {5, 7, refs::savgol_7_4},
                        {5, 9, refs::savgol_9_4}};
    for (const row &r : rows) {
        // An impulse at the centre of a window-length vector filtered by the
        // one full window: the output at the centre of a shifted impulse
        // walks the coefficient row.
        const int half = (r.window - 1) / 2;
        for (int j = 0; j < r.window; ++j) {
            std::vector<double> y(r.window, 0.0), out(r.window, -1.0);
            // With a single nonzero input the centre's sum reduces to coefficient j over the
            // normaliser, for example -2 / 21 for order 2, window 7, j = 0.
            y[j] = 1.0;
            savitzkygolay(r.window, r.order, r.window, y.data(), out.data());
            // scipy solves a least-squares problem: its values carry ~1e-14 of
            // rounding, while the table's integers are exact.
            EXPECT_TRUE(close_to(out[half], r.expected[j], 1e-13))
                << "order " << r.order << " window " << r.window << " coefficient " << j;
        }
    }
}

TEST(SavitzkyGolay, QuadraticsAndConstantsPassUnchanged) {
    const int n = 20;
    auto q = ramp(n, [](double i) { return 0.5 * i * i - 3.0 * i + 2.0; });
    std::vector<double> out(n);
    savitzkygolay(n, 2, 7, q.data(), out.data());
    for (int i = 0; i < n; ++i) EXPECT_TRUE(close_to(out[i], q[i], 1e-13)) << i;
    // Half of window 7 is 3, so three values at each end have no full window and must be exact
    // copies, not merely close ones.
    for (int i : {0, 1, 2, n - 3, n - 2, n - 1}) EXPECT_TRUE(same_bits(out[i], q[i])) << i;
    std::vector<double> c(n, 4.25);
    savitzkygolay(n, 2, 7, c.data(), out.data());
    for (double v : out) EXPECT_TRUE(close_to(v, 4.25, 1e-15));
}

TEST(SavitzkyGolay, ShortInputsAndUnsupportedPairsAreCopied) {
    struct row {
        const char *name;
        int32_t n, order, window;
    };
    const row rows[] = {
        {"no longer than the window", 6, 2, 7},
        {"shorter than half a window", 2, 2, 7},
        {"one value", 1, 2, 9},
        {"order 3 selects a row of another window", 12, 3, 5},
        {"order 4 selects a row of another window", 12, 4, 7},
        {"window 11 has no row", 14, 2, 11},
        {"negative window", 12, 2, -3},
        {"order 0", 12, 0, 5},
        // Far outside the table, where order + window - 7 or window - 1 does
        // not fit in 32 bits.
        {"largest order", 12, std::numeric_limits<int32_t>::max(), 5},
        {"smallest order", 12, std::numeric_limits<int32_t>::min(), 9},
        {"smallest window", 12, 2, std::numeric_limits<int32_t>::min()},
        {"largest window", 12, 5, std::numeric_limits<int32_t>::max()},
    };
    for (const row &r : rows) {
        // The two extra elements hold a sentinel that exposes a write beyond n.
        std::vector<double> y(r.n), out(r.n + 2, -7.0);
        // A sine on a slope is no low-order polynomial, so smoothing would alter it and could not
        // pass for a copy.
        for (int i = 0; i < r.n; ++i) y[i] = std::sin(i) * 10.0 + i;
        savitzkygolay(r.n, r.order, r.window, y.data(), out.data());
        for (int i = 0; i < r.n; ++i) EXPECT_TRUE(same_bits(out[i], y[i])) << r.name << " " << i;
        EXPECT_EQ(out[r.n], -7.0) << r.name << ": wrote past the end";
    }
}

TEST(MovingMean, FlatEndsAndCentredMeans) {
    struct row {
        const char *name;
        std::vector<double> x;
        int32_t window;
        std::vector<double> expected;
    };
    // The first row shows the layout: indices 0 to 2 hold the mean of the first three values, 1.
    // Index 3 is the centred mean of 1 to 5, and the last two hold the mean of 7, 8 and 9, which
    // is 8.
    const row rows[] = {
        {"window 3 spans five values", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3,
         {1, 1, 1, 3, 4, 5, 6, 7, 8, 8}},
        {"even window spans window + 1", {0, 1, 2, 3, 4, 5, 6, 7}, 2,
         {0.5, 0.5, 2, 3, 4, 5, 6, 6.5}},
        {"no longer than the window", {1, 2, 6}, 3, {3, 3, 3}},
        {"shorter than the window", {1, 2, 6}, 5, {3, 3, 3}},
        {"window 1 still spans three", {4, 8, 0, 2}, 1, {4, 4, 10.0 / 3.0, 2}},
    };
    for (const row &r : rows) {
        std::vector<double> out(r.x.size(), -1.0);
        moving_mean(static_cast<int32_t>(r.x.size()), r.window, r.x.data(), out.data());
        EXPECT_EQ(out, r.expected) << r.name;
    }
}

TEST(MovingMean, DegenerateWindowsStayInsideTheArray) {
    const double x[] = {1, 2, 3, 4, 5};
    for (int32_t window : {0, -1, -4, std::numeric_limits<int32_t>::min() + 2,
                           std::numeric_limits<int32_t>::min()}) {
        double out[6] = {-9, -9, -9, -9, -9, -9};
        moving_mean(5, window, x, out);
        // Only the element after the array is checked; the means themselves are left open for
        // these windows.
        EXPECT_EQ(out[5], -9.0) << window;
    }
    double out[1] = {-9};
    // With no values, nothing may be written, even though the window is valid.
    moving_mean(0, 3, x, out);
    EXPECT_EQ(out[0], -9.0);
}

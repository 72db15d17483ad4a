// Least-squares line and the exact polynomials through two to four points.
#include <random>

#include "data/toolkit_refs.inc"
#include "fixtures.h"

using fixtures::close_to;
using fixtures::same_bits;

TEST(Polyfit1, AgreesWithNumpy) {
    double intercept, slope;
    // The result places are intercept first, then slope, while the polynomial_coefficients
    // functions take the highest power first. Swapping them compiles without a word.
    polyfit1(50, refs::line_x, refs::line_y, &intercept, &slope);
    EXPECT_TRUE(close_to(slope, refs::line_slope, 1e-12));
    EXPECT_TRUE(close_to(intercept, refs::line_intercept, 1e-12));
}

TEST(Polyfit1, ExactLineAndDegenerateInput) {
    // The points lie on y = 3x + 2 and the means 2 and 8 are exact, so every step is exact: sxy =
    // 30, sxx = 10, slope 3, intercept 8 - 3 * 2 = 2. That is why plain equality is enough here.
    const double x[] = {0, 1, 2, 3, 4};
    const double y[] = {2, 5, 8, 11, 14};
    double intercept, slope;
    polyfit1(5, x, y, &intercept, &slope);
    EXPECT_EQ(slope, 3.0);
    EXPECT_EQ(intercept, 2.0);
    // With equal abscissas every x - mean is 0, so the slope is 0 / 0.
    const double same_x[] = {2, 2, 2};
    polyfit1(3, same_x, y, &intercept, &slope);
    EXPECT_FALSE(std::isfinite(slope));
    // With no points the means are already 0 / 0, and the NaN carries through to both results.
    polyfit1(0, x, y, &intercept, &slope);
    EXPECT_TRUE(std::isnan(slope));
    EXPECT_TRUE(std::isnan(intercept));
}

TEST(PolynomialCoefficients, ThroughTheGivenPoints) {
    double a, b, c, d;
    // The slope is (1 - 5) / (1 - 3) = 2 and the constant (5 * 1 - 1 * 3) / (1 - 3) = -1, all in
    // small integers and therefore exact.
    const double lx[] = {1, 3}, ly[] = {1, 5};
    polynomial_coefficients_1(lx, ly, &a, &b);
    EXPECT_EQ(a, 2.0);
    EXPECT_EQ(b, -1.0);

    // These points lie on y = x^2 + 1, and the determinant of the closed form is (0 - 1) * (0 - 2)
    // * (1 - 2) = -2, so no step rounds.
    const double px[] = {0, 1, 2}, py[] = {1, 2, 5};
    polynomial_coefficients_2(px, py, &a, &b, &c);
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(c, 1.0);

    // The points lie on y = x^3 + 1. The Lagrange weights divide by products such as (0 - 1) * (0
    // - 2) * (0 - 3) = -6, which rounds, so these results get a tolerance.
    const double cx[] = {0, 1, 2, 3}, cy[] = {1, 2, 9, 28};
    polynomial_coefficients_3(cx, cy, &a, &b, &c, &d);
    EXPECT_TRUE(close_to(a, 1.0, 1e-15));
    EXPECT_TRUE(close_to(b, 0.0, 1e-14));
    EXPECT_TRUE(close_to(c, 0.0, 1e-14));
    EXPECT_TRUE(close_to(d, 1.0, 1e-15));

    const double on_line[] = {-1, 1, 3, 5};  // y = 2x + 3 at x = -2, -1, 0, 1
    const double line_x[] = {-2, -1, 0, 1};
    polynomial_coefficients_3(line_x, on_line, &a, &b, &c, &d);
    EXPECT_TRUE(close_to(a, 0.0, 1e-15));
    EXPECT_TRUE(close_to(b, 0.0, 1e-15));
    EXPECT_TRUE(close_to(c, 2.0, 1e-15));
    EXPECT_TRUE(close_to(d, 3.0, 1e-15));
}

TEST(PolynomialCoefficients, AgreeWithNumpy) {
    double a, b, c, d;
    polynomial_coefficients_2(refs::parabola_x, refs::parabola_y, &a, &b, &c);
    EXPECT_TRUE(close_to(a, refs::parabola_coefficients[0], 1e-13));
    EXPECT_TRUE(close_to(b, refs::parabola_coefficients[1], 1e-13));
    EXPECT_TRUE(close_to(c, refs::parabola_coefficients[2], 1e-13));
    polynomial_coefficients_3(refs::cubic_x, refs::cubic_y, &a, &b, &c, &d);
    // The order a, b, c, d runs from the cubic term down to the constant, and the reference array
    // is compared in that same order.
    const double got[] = {a, b, c, d};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(close_to(got[k], refs::cubic_coefficients[k], 1e-13)) << k;
}

TEST(PolynomialCoefficients, CoincidentAbscissasGiveNonFiniteCoefficients) {
    double a, b, c, d;
    // The first two abscissas coincide while their ordinates differ, so the line's slope is (1 -
    // 2) / 0, an infinity rather than a NaN. The line function gets the same arrays and reads only
    // the first two points.
    const double x[] = {1, 1, 2, 3}, y[] = {1, 2, 3, 4};
    polynomial_coefficients_3(x, y, &a, &b, &c, &d);
    EXPECT_FALSE(std::isfinite(a));
    polynomial_coefficients_1(x, y, &a, &b);
    EXPECT_FALSE(std::isfinite(a));
}

// The closed forms and the line on random wavelength-like abscissas, where a
// regrouped product or sum moves the last bits: the coefficients as the
// formulas group them, the Lagrange sums over the other points in ascending
// index from 0.0.
TEST(PolynomialCoefficients, EachCoefficientAsItsFormulaGroupsIt) {
    // The seed is fixed, but how the distributions turn random bits into doubles is left to the
    // standard library. The expected values are therefore computed beside each call and not
    // stored.
    std::mt19937_64 rng(51);
    std::uniform_real_distribution<double> spread(-1.5, 1.5);
    std::normal_distribution<double> normal;
    for (int pass = 0; pass < 50; ++pass) {
        double x[4], y[4];
        for (int k = 0; k < 4; ++k) {
            // The steps are 3.1 and the shift is at most 1.5 either way, so neighbours stay about
            // 0.1 or more apart. The abscissas are ascending and no denominator is zero.
            x[k] = 1100.0 + 3.1 * k + spread(rng);
            y[k] = normal(rng);
        }
        double a, b, c, d;
        polynomial_coefficients_1(x, y, &a, &b);
        EXPECT_TRUE(same_bits(a, (y[0] - y[1]) / (x[0] - x[1])));
        EXPECT_TRUE(same_bits(b, (y[1] * x[0] - y[0] * x[1]) / (x[0] - x[1])));

        const double x0 = x[0], x1 = x[1], x2 = x[2], y0 = y[0], y1 = y[1], y2 = y[2];
        // The product is taken from left to right; another grouping is equal on paper but may
        // round differently and fail the comparison by bits.
        const double D = (x0 - x1) * (x0 - x2) * (x1 - x2);
        polynomial_coefficients_2(x, y, &a, &b, &c);
        EXPECT_TRUE(same_bits(a, ((y2 - y1) * x0 + (y0 - y2) * x1 + (y1 - y0) * x2) / D));
        EXPECT_TRUE(same_bits(
            b, ((x0 * x0) * (y1 - y2) + (x1 * x1) * (y2 - y0) + (x2 * x2) * (y0 - y1)) / D));
        EXPECT_TRUE(same_bits(c, (((x0 * x0) * y2 - (x2 * x2) * y0) * x1 +
                                  (y0 * x2 - y2 * x0) * (x1 * x1) + (x2 - x0) * (x0 * x2 * y1)) /
                                     D));

        double q[4], sums[4], pairs[4], products[4];
        for (int k = 0; k < 4; ++k) {
            double o[3];  // the other three abscissas, in ascending index
            for (int j = 0, count = 0; j < 4; ++j) {
                if (j != k) o[count++] = x[j];
            }
            // Term k of the Lagrange form is q[k] * (x - o0)(x - o1)(x - o2). Multiplied out, that
            // is q[k] times x^3 - sums[k] x^2 + pairs[k] x - products[k], which gives the four
            // coefficients and the minus signs on b and d below.
            q[k] = y[k] / (((x[k] - o[0]) * (x[k] - o[1])) * (x[k] - o[2]));
            sums[k] = ((0.0 + o[0]) + o[1]) + o[2];
            pairs[k] = ((0.0 + o[0] * o[1]) + o[0] * o[2]) + o[1] * o[2];
            products[k] = (o[0] * o[1]) * o[2];
        }
        // Each step rounds the product and then the sum. Fusing the two into one multiply-add
        // would round once and could change the last bits. The sign is applied after the whole
        // sum.
        double sb = 0.0, sc = 0.0, sd = 0.0;
        for (int k = 0; k < 4; ++k) {
            sb = sb + q[k] * sums[k];
            sc = sc + q[k] * pairs[k];
            sd = sd + q[k] * products[k];
        }
        polynomial_coefficients_3(x, y, &a, &b, &c, &d);
        EXPECT_TRUE(same_bits(a, ((q[0] + q[1]) + q[2]) + q[3])) << pass;
        EXPECT_TRUE(same_bits(b, -sb)) << pass;
        EXPECT_TRUE(same_bits(c, sc)) << pass;
        EXPECT_TRUE(same_bits(d, -sd)) << pass;

        // Three points, so that the means are not exact.
        double intercept, slope;
        polyfit1(3, x, y, &intercept, &slope);
        const double mx = (((0.0 + x[0]) + x[1]) + x[2]) / 3.0;
        const double my = (((0.0 + y[0]) + y[1]) + y[2]) / 3.0;
        // The deviations are formed from the rounded means, so a line fit that expands the squares
        // or updates its means as it goes would end in other bits.
        double sxy = 0.0, sxx = 0.0;
        for (int k = 0; k < 3; ++k) {
            sxy = sxy + (y[k] - my) * (x[k] - mx);
            sxx = sxx + (x[k] - mx) * (x[k] - mx);
        }
        EXPECT_TRUE(same_bits(slope, sxy / sxx)) << pass;
        EXPECT_TRUE(same_bits(intercept, my - (sxy / sxx) * mx)) << pass;
    }
}

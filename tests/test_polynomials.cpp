// Least-squares line and the exact polynomials through two to four points.
#include "data/toolkit_refs.inc"
#include "fixtures.h"

using fixtures::close_to;

TEST(Polyfit1, AgreesWithNumpy) {
    double intercept, slope;
    polyfit1(50, refs::line_x, refs::line_y, &intercept, &slope);
    EXPECT_TRUE(close_to(slope, refs::line_slope, 1e-12));
    EXPECT_TRUE(close_to(intercept, refs::line_intercept, 1e-12));
}

TEST(Polyfit1, ExactLineAndDegenerateInput) {
    const double x[] = {0, 1, 2, 3, 4};
    const double y[] = {2, 5, 8, 11, 14};
    double intercept, slope;
    polyfit1(5, x, y, &intercept, &slope);
    EXPECT_EQ(slope, 3.0);
    EXPECT_EQ(intercept, 2.0);
    const double same_x[] = {2, 2, 2};
    polyfit1(3, same_x, y, &intercept, &slope);
    EXPECT_FALSE(std::isfinite(slope));
    polyfit1(0, x, y, &intercept, &slope);
    EXPECT_TRUE(std::isnan(slope));
    EXPECT_TRUE(std::isnan(intercept));
}

TEST(PolynomialCoefficients, ThroughTheGivenPoints) {
    double a, b, c, d;
    const double lx[] = {1, 3}, ly[] = {1, 5};
    polynomial_coefficients_1(lx, ly, &a, &b);
    EXPECT_EQ(a, 2.0);
    EXPECT_EQ(b, -1.0);

    const double px[] = {0, 1, 2}, py[] = {1, 2, 5};
    polynomial_coefficients_2(px, py, &a, &b, &c);
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(c, 1.0);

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
    const double got[] = {a, b, c, d};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(close_to(got[k], refs::cubic_coefficients[k], 1e-13)) << k;
}

TEST(PolynomialCoefficients, CoincidentAbscissasGiveNonFiniteCoefficients) {
    double a, b, c, d;
    const double x[] = {1, 1, 2, 3}, y[] = {1, 2, 3, 4};
    polynomial_coefficients_3(x, y, &a, &b, &c, &d);
    EXPECT_FALSE(std::isfinite(a));
    polynomial_coefficients_1(x, y, &a, &b);
    EXPECT_FALSE(std::isfinite(a));
}

// Linear interpolation, the interpolating cubic spline and the smoothing
// spline: worked cases, outside references, the short-input and off-axis
// behaviour, and the smoothing spline bit for bit against a direct
// transcription of its twelve-array formulation.
#include <random>

#include "data/spline_svd_refs.inc"
#include "fixtures.h"

using fixtures::close_to;
using fixtures::Inf;
using fixtures::NaN;
using fixtures::same_bits;

namespace {

using vec = std::vector<double>;

// Every call works on vectors of exactly n values, so that AddressSanitizer
// sees any read or write outside them.
vec linear(const vec &x, const vec &xnew, vec y) {
    linear_interpolation(x.data(), xnew.data(), static_cast<int32_t>(y.size()), y.data());
    return y;
}
vec cubic(const vec &x, const vec &xnew, vec y) {
    cubic_spline(x.data(), xnew.data(), static_cast<int32_t>(y.size()), y.data());
    return y;
}
vec smooth(const vec &x, const vec &xnew, vec y, double lambda) {
    cubic_spline_smooth(x.data(), xnew.data(), static_cast<int32_t>(y.size()), y.data(), &lambda);
    return y;
}

template <std::size_t N>
vec of(const double (&a)[N]) {
    return vec(std::begin(a), std::end(a));
}

// The smoothing spline exactly as its defining steps read: twelve zeroed
// arrays, one loop per step. The library must reproduce it bit for bit.
vec smooth_as_defined(const vec &x, const vec &xnew, vec y, double lambda) {
    const int N = static_cast<int>(y.size());
    if (N <= 2) return y;
    const double mu = ((1.0 - lambda) + (1.0 - lambda)) / (lambda * 3.0);
    vec h(N), r(N), f(N), p(N), q(N), u(N), v(N), w(N), a(N), b(N), c(N), d(N);
    h[0] = x[1] - x[0];
    r[0] = 3.0 / h[0];
    for (int i = 1; i <= N - 2; ++i) {
        h[i] = x[i + 1] - x[i];
        r[i] = 3.0 / h[i];
        f[i] = -(r[i - 1] + r[i]);
        p[i] = 2.0 * (x[i + 1] - x[i - 1]);
        q[i] = ((y[i + 1] - y[i]) * 3.0) / h[i] - ((y[i] - y[i - 1]) * 3.0) / h[i - 1];
    }
    for (int i = 1; i <= N - 2; ++i) {
        u[i] = (r[i - 1] * r[i - 1] + f[i] * f[i] + r[i] * r[i]) * mu + p[i];
        v[i] = (f[i] * r[i] + r[i] * f[i + 1]) * mu + h[i];
        w[i] = mu * r[i] * r[i + 1];
    }
    u[0] = 0.0;
    v[1] = v[1] / u[1];
    w[1] = w[1] / u[1];
    for (int i = 2; i <= N - 2; ++i) {
        u[i] = u[i] - u[i - 2] * w[i - 2] * w[i - 2] - u[i - 1] * v[i - 1] * v[i - 1];
        v[i] = (v[i] - u[i - 1] * v[i - 1] * w[i - 1]) / u[i];
        w[i] = w[i] / u[i];
    }
    for (int i = 2; i <= N - 2; ++i) q[i] = q[i] - v[i - 1] * q[i - 1] - w[i - 2] * q[i - 2];
    for (int i = 1; i <= N - 2; ++i) q[i] = q[i] / u[i];
    q[N - 2] = q[N - 2] - v[N - 2] * q[N - 1];
    for (int i = N - 3; i >= 1; --i) q[i] = q[i] - v[i] * q[i + 1] - w[i] * q[i + 2];
    d[0] = y[0] - mu * r[0] * q[1];
    a[0] = q[1] / (3.0 * h[0]);
    b[0] = 0.0;
    const double d1 = y[1] - (f[1] * q[1] + r[1] * q[2]) * mu;
    c[0] = (d1 - d[0]) / h[0] - h[0] * q[1] / 3.0;
    r[0] = 0.0;
    for (int j = 1; j <= N - 2; ++j) {
        a[j] = (q[j + 1] - q[j]) / (3.0 * h[j]);
        b[j] = q[j];
        c[j] = (q[j] + q[j - 1]) * h[j - 1] + c[j - 1];
        d[j] = y[j] - (r[j - 1] * q[j - 1] + f[j] * q[j] + r[j] * q[j + 1]) * mu;
    }
    const auto P = [&](int j, double t) {
        return ((a[j] * t * t * t + b[j] * t * t) + t * c[j]) + d[j];
    };
    y[0] = P(1, xnew[0] - x[1]);
    y[N - 1] = P(N - 2, xnew[N - 1] - x[N - 2]);
    int s = 0;
    for (int k = 1; k <= N - 2; ++k) {
        const double t = xnew[k];
        for (int j = s; j <= N - 2; ++j) {
            if (x[j] <= t && t < x[j + 1]) {
                y[k] = P(j, t - x[j]);
                s = j;
                break;
            }
            if (t < x[0]) {
                y[k] = P(1, t - x[1]);
                s = 0;
                break;
            }
            if (t >= x[N - 1]) {
                y[k] = P(N - 2, t - x[N - 2]);
                s = N - 2;
                break;
            }
        }
    }
    return y;
}

// The interpolating spline exactly as its defining steps read: the
// tridiagonal recurrence for the second derivatives, then each new point
// on the line beyond either end or by bisection with klo carried over.
vec cubic_as_defined(const vec &x, const vec &xnew, vec y) {
    const int n = static_cast<int>(y.size());
    if (n <= 1) return y;
    vec y2(n), u(n);
    const double s0 = (y[1] - y[0]) / (x[1] - x[0]);
    y2[0] = -0.5;
    u[0] = 3.0 / (x[1] - x[0]) * (s0 - s0);
    for (int i = 1; i <= n - 2; ++i) {
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        u[i] = ((((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) *
                 6.0) / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    const double qn = 0.5, un = 0.0;
    y2[n - 1] = (un - qn * u[n - 2]) / (qn * y2[n - 2] + 1.0);
    for (int k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
    const vec y0 = y;
    int klo = 0;
    for (int i = 0; i < n; ++i) {
        const double v = xnew[i];
        if (v < x[0]) {
            y[i] = (v - x[1]) * ((y0[0] - y0[1]) / (x[0] - x[1])) + y0[1];
        } else if (v > x[n - 1]) {
            y[i] = (v - x[n - 2]) * ((y0[n - 2] - y0[n - 1]) / (x[n - 2] - x[n - 1])) + y0[n - 2];
        } else {
            int khi = n - 1;
            while (khi - klo > 1) {
                const int k = (klo + khi) / 2;
                if (x[k] > v) {
                    khi = k;
                } else {
                    klo = k;
                }
            }
            const double h = x[khi] - x[klo];
            const double A = (x[khi] - v) / h;
            const double B = (v - x[klo]) / h;
            y[i] = A * y0[klo] + B * y0[khi] +
                   ((A * A * A - A) * y2[klo] + (B * B * B - B) * y2[khi]) * (h * h) / 6.0;
        }
    }
    return y;
}

// Same bits, or NaN on both sides (a NaN's payload carries no meaning).
::testing::AssertionResult same_values(const vec &got, const vec &expected) {
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(got[i]) && std::isnan(expected[i])) continue;
        if (!same_bits(got[i], expected[i])) {
            return ::testing::AssertionFailure()
                   << "index " << i << ": " << fixtures::hex(got[i]) << ", expected "
                   << fixtures::hex(expected[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult all_close(const vec &got, const vec &expected, double tolerance,
                                     std::size_t from = 0) {
    for (std::size_t i = from; i < got.size(); ++i) {
        const auto r = close_to(got[i], expected[i], tolerance);
        if (!r) return ::testing::AssertionFailure() << "index " << i << ": " << r.message();
    }
    return ::testing::AssertionSuccess();
}

vec uniform_axis(int n, double start, double step) {
    vec x(n);
    for (int i = 0; i < n; ++i) x[i] = start + step * i;
    return x;
}

vec sorted_random(std::mt19937_64 &rng, int n, double lo, double hi) {
    std::uniform_real_distribution<double> dist(lo, hi);
    vec x(n);
    for (double &v : x) v = dist(rng);
    std::sort(x.begin(), x.end());
    return x;
}

}  // namespace

// ---------------------------------------------------------------------------
// linear_interpolation
// ---------------------------------------------------------------------------

TEST(LinearInterpolation, Cases) {
    struct row {
        const char *name;
        vec x, xnew, y, expected;
    };
    const row rows[] = {
        {"y = 2x at midpoints", {0, 1, 2, 3}, {0, 0.5, 1.5, 2.5}, {0, 2, 4, 6}, {0, 1, 3, 5}},
        {"a new point on a node takes its value", {0, 1, 2, 3}, {0, 1.0, 2.0, 3.0},
         {0.3, 0.7, 1.9, 2.5}, {0.3, 0.7, 1.9, 2.5}},
        {"y[0] is never computed", {0, 1, 2}, {100.0, 0.5, 2.0}, {7, 1, 3}, {7, 4, 3}},
        {"two points", {1, 3}, {2, 2}, {10, 30}, {10, 20}},
        // Off the axis the search stops at the first or last interval and
        // extends its line; it never steps beyond the arrays.
        {"above the axis: the last interval extended", {0, 1, 2, 3}, {0, 1.5, 5, 7},
         {0, 1, 4, 9}, {0, 2.5, 19, 29}},
        {"below the axis: the first interval extended", {0, 1, 2, 3}, {0, -1, -2, 0.5},
         {0, 1, 4, 9}, {0, -1, -2, 0.5}},
        {"a decreasing new axis stays on the interval reached", {0, 1, 2, 3}, {0, 2.5, 1.5, 0.5},
         {0, 1, 4, 9}, {0, 6.5, 1.5, -3.5}},
        {"NaN gives NaN and leaves the search where it was", {0, 1, 2, 3}, {0, 1.5, NaN, 2.5},
         {0, 1, 4, 9}, {0, 2.5, NaN, 6.5}},
    };
    for (const row &r : rows) {
        EXPECT_TRUE(same_values(linear(r.x, r.xnew, r.y), r.expected)) << r.name;
    }
}

TEST(LinearInterpolation, SameAxisReturnsTheValues) {
    std::mt19937_64 rng(11);
    const vec x = sorted_random(rng, 50, 900.0, 1700.0);
    vec y(50);
    for (int i = 0; i < 50; ++i) y[i] = std::sin(x[i] / 40.0);
    const vec out = linear(x, x, y);
    // Exact at every node but the last, which is reached from interval n - 2.
    for (int i = 0; i < 49; ++i) EXPECT_TRUE(same_bits(out[i], y[i])) << i;
    EXPECT_TRUE(close_to(out[49], y[49], 1e-15));
}

TEST(LinearInterpolation, FewerThanTwoPointsChangeNothing) {
    double y = 4.5;
    linear_interpolation(nullptr, nullptr, 1, &y);
    EXPECT_EQ(y, 4.5);
    linear_interpolation(nullptr, nullptr, 0, nullptr);
    linear_interpolation(nullptr, nullptr, -3, nullptr);
}

// ---------------------------------------------------------------------------
// cubic_spline
// ---------------------------------------------------------------------------

TEST(CubicSpline, AgreesWithScipyInsideTheAxis) {
    // Clamped spline whose end slopes are the end intervals' slopes.
    EXPECT_TRUE(all_close(cubic(of(refs::spline_small_x), of(refs::spline_small_xnew),
                                of(refs::spline_small_y)),
                          of(refs::spline_small_expected), 1e-14));
    EXPECT_TRUE(all_close(cubic(of(refs::spline_random_x), of(refs::spline_random_xnew),
                                of(refs::spline_random_y)),
                          of(refs::spline_random_expected), 1e-13));
}

TEST(CubicSpline, StraightLinesStayStraight) {
    // Two points, and points on a line: the line everywhere, also outside.
    EXPECT_TRUE(same_values(cubic({1, 3}, {0, 4}, {2, 6}), {0, 8}));
    EXPECT_TRUE(same_values(cubic({1, 3}, {2, 3}, {2, 6}), {4, 6}));
    std::mt19937_64 rng(12);
    const vec x = sorted_random(rng, 30, -5.0, 5.0);
    vec y(30), xnew(30), line(30);
    for (int i = 0; i < 30; ++i) {
        y[i] = 3.0 * x[i] - 2.0;
        xnew[i] = -7.0 + 14.0 * i / 29.0;  // from below the axis to above it
        line[i] = 3.0 * xnew[i] - 2.0;
    }
    EXPECT_TRUE(all_close(cubic(x, xnew, y), line, 1e-13));
}

TEST(CubicSpline, NodesAndEnds) {
    const vec x = {0.0, 0.5, 1.7, 2.0, 3.1};
    const vec y = {1.0, -2.0, 0.5, 4.0, 3.0};
    // The first and the last node give their values exactly.
    const vec out = cubic(x, {0.0, 0.25, 1.0, 2.5, 3.1}, y);
    EXPECT_TRUE(same_bits(out[0], y[0]));
    EXPECT_TRUE(same_bits(out[4], y[4]));
    // Outside the axis: the lines through the first two and the last two points.
    const vec lines = cubic(x, {-1.0, 0.0, 0.0, 3.1, 4.0}, y);
    EXPECT_TRUE(close_to(lines[0], 1.0 + 6.0, 1e-15));
    EXPECT_TRUE(close_to(lines[4], 3.0 - 0.9 / 1.1, 1e-15));
}

TEST(CubicSpline, FewerThanTwoPointsChangeNothing) {
    double y = -1.25;
    cubic_spline(nullptr, nullptr, 1, &y);
    EXPECT_EQ(y, -1.25);
    cubic_spline(nullptr, nullptr, 0, nullptr);
    cubic_spline(nullptr, nullptr, -1, nullptr);
}

// Random data on a random axis, new axes inside, beyond both ends, backwards
// and with a NaN (after which klo stays at the last interval): the
// interpolating spline and the linear interpolation bit for bit as their
// formulas group them.
TEST(Splines, InterpolationsSameBitsAsTheirDefinitions) {
    std::mt19937_64 rng(15);
    std::normal_distribution<double> normal;
    for (int n : {2, 3, 4, 7, 40}) {
        const vec x = sorted_random(rng, n, 950.0, 1650.0);
        vec y(n);
        for (double &v : y) v = normal(rng);
        std::vector<vec> new_axes = {sorted_random(rng, n, 950.0, 1650.0),
                                     sorted_random(rng, n, 900.0, 1700.0)};
        vec backwards = new_axes[0];
        std::reverse(backwards.begin(), backwards.end());
        vec with_nan = new_axes[0];
        with_nan[n / 2] = NaN;
        new_axes.push_back(backwards);
        new_axes.push_back(with_nan);
        for (const vec &xnew : new_axes) {
            EXPECT_TRUE(same_values(cubic(x, xnew, y), cubic_as_defined(x, xnew, y))) << n;
            vec expected = y;
            int j = 0;
            for (int i = 1; i < n; ++i) {
                const double v = xnew[i];
                while (j < n - 2 && v >= x[j + 1]) ++j;
                expected[i] = (v - x[j]) * ((y[j + 1] - y[j]) / (x[j + 1] - x[j])) + y[j];
            }
            EXPECT_TRUE(same_values(linear(x, xnew, y), expected)) << n;
        }
    }
}

// ---------------------------------------------------------------------------
// cubic_spline_smooth
// ---------------------------------------------------------------------------

TEST(SmoothingSpline, AgreesWithScipy) {
    // make_smoothing_spline with lam = (1 - lambda) / lambda; the first point
    // is compared with scipy's segment-1 cubic extended back to xnew[0].
    // Against a 60-digit evaluation of the same spline the library is within
    // 1e-11 on these axes (1.3e-10 for the heavy case); scipy's own error on
    // the heavy case (lambda = 1e-4) is 2.5e-9, which sets its tolerance.
    struct row {
        const char *name;
        vec x, xnew, y;
        double lambda;
        vec expected;
        double tolerance;
    };
#define SMOOTH_CASE(name, tolerance)                                                       \
    {#name, of(refs::name##_x), of(refs::name##_xnew), of(refs::name##_y), refs::name##_lambda, \
     of(refs::name##_expected), tolerance}
    const row rows[] = {
        SMOOTH_CASE(smooth_five, 1e-14),    SMOOTH_CASE(smooth_light, 2e-11),
        SMOOTH_CASE(smooth_medium, 2e-11),  SMOOTH_CASE(smooth_heavy, 5e-9),
        SMOOTH_CASE(smooth_spectrum, 1e-14),
    };
#undef SMOOTH_CASE
    for (const row &r : rows) {
        EXPECT_TRUE(all_close(smooth(r.x, r.xnew, r.y, r.lambda), r.expected, r.tolerance))
            << r.name;
    }
    // lambda = 1: the natural interpolating spline.
    EXPECT_TRUE(all_close(smooth(of(refs::smooth_natural_x), of(refs::smooth_natural_xnew),
                                 of(refs::smooth_natural_y), 1.0),
                          of(refs::smooth_natural_expected), 1e-13));
}

TEST(SmoothingSpline, LambdaOneInterpolatesAtTheNodes) {
    std::mt19937_64 rng(13);
    const vec x = sorted_random(rng, 40, 0.0, 10.0);
    vec y(40);
    std::normal_distribution<double> noise;
    for (double &v : y) v = noise(rng);
    const vec out = smooth(x, x, y, 1.0);
    for (int i = 1; i < 40; ++i) EXPECT_TRUE(close_to(out[i], y[i], 1e-13)) << i;
    // The first point comes from segment 1 extended back to x[0], not from
    // segment 0: it is not y[0].
    EXPECT_FALSE(close_to(out[0], y[0], 1e-6));
    EXPECT_TRUE(same_bits(out[0], smooth_as_defined(x, x, y, 1.0)[0]));
}

TEST(SmoothingSpline, StraightLinesStayStraightForEveryLambda) {
    std::mt19937_64 rng(14);
    const vec x = sorted_random(rng, 25, 1000.0, 1100.0);
    vec y(25), xnew(25), line(25);
    for (int i = 0; i < 25; ++i) {
        y[i] = 0.5 * (x[i] - 1000.0) + 3.0;
        xnew[i] = 990.0 + 120.0 * i / 24.0;  // below, inside and above the axis
        line[i] = 0.5 * (xnew[i] - 1000.0) + 3.0;
    }
    for (double lambda : {1.0, 0.9, 0.5, 1e-2, 1e-6}) {
        EXPECT_TRUE(all_close(smooth(x, xnew, y, lambda), line, 1e-11)) << lambda;
    }
}

TEST(SmoothingSpline, BeyondTheAxisAndOffIt) {
    const vec x = {0.0, 1.0, 2.5, 3.0, 4.5, 5.0};
    const vec y = {0.2, 1.1, -0.4, 0.9, 2.0, 1.4};
    const double lambda = 0.7;
    // Several points beyond x[n - 1] and a middle point equal to it: all on
    // the last segment's cubic, continuing the spline smoothly.
    const vec tail = smooth(x, {0.5, 4.0, 5.0, 5.5, 6.0, 7.0}, y, lambda);
    const vec at_end = smooth(x, {0.5, 1.0, 2.0, 3.0, 4.0, 5.0}, y, lambda);
    EXPECT_TRUE(same_bits(tail[2], at_end[5]));  // P(n-2)(x[n-1] - x[n-2]) both times
    const vec inside = smooth(x, {0.5, 4.6, 4.7, 4.8, 4.9, 4.95}, y, lambda);
    // The last segment's cubic through 4.6 .. 4.95 predicts 5.5 .. 7.0.
    const auto cubic_through = [&](double t) {
        // Lagrange through four of the inside points.
        const double ts[4] = {4.6, 4.7, 4.8, 4.9};
        const double vs[4] = {inside[1], inside[2], inside[3], inside[4]};
        double s = 0.0;
        for (int i = 0; i < 4; ++i) {
            double l = 1.0;
            for (int j = 0; j < 4; ++j) {
                if (j != i) l *= (t - ts[j]) / (ts[i] - ts[j]);
            }
            s += vs[i] * l;
        }
        return s;
    };
    for (int k = 3; k < 6; ++k) {
        const double t = (k == 3) ? 5.5 : (k == 4) ? 6.0 : 7.0;
        EXPECT_TRUE(close_to(tail[k], cubic_through(t), 1e-9)) << t;
    }
    // Below the axis a middle point takes segment 1 extended, like the first.
    const vec below = smooth(x, {-1.0, -1.0, 0.5, 1.5, 2.0, 5.0}, y, lambda);
    EXPECT_TRUE(same_bits(below[1], below[0]));
    // A NaN, or a point behind the search (a new axis running backwards),
    // finds no segment and keeps its input value.
    const vec odd = smooth(x, {0.0, 2.0, NaN, 4.0, 1.0, 5.0}, y, lambda);
    EXPECT_TRUE(same_bits(odd[2], y[2]));
    EXPECT_TRUE(same_bits(odd[4], y[4]));
    EXPECT_FALSE(same_bits(odd[3], y[3]));
}

TEST(SmoothingSpline, FewerThanThreePointsChangeNothing) {
    // Nothing is read: not the axes, not lambda.
    double y[2] = {1.5, -2.5};
    cubic_spline_smooth(nullptr, nullptr, 2, y, nullptr);
    cubic_spline_smooth(nullptr, nullptr, 1, y, nullptr);
    EXPECT_EQ(y[0], 1.5);
    EXPECT_EQ(y[1], -2.5);
    cubic_spline_smooth(nullptr, nullptr, 0, nullptr, nullptr);
    cubic_spline_smooth(nullptr, nullptr, -4, nullptr, nullptr);
}

// The one-pass smoothing spline against its definition, bit for bit, over
// sizes from 0 up, lambdas from interpolation to heavy smoothing (and the
// meaningless 0, NaN and 2), and axes and values that make zeros, signed
// zeros, infinities and NaN appear along the way.
TEST(SmoothingSpline, SameBitsAsTheTwelveArrayDefinition) {
    std::mt19937_64 rng(20261223);
    std::normal_distribution<double> normal;
    const double lambdas[] = {1.0, 0.999, 0.5, 1e-3, 1e-9, 0.0, NaN, 2.0};
    int compared = 0;
    for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 33, 257}) {
        // Old axes: uniform, random, with a zero-width interval, decreasing,
        // and with a NaN node.
        std::vector<vec> axes = {uniform_axis(n, 1000.0, 2.0), sorted_random(rng, n, -3.0, 3.0)};
        if (n >= 3) {
            vec repeated = sorted_random(rng, n, 0.0, 1.0);
            repeated[n / 2] = repeated[n / 2 - 1];
            axes.push_back(repeated);
            axes.push_back(uniform_axis(n, 5.0, -0.5));
            vec gap = uniform_axis(n, 0.0, 1.0);
            gap[n - 2] = NaN;
            axes.push_back(gap);
        }
        for (const vec &x : axes) {
            const double lo = n > 0 ? x.front() : 0.0;
            const double hi = n > 0 ? x.back() : 1.0;
            // New axes: the old one, jittered inside, shifted past either
            // end, reversed, with a NaN, and scattered at random.
            std::vector<vec> new_axes = {x};
            vec jitter = x, right = x, left = x, scatter(n), with_nan = x;
            for (int i = 0; i < n; ++i) {
                jitter[i] = lo + (hi - lo) * (i + 0.3) / std::max(n, 1);
                right[i] = x[i] + 2.5 * (hi - lo) / std::max(n - 1, 1);
                left[i] = x[i] - 2.5 * (hi - lo) / std::max(n - 1, 1);
                scatter[i] = lo + (hi - lo) * (1.6 * normal(rng));
            }
            if (n > 2) with_nan[n / 2] = NaN;
            vec reversed(x.rbegin(), x.rend());
            // The nodes themselves in a scrambled order: exact node values
            // reached from behind and from ahead.
            vec nodes(n);
            for (int i = 0; i < n; ++i) nodes[i] = x[(i * 7 + 3) % n];
            new_axes.insert(new_axes.end(),
                            {jitter, right, left, reversed, with_nan, scatter, nodes});
            // Values: random, zeros, negative zeros, zeros of either sign,
            // with a NaN, with an infinity, and huge.
            std::vector<vec> values;
            vec random(n), zeros(n, 0.0), negative_zeros(n, -0.0), signed_zeros(n), huge(n);
            for (int i = 0; i < n; ++i) {
                random[i] = normal(rng);
                signed_zeros[i] = (rng() & 1) ? 0.0 : -0.0;
                huge[i] = 1e300 * normal(rng);
            }
            vec nan_value = random, inf_value = random;
            if (n > 0) {
                nan_value[n / 3] = NaN;
                inf_value[n - 1] = Inf;
            }
            values = {random, zeros, negative_zeros, signed_zeros, nan_value, inf_value, huge};
            for (const vec &xnew : new_axes) {
                for (const vec &y : values) {
                    for (double lambda : lambdas) {
                        ASSERT_TRUE(same_values(smooth(x, xnew, y, lambda),
                                                smooth_as_defined(x, xnew, y, lambda)))
                            << "n " << n << ", lambda " << lambda;
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
}

// Every small size, with in-range, off-axis, backwards and NaN new axes: the
// interpolating routines stay inside their arrays (AddressSanitizer checks
// this in the sanitizer build) and keep their documented first point.
TEST(Splines, EverySmallSizeStaysInsideTheArrays) {
    for (int n = 0; n <= 9; ++n) {
        const vec x = uniform_axis(n, 10.0, 1.5);
        vec y(n);
        for (int i = 0; i < n; ++i) y[i] = std::cos(i * 0.9);
        std::vector<vec> new_axes;
        new_axes.push_back(uniform_axis(n, 10.2, 1.5));
        new_axes.push_back(uniform_axis(n, 0.0, 4.0));    // below and beyond
        new_axes.push_back(uniform_axis(n, 30.0, -2.0));  // backwards, beyond
        vec with_nan = x;
        if (n > 1) with_nan[1] = NaN;
        new_axes.push_back(with_nan);
        for (const vec &xnew : new_axes) {
            const vec l = linear(x, xnew, y);
            if (n > 0) {
                EXPECT_TRUE(same_bits(l[0], y[0])) << n;
            }
            const vec c = cubic(x, xnew, y);
            if (n == 1) {
                EXPECT_TRUE(same_bits(c[0], y[0]));
            }
            const vec s = smooth(x, xnew, y, 0.4);
            if (n <= 2) {
                EXPECT_TRUE(same_values(s, y)) << n;
            }
            for (int i = 0; i < n; ++i) {
                if (std::isnan(xnew[i]) || n < 2) continue;
                EXPECT_TRUE(std::isfinite(l[i])) << "linear, n " << n << ", point " << i;
                EXPECT_TRUE(std::isfinite(c[i])) << "cubic, n " << n << ", point " << i;
            }
        }
    }
}

TEST(Splines, InputAxesAreUnchanged) {
    const vec x = {0.0, 1.0, 2.5, 3.0, 4.5};
    const vec xnew = {0.5, 1.0, 2.0, 4.0, 6.0};
    vec xc = x, xnewc = xnew, y = {1, 2, 0, 3, 1};
    double lambda = 0.5;
    linear_interpolation(xc.data(), xnewc.data(), 5, y.data());
    cubic_spline(xc.data(), xnewc.data(), 5, y.data());
    cubic_spline_smooth(xc.data(), xnewc.data(), 5, y.data(), &lambda);
    EXPECT_EQ(xc, x);
    EXPECT_EQ(xnewc, xnew);
    EXPECT_EQ(lambda, 0.5);
}

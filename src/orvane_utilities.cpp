// The numeric toolkit and the flag-bit operations of the output record.
//
// Every sum starts at 0.0 and adds its terms in ascending index order, and
// every formula keeps the grouping it is documented with: results are
// reproducible bit for bit only in that order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "internal/cr_math.h"
#include "internal/lanes.h"
#include "internal/scratch.h"
#include "internal/spline.h"
#include "internal/toolkit.h"
#include "orvane.h"

namespace {

constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();

// Offset of element (row, column) of a row-major matrix, without overflow
// of the 32-bit operands.
inline std::ptrdiff_t at(std::int32_t row, std::int32_t row_length, std::int32_t column) {
    return static_cast<std::ptrdiff_t>(row) * row_length + column;
}

// Floor division and remainder with the sign of the dividend, for the
// integer formulas that are written with them.
template <typename Int>
inline Int floor_div(Int a, Int b) {
    Int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Savitzky-Golay smoothing coefficients, left-aligned and padded to nine.
struct savgol_row {
    int32_t window;
    double normaliser;
    double coefficients[9];
};

constexpr savgol_row savgol_rows[5] = {
    {5, 35.0, {-3, 12, 17, 12, -3, 0, 0, 0, 0}},
    {7, 21.0, {-2, 3, 6, 7, 6, 3, -2, 0, 0}},
    {9, 231.0, {-21, 14, 39, 54, 59, 54, 39, 14, -21}},
    {7, 231.0, {5, -30, 75, 131, 75, -30, 5, 0, 0}},
    {9, 429.0, {15, -55, 30, 135, 179, 135, 30, -55, 15}},
};

#include "internal/t_table.inc"

// Mean and sample standard deviation (divisor n - 1) of v[0..n-1].
void mean_and_sd(int32_t n, const double *v, double *mu, double *sd) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum = sum + v[i];
    const double m = sum / static_cast<double>(n);
    double squares = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double d = v[i] - m;
        squares = squares + d * d;
    }
    *mu = m;
    *sd = std::sqrt(squares / static_cast<double>(n - 1));
}

}  // namespace

namespace orvane {

int qsort_compare(const void *a, const void *b) noexcept {
    const double x = *static_cast<const double *>(a);
    const double y = *static_cast<const double *>(b);
    if (x > y) return -1;
    if (y > x) return 1;
    return 0;
}

void sort_descending(double *v, std::int32_t n) noexcept {
    if (n <= 1) return;
    // Descending as qsort_compare orders, NaN after every number: a strict
    // weak ordering, and for NaN-free data the order qsort_compare gives.
    std::sort(v, v + n, [](double a, double b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a > b;
    });
}

double median_in_place(double *v, std::int32_t n) noexcept {
    if (n <= 0) return quiet_nan;
    sort_descending(v, n);
    const std::int32_t k = n / 2;
    if (n % 2 == 1) return v[k];
    return (v[k - 1] + v[k]) * 0.5;
}

}  // namespace orvane

// ---------------------------------------------------------------------------
// Vector and statistics primitives
//
// Scalar operands are read through their pointers at each element, as the
// element-wise definitions say: a scalar that lives in the vector being
// written sees the values written before it.
// ---------------------------------------------------------------------------

void print_vector(int32_t n, const double *x) {
    for (int32_t i = 0; i < n; ++i) std::printf("%f\n", x[i]);
}

void mean(int32_t n, const double *x, double *result) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum = sum + x[i];
    *result = sum / static_cast<double>(n);
}

void mean_lims(int32_t first, int32_t last, const double *x, double *result) {
    double sum = 0.0;
    for (int32_t i = first; i <= last; ++i) sum = sum + x[i];
    const std::int64_t count = static_cast<std::int64_t>(last) - first + 1;
    *result = sum / static_cast<double>(count);
}

void stdev(int32_t n, const double *x, const double *mean_value, double *result) {
    if (n == 1) {
        *result = 0.0;
        return;
    }
    const double m = *mean_value;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double d = x[i] - m;
        sum = sum + d * d;
    }
    // n <= 0: an empty sum over -1, so -0.0.
    *result = std::sqrt(sum / static_cast<double>(n - 1));
}

void z_score(int32_t n, const double *x, const double *mean_value, const double *sd,
             double *out) {
    for (int32_t i = 0; i < n; ++i) out[i] = (x[i] - *mean_value) / *sd;
}

int32_t is_larger(const double *a, const double *b) {
    if (std::isnan(*a)) return -1;
    return *a >= *b ? 1 : 0;
}

int32_t is_smaller(const double *a, const double *b) {
    if (std::isnan(*a)) return -1;
    return *a <= *b ? 1 : 0;
}

void get_median(int32_t n, const double *x, double *result) {
    if (n <= 0) {
        *result = quiet_nan;
        return;
    }
    double *copy = ORVANE_SCRATCH(double, n);
    std::memcpy(copy, x, sizeof(double) * static_cast<std::size_t>(n));
    *result = orvane::median_in_place(copy, n);
}

void get_min(int32_t first, int32_t last, const double *x, double *result) {
    double r = x[first];
    for (int32_t i = first; i <= last; ++i) r = orvane::fmin_of(r, x[i]);
    *result = r;
}

void get_max(int32_t first, int32_t last, const double *x, double *result) {
    *result = orvane::max_lanes(orvane::widest_lane_path(), first, last, x);
}

void get_absmax(int32_t first, int32_t last, const double *x, double *result) {
    double r = std::fabs(x[first]);
    for (int32_t i = first; i <= last; ++i) r = orvane::fmax_of(r, std::fabs(x[i]));
    *result = r;
}

void get_max_i(int32_t first, int32_t last, const double *x, double *result, int32_t *index) {
    double r = x[first];
    int32_t at_max = first;
    for (int32_t i = first; i <= last; ++i) {
        if (x[i] > r) {
            r = x[i];
            at_max = i;
        }
    }
    *result = r;
    *index = at_max;
}

// The running minimum and maximum live in the caller's result places and
// are read back at every element, so results placed inside the range, or
// both in one place, see what was written there before.
void get_min_max(int32_t first, int32_t last, const double *x, double *min, double *max) {
    // Results apart from the range and from each other: the running values
    // can stay in registers (the same operations, so the same results).
    const auto address = [](const double *p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::uintptr_t from = address(x + first), to = address(x + last);
    const bool apart = min != max && (address(min) < from || address(min) > to) &&
                       (address(max) < from || address(max) > to);
    if (apart) {
        orvane::min_max_lanes(orvane::widest_lane_path(), first, last, x, min, max);
        return;
    }
    *min = x[first];
    *max = x[first];
    for (int32_t i = first; i <= last; ++i) {
        *min = orvane::fmin_of(*min, x[i]);
        *max = orvane::fmax_of(*max, x[i]);
    }
}

void vec_add_scalar(int32_t n, const double *s, double *x) {
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] + *s;
}

void vec_subtract_scalar(int32_t n, const double *s, double *x) {
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] - *s;
}

void vec_multiply_scalar(int32_t n, const double *s, double *x) {
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] * *s;
}

void vec_divide_scalar(int32_t n, const double *s, double *x) {
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] / *s;
}

void vec_sum(int32_t n, const double *x, double *result) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum = sum + x[i];
    *result = sum;
}

void vec_abssum(int32_t n, const double *x, double *result) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum = sum + std::fabs(x[i]);
    *result = sum;
}

void vec_add(int32_t n, const double *a, const double *b, double *out) {
    for (int32_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

void vec_mult(int32_t n, const double *a, const double *b, double *out) {
    for (int32_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void vec_diff(int32_t n, const double *a, const double *b, double *out) {
    for (int32_t i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

void vec_absdiff(int32_t n, const double *a, const double *b, double *out) {
    for (int32_t i = 0; i < n; ++i) out[i] = std::fabs(a[i] - b[i]);
}

void vec_dot(int32_t n, const double *a, const double *b, double *result) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum = sum + a[i] * b[i];
    *result = sum;
}

void vec_distance(int32_t n, const double *a, const double *b, double *result) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double d = a[i] - b[i];
        sum = sum + d * d;
    }
    *result = std::sqrt(sum);
}

void cosine_similarity(int32_t n, const double *a, const double *b, double *result) {
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        ab = ab + a[i] * b[i];
        aa = aa + a[i] * a[i];
        bb = bb + b[i] * b[i];
    }
    *result = ab / (std::sqrt(aa) * std::sqrt(bb));
}

// ---------------------------------------------------------------------------
// Matrix products and Mahalanobis distance
// ---------------------------------------------------------------------------

// The column sums of the two products below run in SIMD lanes, several
// columns at once, each column summing over k in ascending order from 0.0.
void vecmat_dot(int32_t m, int32_t first, int32_t last, const double *v, const double *M,
                double *out) {
    for (int32_t j = 0; j < m; ++j) out[j] = 0.0;
    if (first > last) return;
    orvane::column_sums(orvane::widest_lane_path(), m, first, last, v, M, out);
}

void vecmat_dot4(int32_t m, int32_t first, int32_t last, const double *v, const double *M,
                 double *out) {
    for (int32_t j = 0; j < m; ++j) out[j] = 0.0;
    if (first >= last) return;
    for (int32_t j = first; j <= last; ++j) {
        double sum = 0.0;
        int32_t k = first;
        // Whole blocks of four while they fit in the window ...
        for (; k <= last - 3; k += 4) {
            sum = sum + (((v[k] * M[at(k, m, j)] + v[k + 1] * M[at(k + 1, m, j)]) +
                          v[k + 2] * M[at(k + 2, m, j)]) +
                         v[k + 3] * M[at(k + 3, m, j)]);
        }
        // ... then the one to three terms left over, one at a time.
        for (; k <= last; ++k) sum = sum + v[k] * M[at(k, m, j)];
        out[j] = sum;
    }
}

void mat_dot(int32_t n, int32_t m, int32_t p, const double *A, const double *B, double *out) {
    if (n <= 0 || p <= 0) return;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < p; ++j) {
            double sum = 0.0;
            // Row i of A starts at i * n: the row stride is n, not m.
            for (int32_t k = 0; k < m; ++k) sum = sum + A[at(i, n, k)] * B[at(k, p, j)];
            out[at(i, p, j)] = sum;
        }
    }
}

double mahalanobis_distance(int32_t m, int32_t first, int32_t last, const double *x,
                            const double *mean_vector, const double *S) {
    if (m <= 0) return 0.0;
    double *d = ORVANE_SCRATCH(double, m);
    double *t = ORVANE_SCRATCH(double, m);
    for (int32_t i = 0; i < m; ++i) {
        d[i] = x[i] - mean_vector[i];
        t[i] = 0.0;
    }
    if (first <= last) orvane::column_sums(orvane::widest_lane_path(), m, first, last, d, S, t);
    // Entries outside the window add d[i] * 0, which is NaN for a NaN d[i].
    double sum = 0.0;
    for (int32_t i = 0; i < m; ++i) sum = sum + d[i] * t[i];
    return std::sqrt(sum);
}

namespace orvane {

void mahalanobis_distances(int count, std::int32_t m, const double *const *x, const double *mean,
                           const double *S, double *result, double *scratch) noexcept {
    if (m <= 0) {
        for (int c = 0; c < count; ++c) result[c] = 0.0;
        return;
    }
    double *d[8];
    double *t[8];
    for (int c = 0; c < count; ++c) {
        d[c] = scratch + static_cast<std::size_t>(2 * c) * static_cast<std::size_t>(m);
        t[c] = d[c] + m;
        for (int32_t i = 0; i < m; ++i) d[c][i] = x[c][i] - mean[i];
    }
    const lane_path path = widest_lane_path();
    column_sums_many(path, count, m, 0, m - 1, d, S, t);
    // The final sums of the batch side by side, each in index order.
    double sums[8];
    for (int c0 = 0; c0 < count; c0 += 8) {
        const int batch = count - c0 < 8 ? count - c0 : 8;
        product_sums_lanes(path, batch, m, d + c0, t + c0, sums);
        for (int c = 0; c < batch; ++c) result[c0 + c] = std::sqrt(sums[c]);
    }
}

}  // namespace orvane

// ---------------------------------------------------------------------------
// Interpolation and splines
//
// The new axis is walked forward once: each search starts where the previous
// point's ended and stops at the last interval, so a new axis that leaves
// the old one or runs backwards never makes a search read beyond the arrays.
// ---------------------------------------------------------------------------

namespace {

// The cubic of one segment of the smoothing spline at local abscissa t.
inline double segment_value(double a, double b, double c, double d, double t) {
    return ((a * t * t * t + b * t * t) + t * c) + d;
}

}  // namespace

void linear_interpolation(const double *x, const double *xnew, int32_t n, double *y) {
    if (n <= 1) return;
    double *y0 = ORVANE_SCRATCH(double, n);
    std::memcpy(y0, y, sizeof(double) * static_cast<std::size_t>(n));
    int32_t j = 0;
    for (int32_t i = 1; i < n; ++i) {
        const double v = xnew[i];
        while (j < n - 2 && v >= x[j + 1]) ++j;
        y[i] = (v - x[j]) * ((y0[j + 1] - y0[j]) / (x[j + 1] - x[j])) + y0[j];
    }
}

void cubic_spline(const double *x, const double *xnew, int32_t n, double *y) {
    if (n <= 1) return;
    // y2: second derivatives at the nodes. The decomposition's u is dead once
    // y2 is solved, so its storage then holds the copy of the input values.
    double *y2 = ORVANE_SCRATCH(double, n);
    double *u = ORVANE_SCRATCH(double, n);
    // First derivative at x[0] equal to the first interval's slope: u[0] is
    // 0, or NaN when that interval is degenerate.
    const double s0 = (y[1] - y[0]) / (x[1] - x[0]);
    y2[0] = -0.5;
    u[0] = 3.0 / (x[1] - x[0]) * (s0 - s0);
    for (int32_t i = 1; i <= n - 2; ++i) {
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        u[i] = ((((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) *
                 6.0) /
                    (x[i + 1] - x[i - 1]) -
                sig * u[i - 1]) /
               p;
    }
    const double qn = 0.5;
    const double un = 0.0;
    y2[n - 1] = (un - qn * u[n - 2]) / (qn * y2[n - 2] + 1.0);
    for (int32_t k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];

    double *y0 = u;
    std::memcpy(y0, y, sizeof(double) * static_cast<std::size_t>(n));
    int32_t klo = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double v = xnew[i];
        if (v < x[0]) {
            y[i] = (v - x[1]) * ((y0[0] - y0[1]) / (x[0] - x[1])) + y0[1];
        } else if (v > x[n - 1]) {
            y[i] = (v - x[n - 2]) * ((y0[n - 2] - y0[n - 1]) / (x[n - 2] - x[n - 1])) + y0[n - 2];
        } else {
            // klo carries over from the previous bisection; khi restarts at
            // the end, so both stay inside 0 .. n - 1 whatever v is.
            int32_t khi = n - 1;
            while (khi - klo > 1) {
                const int32_t k = (klo + khi) / 2;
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
}

// Reinsch's smoothing spline with unit weights. The band matrix, its LDL^T
// factors and the forward substitution are formed in one forward pass that
// keeps the previous two nodes in registers; the back substitution also
// forms each segment's cubic and smoothed value as soon as its q values are
// final. Four arrays of n values hold everything that outlives a pass:
//   r  the 3/h values, then the linear coefficients c
//   v  the factored superdiagonal, then the cubic coefficients a
//   w  the factored second superdiagonal, then the smoothed values d
//   q  the right side, then the solution: the quadratic coefficients b
// h, f, p and u are recomputed from x or kept in registers. Node 0 and the
// node before it enter the recurrences as zeros (at node 1 the products they
// give are +0, and subtracting +0 changes no bit), and r and f at node n - 1
// (never assigned) take part as zeros, so every value has the bits of the
// twelve-array formulation.
void cubic_spline_smooth(const double *x, const double *xnew, int32_t n, double *y,
                         const double *lambda) {
    if (n <= 2) return;
    const int32_t last = n - 2;  // the last interior node and the last segment
    const double lam = *lambda;
    const double mu = ((1.0 - lam) + (1.0 - lam)) / (lam * 3.0);

    double *r = ORVANE_SCRATCH(double, n);
    double *v = ORVANE_SCRATCH(double, n);
    double *w = ORVANE_SCRATCH(double, n);
    double *q = ORVANE_SCRATCH(double, n);

    const double h0 = x[1] - x[0];
    r[0] = 3.0 / h0;
    double slope_before = ((y[1] - y[0]) * 3.0) / h0;
    double h_next = x[2] - x[1];
    double r_next = 3.0 / h_next;
    double f_next = -(r[0] + r_next);
    // Factored u, v, w and forward-substituted q (z) at nodes i - 1 and i - 2.
    double u1 = 0.0, v1 = 0.0, w1 = 0.0, z1 = 0.0;
    double u2 = 0.0, w2 = 0.0, z2 = 0.0;
    for (int32_t i = 1; i <= last; ++i) {
        const double r_before = r[i - 1];
        const double h = h_next;
        const double r_here = r_next;
        const double f_here = f_next;
        r[i] = r_here;
        if (i < last) {
            h_next = x[i + 2] - x[i + 1];
            r_next = 3.0 / h_next;
            f_next = -(r_here + r_next);
        } else {
            r_next = 0.0;
            f_next = 0.0;
        }
        // The slope term of node i is the later term of node i + 1.
        const double slope = ((y[i + 1] - y[i]) * 3.0) / h;
        const double rhs = slope - slope_before;
        slope_before = slope;
        const double p = 2.0 * (x[i + 1] - x[i - 1]);
        double u_i = ((r_before * r_before + f_here * f_here) + r_here * r_here) * mu + p;
        double v_i = (f_here * r_here + r_here * f_next) * mu + h;
        const double uv = u1 * v1;
        u_i = (u_i - u2 * w2 * w2) - uv * v1;
        v_i = (v_i - uv * w1) / u_i;
        // w at the last node is read by nothing: it would couple node n - 2
        // with node n, which does not exist.
        const double w_i = i < last ? (mu * r_here * r_next) / u_i : 0.0;
        const double z_i = (rhs - v1 * z1) - w2 * z2;
        v[i] = v_i;
        w[i] = w_i;
        q[i] = z_i / u_i;
        u2 = u1;
        w2 = w1;
        z2 = z1;
        u1 = u_i;
        v1 = v_i;
        w1 = w_i;
        z1 = z_i;
    }

    // Natural ends: no curvature at the first and the last node.
    q[0] = 0.0;
    q[n - 1] = 0.0;
    q[last] = q[last] - v[last] * q[n - 1];
    v[last] = (q[n - 1] - q[last]) / (3.0 * (x[n - 1] - x[last]));
    for (int32_t i = last - 1; i >= 1; --i) {
        q[i] = (q[i] - v[i] * q[i + 1]) - w[i] * q[i + 2];
        v[i] = (q[i + 1] - q[i]) / (3.0 * (x[i + 1] - x[i]));
        const double f = -(r[i] + r[i + 1]);
        w[i + 1] = y[i + 1] - ((r[i] * q[i] + f * q[i + 1]) + r[i + 1] * q[i + 2]) * mu;
    }
    // Segment 0's slope uses d[1] with r[0] still 3/h[0]; the stored d[1]
    // is formed after r[0] has been set to 0 (its term r[0] q[0] is 0 * 0).
    const double f1 = -(r[0] + r[1]);
    const double d1_for_slope = y[1] - (f1 * q[1] + r[1] * q[2]) * mu;
    const double d0 = y[0] - mu * r[0] * q[1];
    w[0] = d0;
    w[1] = y[1] - ((0.0 + f1 * q[1]) + r[1] * q[2]) * mu;
    v[0] = q[1] / (3.0 * h0);
    double *c = r;
    c[0] = (d1_for_slope - d0) / h0 - h0 * q[1] / 3.0;
    for (int32_t j = 1; j <= last; ++j) c[j] = (q[j] + q[j - 1]) * (x[j] - x[j - 1]) + c[j - 1];

    const double *a = v;
    const double *b = q;
    const double *d = w;
    y[0] = segment_value(a[1], b[1], c[1], d[1], xnew[0] - x[1]);
    y[n - 1] = segment_value(a[last], b[last], c[last], d[last], xnew[n - 1] - x[last]);
    int32_t s = 0;
    for (int32_t k = 1; k < n - 1; ++k) {
        const double t = xnew[k];
        if (x[s] <= t && t < x[s + 1]) {
            y[k] = segment_value(a[s], b[s], c[s], d[s], t - x[s]);
        } else if (t < x[0]) {
            // Below the axis: segment 1 extended, as for the first point.
            y[k] = segment_value(a[1], b[1], c[1], d[1], t - x[1]);
            s = 0;
        } else if (t >= x[n - 1]) {
            y[k] = segment_value(a[last], b[last], c[last], d[last], t - x[last]);
            s = last;
        } else {
            // Further along the axis; a NaN or a point behind s finds
            // nothing and keeps its input value.
            for (int32_t j = s + 1; j <= last; ++j) {
                if (x[j] <= t && t < x[j + 1]) {
                    y[k] = segment_value(a[j], b[j], c[j], d[j], t - x[j]);
                    s = j;
                    break;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The smoothing spline as a plan (axes and lambda) and its application (one
// spectrum): the operations of cubic_spline_smooth above, in its order, with
// the factors kept in arrays of their own so that they outlive one spectrum.
// ---------------------------------------------------------------------------

namespace orvane {

smoothing_plan plan_smoothing(const double *x, const double *xnew, std::int32_t n,
                              const double *lambda, double *store,
                              std::int32_t *segments) noexcept {
    smoothing_plan plan{};
    plan.n = n;
    if (n <= 2) return plan;
    const std::size_t size = scratch_elements(n);
    double *h = store;
    double *r = store + size;
    double *u = store + 2 * size;
    double *v = store + 3 * size;
    double *w = store + 4 * size;
    double *t = store + 5 * size;
    const int32_t last = n - 2;
    const double lam = *lambda;
    const double mu = ((1.0 - lam) + (1.0 - lam)) / (lam * 3.0);

    const double h0 = x[1] - x[0];
    h[0] = h0;
    r[0] = 3.0 / h0;
    u[0] = 0.0;
    v[0] = 0.0;
    w[0] = 0.0;
    double h_next = x[2] - x[1];
    double r_next = 3.0 / h_next;
    double f_next = -(r[0] + r_next);
    double u1 = 0.0, v1 = 0.0, w1 = 0.0;
    double u2 = 0.0, w2 = 0.0;
    for (int32_t i = 1; i <= last; ++i) {
        const double r_before = r[i - 1];
        const double hi = h_next;
        const double r_here = r_next;
        const double f_here = f_next;
        h[i] = hi;
        r[i] = r_here;
        if (i < last) {
            h_next = x[i + 2] - x[i + 1];
            r_next = 3.0 / h_next;
            f_next = -(r_here + r_next);
        } else {
            r_next = 0.0;
            f_next = 0.0;
        }
        const double p = 2.0 * (x[i + 1] - x[i - 1]);
        double u_i = ((r_before * r_before + f_here * f_here) + r_here * r_here) * mu + p;
        double v_i = (f_here * r_here + r_here * f_next) * mu + hi;
        const double uv = u1 * v1;
        u_i = (u_i - u2 * w2 * w2) - uv * v1;
        v_i = (v_i - uv * w1) / u_i;
        const double w_i = i < last ? (mu * r_here * r_next) / u_i : 0.0;
        u[i] = u_i;
        v[i] = v_i;
        w[i] = w_i;
        u2 = u1;
        w2 = w1;
        u1 = u_i;
        v1 = v_i;
        w1 = w_i;
    }
    h[n - 1] = 0.0;
    r[n - 1] = 0.0;
    u[n - 1] = 0.0;
    v[n - 1] = 0.0;
    w[n - 1] = 0.0;

    // Where each new point falls: the walk of cubic_spline_smooth.
    segments[0] = 1;
    t[0] = xnew[0] - x[1];
    segments[n - 1] = last;
    t[n - 1] = xnew[n - 1] - x[last];
    int32_t s = 0;
    for (int32_t k = 1; k < n - 1; ++k) {
        const double tk = xnew[k];
        segments[k] = -1;
        t[k] = 0.0;
        if (x[s] <= tk && tk < x[s + 1]) {
            segments[k] = s;
            t[k] = tk - x[s];
        } else if (tk < x[0]) {
            segments[k] = 1;
            t[k] = tk - x[1];
            s = 0;
        } else if (tk >= x[n - 1]) {
            segments[k] = last;
            t[k] = tk - x[last];
            s = last;
        } else {
            for (int32_t j = s + 1; j <= last; ++j) {
                if (x[j] <= tk && tk < x[j + 1]) {
                    segments[k] = j;
                    t[k] = tk - x[j];
                    s = j;
                    break;
                }
            }
        }
    }

    plan.mu = mu;
    plan.x = x;
    plan.h = h;
    plan.r = r;
    plan.u = u;
    plan.v = v;
    plan.w = w;
    plan.t = t;
    plan.segment = segments;
    return plan;
}

void apply_smoothing(const smoothing_plan &plan, double *y, double *work) noexcept {
    const int32_t n = plan.n;
    if (n <= 2) return;
    const int32_t last = n - 2;
    const std::size_t size = scratch_elements(n);
    const double mu = plan.mu;
    const double *h = plan.h;
    const double *r = plan.r;
    const double *u = plan.u;
    const double *v = plan.v;
    const double *w = plan.w;
    double *q = work;
    double *a = work + size;
    double *c = work + 2 * size;
    double *d = work + 3 * size;

    // Right-hand side and forward substitution.
    double slope_before = ((y[1] - y[0]) * 3.0) / h[0];
    double v1 = 0.0, w1 = 0.0, w2 = 0.0, z1 = 0.0, z2 = 0.0;
    for (int32_t i = 1; i <= last; ++i) {
        const double slope = ((y[i + 1] - y[i]) * 3.0) / h[i];
        const double rhs = slope - slope_before;
        slope_before = slope;
        const double z_i = (rhs - v1 * z1) - w2 * z2;
        q[i] = z_i / u[i];
        w2 = w1;
        w1 = w[i];
        v1 = v[i];
        z2 = z1;
        z1 = z_i;
    }

    // Back substitution with the cubic and smoothed value of each segment.
    q[0] = 0.0;
    q[n - 1] = 0.0;
    q[last] = q[last] - v[last] * q[n - 1];
    a[last] = (q[n - 1] - q[last]) / (3.0 * h[last]);
    for (int32_t i = last - 1; i >= 1; --i) {
        q[i] = (q[i] - v[i] * q[i + 1]) - w[i] * q[i + 2];
        a[i] = (q[i + 1] - q[i]) / (3.0 * h[i]);
        const double f = -(r[i] + r[i + 1]);
        d[i + 1] = y[i + 1] - ((r[i] * q[i] + f * q[i + 1]) + r[i + 1] * q[i + 2]) * mu;
    }
    const double h0 = h[0];
    const double f1 = -(r[0] + r[1]);
    const double d1_for_slope = y[1] - (f1 * q[1] + r[1] * q[2]) * mu;
    const double d0 = y[0] - mu * r[0] * q[1];
    d[0] = d0;
    d[1] = y[1] - ((0.0 + f1 * q[1]) + r[1] * q[2]) * mu;
    a[0] = q[1] / (3.0 * h0);
    c[0] = (d1_for_slope - d0) / h0 - h0 * q[1] / 3.0;
    for (int32_t j = 1; j <= last; ++j) c[j] = (q[j] + q[j - 1]) * h[j - 1] + c[j - 1];

    const double *t = plan.t;
    const std::int32_t *segment = plan.segment;
    for (int32_t k = 0; k < n; ++k) {
        const std::int32_t s = segment[k];
        if (s >= 0) y[k] = segment_value(a[s], q[s], c[s], d[s], t[k]);
    }
}

}  // namespace orvane

// ---------------------------------------------------------------------------
// Derivatives, Savitzky-Golay filter and moving mean
// ---------------------------------------------------------------------------

void first_derivative(int32_t n, const double *step, double *y) {
    if (n <= 0) return;
    if (n < 3) {
        // Not computable from one or two values.
        for (int32_t i = 0; i < n; ++i) y[i] = quiet_nan;
        return;
    }
    double *t = ORVANE_SCRATCH(double, n);
    for (int32_t i = 2; i <= n - 3; ++i) {
        t[i] = ((8.0 * y[i + 1] - y[i + 2]) - 8.0 * y[i - 1]) + y[i - 2];
    }
    // One-sided differences at the ends, scaled by 12 so that the common
    // divisor applies; with n = 3 the third overwrites the second.
    t[0] = (y[1] - y[0]) * 12.0;
    t[1] = (y[2] - y[1]) * 12.0;
    t[n - 2] = (y[n - 2] - y[n - 3]) * 12.0;
    t[n - 1] = (y[n - 1] - y[n - 2]) * 12.0;
    const double divisor = 12.0 * *step;
    for (int32_t i = 0; i < n; ++i) y[i] = t[i] / divisor;
}

void second_derivative(int32_t n, const double *step, double *y) {
    if (n <= 0) return;
    if (n < 3) {
        for (int32_t i = 0; i < n; ++i) y[i] = quiet_nan;
        return;
    }
    double *t = ORVANE_SCRATCH(double, n);
    for (int32_t i = 2; i <= n - 3; ++i) {
        t[i] = (((16.0 * y[i + 1] - y[i + 2]) - 30.0 * y[i]) + 16.0 * y[i - 1]) - y[i - 2];
    }
    t[0] = ((y[2] - (y[1] + y[1])) + y[0]) * 12.0;
    t[1] = t[0];
    t[n - 2] = ((y[n - 3] - (y[n - 2] + y[n - 2])) + y[n - 1]) * 12.0;
    t[n - 1] = t[n - 2];
    const double divisor = (12.0 * *step) * *step;
    for (int32_t i = 0; i < n; ++i) y[i] = t[i] / divisor;
}

void savitzkygolay(int32_t n, int32_t order, int32_t window, const double *y, double *out) {
    if (n <= 0) return;
    // In 64 bits: any pair of 32-bit arguments selects a row without overflow.
    const std::int64_t sum = static_cast<std::int64_t>(order) + window;
    const std::int64_t row = floor_div<std::int64_t>(sum - 7, 2) + ((sum + 1) % 2);
    if (row < 0 || row > 4 || savgol_rows[row].window != window) {
        // No coefficients for this pair: nothing to smooth with.
        std::memcpy(out, y, sizeof(double) * static_cast<std::size_t>(n));
        return;
    }
    const int32_t half = (window - 1) / 2;
    for (int32_t i = 0; i < half && i < n; ++i) out[i] = y[i];
    for (int32_t i = std::max(n - half, 0); i < n; ++i) out[i] = y[i];
    if (n - half <= half) return;
    const savgol_row &r = savgol_rows[row];
    for (int32_t i = 0; i <= n - 2 * half - 1; ++i) {
        double s = 0.0;
        for (int32_t j = 0; j < window; ++j) s = s + y[i + j] * r.coefficients[j];
        out[i + half] = s / r.normaliser;
    }
}

void moving_mean(int32_t n, int32_t window, const double *x, double *out) {
    if (n <= 0) return;
    if (n <= window) {
        double sum = 0.0;
        for (int32_t i = 0; i < n; ++i) sum = sum + x[i];
        const double m = sum / static_cast<double>(n);
        for (int32_t i = 0; i < n; ++i) out[i] = m;
        return;
    }
    double head = 0.0;
    for (int32_t i = 0; i < window; ++i) head = head + x[i];
    head = head / static_cast<double>(window);
    double tail = 0.0;
    // n - window in 64 bits: a window far below zero gives an empty sum.
    for (std::int64_t i = static_cast<std::int64_t>(n) - window; i < n; ++i) tail = tail + x[i];
    tail = tail / static_cast<double>(window);
    const int32_t h = floor_div(window + 1, 2);
    // The centred mean spans 2h + 1 values; the flat ends use `window` values.
    const int32_t head_end = std::min(h, n - 1);
    for (int32_t i = 0; i <= head_end; ++i) out[i] = head;
    for (int32_t i = std::max(head_end + 1, 0); i < n; ++i) {
        if (i >= n - h) {
            out[i] = tail;
        } else {
            double sum = 0.0;
            for (int32_t k = i - h; k <= i + h; ++k) sum = sum + x[k];
            out[i] = sum / static_cast<double>(2 * h + 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Polynomial fits
// ---------------------------------------------------------------------------

void polyfit1(int32_t n, const double *x, const double *y, double *intercept, double *slope) {
    double sx = 0.0;
    double sy = 0.0;
    for (int32_t i = 0; i < n; ++i) sx = sx + x[i];
    for (int32_t i = 0; i < n; ++i) sy = sy + y[i];
    const double mx = sx / static_cast<double>(n);
    const double my = sy / static_cast<double>(n);
    double sxy = 0.0;
    double sxx = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sxy = sxy + (y[i] - my) * (x[i] - mx);
        sxx = sxx + (x[i] - mx) * (x[i] - mx);
    }
    const double b = sxy / sxx;
    *intercept = my - b * mx;
    *slope = b;
}

void polynomial_coefficients_1(const double *x, const double *y, double *a, double *b) {
    *a = (y[0] - y[1]) / (x[0] - x[1]);
    *b = (y[1] * x[0] - y[0] * x[1]) / (x[0] - x[1]);
}

void polynomial_coefficients_2(const double *x, const double *y, double *a, double *b,
                               double *c) {
    const double x0 = x[0], x1 = x[1], x2 = x[2];
    const double y0 = y[0], y1 = y[1], y2 = y[2];
    const double D = (x0 - x1) * (x0 - x2) * (x1 - x2);
    *a = ((y2 - y1) * x0 + (y0 - y2) * x1 + (y1 - y0) * x2) / D;
    *b = ((x0 * x0) * (y1 - y2) + (x1 * x1) * (y2 - y0) + (x2 * x2) * (y0 - y1)) / D;
    *c = (((x0 * x0) * y2 - (x2 * x2) * y0) * x1 + (y0 * x2 - y2 * x0) * (x1 * x1) +
          (x2 - x0) * (x0 * x2 * y1)) /
         D;
}

void polynomial_coefficients_3(const double *x, const double *y, double *a, double *b,
                               double *c, double *d) {
    // Lagrange form: q_k = y_k / prod_{j != k} (x_k - x_j); the sums over
    // the three other points run in ascending index from 0.0.
    double q[4];
    double sum_others[4];
    double pair_products[4];
    double product_others[4];
    for (int k = 0; k < 4; ++k) {
        int others[3];
        int count = 0;
        for (int j = 0; j < 4; ++j) {
            if (j != k) others[count++] = j;
        }
        const double xa = x[others[0]], xb = x[others[1]], xc = x[others[2]];
        const double Dk = ((x[k] - xa) * (x[k] - xb)) * (x[k] - xc);
        q[k] = y[k] / Dk;
        sum_others[k] = ((0.0 + xa) + xb) + xc;
        pair_products[k] = ((0.0 + xa * xb) + xa * xc) + xb * xc;
        product_others[k] = (xa * xb) * xc;
    }
    *a = ((q[0] + q[1]) + q[2]) + q[3];
    double sb = 0.0, sc = 0.0, sd = 0.0;
    for (int k = 0; k < 4; ++k) {
        sb = sb + q[k] * sum_others[k];
        sc = sc + q[k] * pair_products[k];
        sd = sd + q[k] * product_others[k];
    }
    *b = -sb;
    *c = sc;
    *d = -sd;
}

// ---------------------------------------------------------------------------
// Singular values
//
// Golub-Reinsch without the singular vectors: Householder reduction of a
// copy of the matrix to upper bidiagonal form (diagonal in w, superdiagonal
// in e), then implicit-shift QR sweeps on the bidiagonal. Hypotenuses are
// formed directly as sqrt(a*a + b*b).
// ---------------------------------------------------------------------------

namespace {

constexpr double machine_epsilon = 2.220446049250313e-16;  // 2^-52
constexpr int32_t sweep_limit = 30;

// The sign rule of the reflections: -sqrt(s) when f >= 0, else +sqrt(s).
inline double reflection_norm(double f, double s) {
    return f >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
}

// Reduces the m x n row-major matrix a (m >= 1) in place to bidiagonal form:
// w[i] the diagonal, e[i] the superdiagonal (e[0] = 0). A step that does not
// run, or whose scale is not > 0, contributes g = 0.
void bidiagonalise(int32_t m, int32_t n, double *a, double *w, double *e) {
    double g = 0.0;
    double scale = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t l = i + 1;
        e[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        if (i < m) {
            for (int32_t k = i; k < m; ++k) scale = scale + std::fabs(a[at(k, n, i)]);
            if (scale > 0.0) {
                double s = 0.0;
                for (int32_t k = i; k < m; ++k) {
                    double &aki = a[at(k, n, i)];
                    aki = aki / scale;
                    s = s + aki * aki;
                }
                const double f = a[at(i, n, i)];
                g = reflection_norm(f, s);
                const double h = f * g - s;
                a[at(i, n, i)] = f - g;
                // The column sums t[j] = sum over k of a(k, i) a(k, j), each
                // in ascending k, are gathered row by row in e[l .. n - 1]:
                // those entries are free until the row step below refills them.
                double *t = e;
                for (int32_t j = l; j < n; ++j) t[j] = 0.0;
                for (int32_t k = i; k < m; ++k) {
                    const double aki = a[at(k, n, i)];
                    const double *row = a + at(k, n, 0);
                    for (int32_t j = l; j < n; ++j) t[j] = t[j] + aki * row[j];
                }
                for (int32_t j = l; j < n; ++j) t[j] = t[j] / h;
                for (int32_t k = i; k < m; ++k) {
                    const double aki = a[at(k, n, i)];
                    double *row = a + at(k, n, 0);
                    for (int32_t j = l; j < n; ++j) row[j] = row[j] + t[j] * aki;
                }
                for (int32_t k = i; k < m; ++k) a[at(k, n, i)] = a[at(k, n, i)] * scale;
            }
        }
        w[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        if (i < m && i != n - 1) {
            double *ai = a + at(i, n, 0);
            for (int32_t k = l; k < n; ++k) scale = scale + std::fabs(ai[k]);
            if (scale > 0.0) {
                double s = 0.0;
                for (int32_t k = l; k < n; ++k) {
                    ai[k] = ai[k] / scale;
                    s = s + ai[k] * ai[k];
                }
                const double f = ai[l];
                g = reflection_norm(f, s);
                const double h = f * g - s;
                ai[l] = f - g;
                for (int32_t k = l; k < n; ++k) e[k] = ai[k] / h;
                // Row i is not changed by the updates of the rows below it,
                // so the sums of four rows run side by side (each still in
                // ascending k).
                int32_t j = l;
                for (; j + 3 < m; j += 4) {
                    double *a0 = a + at(j, n, 0);
                    double *a1 = a + at(j + 1, n, 0);
                    double *a2 = a + at(j + 2, n, 0);
                    double *a3 = a + at(j + 3, n, 0);
                    double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
                    for (int32_t k = l; k < n; ++k) {
                        t0 = t0 + a0[k] * ai[k];
                        t1 = t1 + a1[k] * ai[k];
                        t2 = t2 + a2[k] * ai[k];
                        t3 = t3 + a3[k] * ai[k];
                    }
                    for (int32_t k = l; k < n; ++k) {
                        a0[k] = a0[k] + t0 * e[k];
                        a1[k] = a1[k] + t1 * e[k];
                        a2[k] = a2[k] + t2 * e[k];
                        a3[k] = a3[k] + t3 * e[k];
                    }
                }
                for (; j < m; ++j) {
                    double *aj = a + at(j, n, 0);
                    double t = 0.0;
                    for (int32_t k = l; k < n; ++k) t = t + aj[k] * ai[k];
                    for (int32_t k = l; k < n; ++k) aj[k] = aj[k] + t * e[k];
                }
                for (int32_t k = l; k < n; ++k) ai[k] = ai[k] * scale;
            }
        }
    }
}

// QR sweeps on the bidiagonal (w, e) until every superdiagonal entry is
// negligible against tol; the singular values are then |w[k]|. Returns false
// when a value has not converged after sweep_limit sweeps (w then holds
// partly converged values).
bool diagonalise(int32_t n, double *w, double *e, double tol) {
    for (int32_t k = n - 1; k >= 0; --k) {
        for (int32_t sweeps = 0;; ++sweeps) {
            // Split point. e[0] is 0, and the search ends at l = 0 even when
            // a NaN makes every test false, so w[-1] is never read.
            int32_t l = k;
            bool cancel = false;
            for (; l > 0; --l) {
                if (std::fabs(e[l]) <= tol) break;
                if (std::fabs(w[l - 1]) <= tol) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                double c = 0.0;
                double s = 1.0;
                for (int32_t i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) <= tol) break;
                    const double g = w[i];
                    const double h = std::sqrt(f * f + g * g);
                    w[i] = h;
                    c = g / h;
                    s = -f / h;
                }
            }
            const double z = w[k];
            if (l == k) {
                if (z < 0.0) w[k] = -z;
                break;
            }
            if (sweeps == sweep_limit) return false;

            // Shift from the trailing 2 x 2 block.
            double x = w[l];
            double y = w[k - 1];
            double g = e[k - 1];
            double h = e[k];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = std::sqrt(f * f + 1.0);
            f = ((x - z) * (x + z) + h * (y / (f + (f >= 0.0 ? g : -g)) - h)) / x;
            // Chase the bulge down the bidiagonal.
            double c = 1.0;
            double s = 1.0;
            for (int32_t j = l; j <= k - 1; ++j) {
                const int32_t i = j + 1;
                g = e[i];
                y = w[i];
                h = s * g;
                g = c * g;
                double r = std::sqrt(f * f + h * h);
                e[j] = r;
                c = f / r;
                s = h / r;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y = y * c;
                r = std::sqrt(f * f + h * h);
                w[j] = r;
                if (r != 0.0) {
                    c = f / r;
                    s = h / r;
                }
                f = c * g + s * y;
                x = c * y - s * g;
            }
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
    }
    return true;
}

}  // namespace

void singular_values(int32_t m, int32_t n, const double *a, double *w, int32_t *flag) {
    if (n < 3) {
        // The reduction needs three columns. Report it and hand back NaN;
        // the host's process goes on.
        std::fputs("\nERROR: Householder dimension too small\n", stdout);
        *flag = 1;
        for (int32_t i = 0; i < n; ++i) w[i] = quiet_nan;
        return;
    }
    *flag = 0;
    for (int32_t i = 0; i < n; ++i) w[i] = 0.0;
    if (m <= 0) return;  // no rows: every value is 0

    // Working storage: the copy of the matrix (m n values) and e (n values).
    const std::ptrdiff_t size = at(m, n, 0);
    double *copy = ORVANE_SCRATCH(double, size);
    std::memcpy(copy, a, sizeof(double) * static_cast<std::size_t>(size));
    double *e = ORVANE_SCRATCH(double, n);
    bidiagonalise(m, n, copy, w, e);

    double anorm = 0.0;
    for (int32_t i = 0; i < n; ++i)
        anorm = orvane::fmax_of(anorm, std::fabs(w[i]) + std::fabs(e[i]));
    if (!diagonalise(n, w, e, anorm * machine_epsilon)) *flag = 1;
    orvane::sort_descending(w, n);
}

// ---------------------------------------------------------------------------
// Outlier tests
// ---------------------------------------------------------------------------

void find_outliers_z_score(int32_t n, const double *x, uint32_t *flags) {
    if (n <= 3) return;
    double mu, s;
    mean_and_sd(n, x, &mu, &s);
    for (int32_t i = 0; i < n; ++i) {
        const double z = (x[i] - mu) / s;
        if (std::fabs(z) > 3.0 && std::fabs(x[i] - mu) > 0.2) flags[i] = 1;
    }
}

void find_outliers_median(int32_t n, const double *x, uint32_t *flags) {
    if (n <= 3) return;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum = sum + x[i];
    const double mu = sum / static_cast<double>(n);
    double *w = ORVANE_SCRATCH(double, n);
    std::memcpy(w, x, sizeof(double) * static_cast<std::size_t>(n));
    const double M = orvane::median_in_place(w, n);
    for (int32_t i = 0; i < n; ++i) w[i] = std::fabs(x[i] - M);
    const double D = orvane::median_in_place(w, n);
    for (int32_t i = 0; i < n; ++i) {
        if (std::fabs(x[i] - M) > 4.4478 * D && std::fabs(x[i] - mu) > 0.2) flags[i] = 1;
    }
}

double t_ppf(int32_t m) {
    if (m <= 0) return quiet_nan;
    if (m <= 200) return t_table[m - 1];
    return 0.214946 * orvane::crmath::log(static_cast<double>(m)) + 2.589865;
}

void find_outliers_gesd(int32_t n, const double *x, uint32_t *flags) {
    if (n <= 3) return;
    // The working series and where each of its values came from in x.
    double *w = ORVANE_SCRATCH(double, n);
    int32_t *origin = ORVANE_SCRATCH(int32_t, n);
    for (int32_t i = 0; i < n; ++i) {
        w[i] = x[i];
        origin[i] = i;
    }
    int32_t m = n;
    for (;;) {
        double mu, s;
        mean_and_sd(m, w, &mu, &s);
        int32_t j = 0;
        double largest = std::fabs(w[0] - mu);
        for (int32_t i = 1; i < m; ++i) {
            const double deviation = std::fabs(w[i] - mu);
            if (deviation > largest) {
                largest = deviation;
                j = i;
            }
        }
        const double R = largest / s;
        const double t = t_ppf(m);
        const double md = static_cast<double>(m);
        const double lambda = ((md - 1.0) * t) / std::sqrt(((md - 2.0) + t * t) * md);
        // Only a candidate that reaches the critical value is an outlier: two
        // values left (no t value), equal values (R = 0 / 0) and NaN stop here.
        if (!(R >= lambda)) return;
        flags[origin[j]] = 1;
        for (int32_t i = j; i < m - 1; ++i) {
            w[i] = w[i + 1];
            origin[i] = origin[i + 1];
        }
        --m;
        if (m == 1) return;
    }
}

// ---------------------------------------------------------------------------
// Byte scrambling
// ---------------------------------------------------------------------------

void xor_cipher_d(double *data, uint64_t start, uint64_t count, const char *key) {
    const std::size_t key_length = std::strlen(key);
    if (key_length == 0) return;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(data) + 8 * start;
    const uint64_t length = 8 * count;
    for (uint64_t k = 0; k < length; ++k) {
        bytes[k] = static_cast<unsigned char>(bytes[k] ^
                                              static_cast<unsigned char>(key[k % key_length]));
    }
}

// ---------------------------------------------------------------------------
// Flag bits of the output record: bit k is the mask 0x80 >> (k % 8) of byte
// k / 8. Bits outside 0..47 are not used.
// ---------------------------------------------------------------------------

void flipbit_in_array(int32_t bit, unsigned char *flags) {
    if (bit < 0 || bit > 47) return;
    flags[bit / 8] = static_cast<unsigned char>(flags[bit / 8] | (0x80u >> (bit % 8)));
}

int nth_bit_in_array(int32_t bit, const unsigned char *flags) {
    if (bit < 0 || bit > 47) return 0;
    return (flags[bit / 8] >> (7 - bit % 8)) & 1;
}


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

#include "internal/scratch.h"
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
inline std::int32_t floor_div(std::int32_t a, std::int32_t b) {
    std::int32_t q = a / b;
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
    for (int32_t i = first; i <= last; ++i) r = std::fmin(r, x[i]);
    *result = r;
}

void get_max(int32_t first, int32_t last, const double *x, double *result) {
    double r = x[first];
    for (int32_t i = first; i <= last; ++i) r = std::fmax(r, x[i]);
    *result = r;
}

void get_absmax(int32_t first, int32_t last, const double *x, double *result) {
    double r = std::fabs(x[first]);
    for (int32_t i = first; i <= last; ++i) r = std::fmax(r, std::fabs(x[i]));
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

void get_min_max(int32_t first, int32_t last, const double *x, double *min, double *max) {
    double lo = x[first];
    double hi = x[first];
    for (int32_t i = first; i <= last; ++i) {
        lo = std::fmin(lo, x[i]);
        hi = std::fmax(hi, x[i]);
    }
    *min = lo;
    *max = hi;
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

void vecmat_dot(int32_t m, int32_t first, int32_t last, const double *v, const double *M,
                double *out) {
    for (int32_t j = 0; j < m; ++j) out[j] = 0.0;
    if (first > last) return;
    for (int32_t j = first; j <= last; ++j) {
        double sum = 0.0;
        for (int32_t k = first; k <= last; ++k) sum = sum + v[k] * M[at(k, m, j)];
        out[j] = sum;
    }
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
    for (int32_t j = first; j <= last; ++j) {
        double sum = 0.0;
        for (int32_t k = first; k <= last; ++k) sum = sum + d[k] * S[at(k, m, j)];
        t[j] = sum;
    }
    // Entries outside the window add d[i] * 0, which is NaN for a NaN d[i].
    double sum = 0.0;
    for (int32_t i = 0; i < m; ++i) sum = sum + d[i] * t[i];
    return std::sqrt(sum);
}

// ---------------------------------------------------------------------------
// Interpolation and splines
// ---------------------------------------------------------------------------

// (linear_interpolation, cubic_spline, cubic_spline_smooth)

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
    const int32_t half = (window - 1) / 2;
    const int32_t sum = order + window;
    const int32_t row = floor_div(sum - 7, 2) + ((sum + 1) % 2);
    if (row < 0 || row > 4 || savgol_rows[row].window != window) {
        // No coefficients for this pair: nothing to smooth with.
        std::memcpy(out, y, sizeof(double) * static_cast<std::size_t>(n));
        return;
    }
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
    for (int32_t i = n - window; i < n; ++i) tail = tail + x[i];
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
// ---------------------------------------------------------------------------

// (singular_values)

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
    return 0.214946 * std::log(static_cast<double>(m)) + 2.589865;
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


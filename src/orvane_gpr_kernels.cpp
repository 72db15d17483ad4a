// The covariance kernels of the GPR calibrations.
//
// The exported functions defined here are declared in orvane.h, inside
// extern "C"; their definitions take that linkage from the declarations.
//
// Every kernel is split into the distance of a and b (r^2, or s with one
// length scale per feature) and the covariance formula applied to it. The
// exported kernels and the kernel sum of a prediction share the formulas and
// compute the distances by the same operations in the same order, so a
// prediction sees exactly the bits the exported kernel would return.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/cr_math.h"
#include "internal/gpr.h"
#include "internal/lanes.h"
#include "internal/scratch.h"
#include "internal/text.h"
#include "orvane.h"

namespace {

constexpr double sqrt3 = 1.7320508075688772;
constexpr double sqrt5 = 2.23606797749979;
constexpr double five_thirds = 1.6666666666666667;

// r^2 = sum of (a_j - b_j)^2: the difference goes into scratch (d values).
inline double squared_distance(std::uint32_t d, const double *a, const double *b,
                               double *scratch) noexcept {
    const auto n = static_cast<std::int32_t>(d);
    vec_diff(n, a, b, scratch);
    double r2;
    vec_dot(n, scratch, scratch, &r2);
    return r2;
}

// s = sum of ((a_j - b_j) / l_j)^2 with the length scales l_1..l_d at
// theta[0..d-1].
inline double scaled_squared_distance(std::uint32_t d, const double *theta, const double *a,
                                      const double *b, double *scratch) noexcept {
    const auto n = static_cast<std::int32_t>(d);
    vec_diff(n, a, b, scratch);
    for (std::uint32_t j = 0; j < d; ++j) scratch[j] = scratch[j] / theta[j];
    double s;
    vec_dot(n, scratch, scratch, &s);
    return s;
}

// The covariance formulas. `ard` says which distance a kernel takes; each
// formula is read left to right, squares are products. The kernels with an
// exponential have the form factor * exp(exponent): `parts` gives both, and
// the covariance is their product, so that a block of rows can take the
// exponentials two at a time with the same bits.
inline double root(double v) noexcept { return std::sqrt(v); }
// v in every lane of V (V = double: v).
template <class V>
inline V every(double v) noexcept {
    if constexpr (sizeof(V) == sizeof(double)) {
        return v;
    } else {
        return V{v, v};
    }
}
#if defined(__GNUC__)
// The square root lane by lane (correctly rounded, as the scalar one).
inline orvane::crmath::lanes2 root(orvane::crmath::lanes2 v) noexcept {
#if defined(__SSE2__)
    return reinterpret_cast<orvane::crmath::lanes2>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
#else
    return orvane::crmath::lanes2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}
#endif

template <class Parts>
struct exp_kernel {
    static constexpr bool ard = Parts::ard;
    static constexpr bool has_exp = true;
    static constexpr bool has_pow = false;
    // The covariance formula also runs in the lanes of internal/lanes.h.
    static constexpr orvane::lane_covariance lanes = Parts::lanes;
    static double covariance(const double *theta, std::uint32_t d, double distance) noexcept {
        double factor, exponent;
        Parts::parts(theta, d, distance, factor, exponent);
        return factor * orvane::crmath::exp(exponent);
    }
    template <class V>
    static void parts_of(const double *theta, std::uint32_t d, V distance, V &factor,
                         V &exponent) noexcept {
        Parts::parts(theta, d, distance, factor, exponent);
    }
};

struct squared_exp_parts {
    static constexpr bool ard = false;
    static constexpr orvane::lane_covariance lanes = orvane::lane_covariance::squared_exp;
    template <class V>
    static void parts(const double *theta, std::uint32_t, V r2, V &factor, V &exponent) noexcept {
        const double l = theta[0];
        const double sigma = theta[1];
        factor = every<V>(sigma * sigma);
        exponent = (-0.5 * r2) / (l * l);
    }
};

struct exp_parts {
    static constexpr bool ard = false;
    static constexpr orvane::lane_covariance lanes = orvane::lane_covariance::exp;
    template <class V>
    static void parts(const double *theta, std::uint32_t, V r2, V &factor, V &exponent) noexcept {
        const double l = theta[0];
        const double sigma = theta[1];
        const V r = root(r2);
        factor = every<V>(sigma * sigma);
        exponent = -r / l;
    }
};

struct matern32_parts {
    static constexpr bool ard = false;
    static constexpr orvane::lane_covariance lanes = orvane::lane_covariance::matern32;
    template <class V>
    static void parts(const double *theta, std::uint32_t, V r2, V &factor, V &exponent) noexcept {
        const double l = theta[0];
        const double sigma = theta[1];
        const V t = (sqrt3 * root(r2)) / l;
        factor = (sigma * sigma) * (1.0 + t);
        exponent = -t;
    }
};

struct matern52_parts {
    static constexpr bool ard = false;
    static constexpr orvane::lane_covariance lanes = orvane::lane_covariance::matern52;
    template <class V>
    static void parts(const double *theta, std::uint32_t, V r2, V &factor, V &exponent) noexcept {
        const double l = theta[0];
        const double sigma = theta[1];
        const V t = (sqrt5 * root(r2)) / l;
        factor = (sigma * sigma) * ((1.0 + t) + (five_thirds * r2) / (l * l));
        exponent = -t;
    }
};

// factor * base^power for the rational quadratic kernels.
template <class Parts>
struct pow_kernel {
    static constexpr bool ard = Parts::ard;
    static constexpr bool has_exp = false;
    static constexpr bool has_pow = true;
    static double covariance(const double *theta, std::uint32_t d, double distance) noexcept {
        double factor, base, power;
        Parts::parts(theta, d, distance, factor, base, power);
        return factor * orvane::crmath::pow(base, power);
    }
    template <class V>
    static void parts_of(const double *theta, std::uint32_t d, V distance, V &factor, V &base,
                         double &power) noexcept {
        Parts::parts(theta, d, distance, factor, base, power);
    }
};

struct rational_quadratic_parts {
    static constexpr bool ard = false;
    template <class V>
    static void parts(const double *theta, std::uint32_t, V r2, V &factor, V &base,
                      double &power) noexcept {
        const double l = theta[0];
        const double alpha = theta[1];
        const double sigma = theta[2];
        factor = every<V>(sigma * sigma);
        base = 1.0 + r2 / ((2.0 * alpha) * (l * l));
        power = -alpha;
    }
};

struct ard_squared_exp_parts {
    static constexpr bool ard = true;
    static constexpr orvane::lane_covariance lanes = orvane::lane_covariance::ard_squared_exp;
    template <class V>
    static void parts(const double *theta, std::uint32_t d, V s, V &factor, V &exponent) noexcept {
        const double sigma = theta[d];
        factor = every<V>(sigma * sigma);
        exponent = -0.5 * s;
    }
};

struct ard_exp_parts {
    static constexpr bool ard = true;
    static constexpr orvane::lane_covariance lanes = orvane::lane_covariance::ard_exp;
    template <class V>
    static void parts(const double *theta, std::uint32_t d, V s, V &factor, V &exponent) noexcept {
        const double sigma = theta[d];
        factor = every<V>(sigma * sigma);
        exponent = -root(s);
    }
};

struct ard_matern32_parts {
    static constexpr bool ard = true;
    static constexpr orvane::lane_covariance lanes = orvane::lane_covariance::ard_matern32;
    template <class V>
    static void parts(const double *theta, std::uint32_t d, V s, V &factor, V &exponent) noexcept {
        const double sigma = theta[d];
        const V t = root(3.0 * s);
        factor = (sigma * sigma) * (1.0 + t);
        exponent = -t;
    }
};

struct ard_matern52_parts {
    static constexpr bool ard = true;
    static constexpr orvane::lane_covariance lanes = orvane::lane_covariance::ard_matern52;
    template <class V>
    static void parts(const double *theta, std::uint32_t d, V s, V &factor, V &exponent) noexcept {
        const double sigma = theta[d];
        const V t = root(5.0 * s);
        factor = (sigma * sigma) * ((1.0 + t) + (t * t) / 3.0);
        exponent = -t;
    }
};

struct ard_rational_quadratic_parts {
    static constexpr bool ard = true;
    template <class V>
    static void parts(const double *theta, std::uint32_t d, V s, V &factor, V &base,
                      double &power) noexcept {
        const double alpha = theta[d];
        const double sigma = theta[d + 1];
        factor = every<V>(sigma * sigma);
        base = 1.0 + s / (2.0 * alpha);
        power = -alpha;
    }
};

using squared_exp_form = exp_kernel<squared_exp_parts>;
using exp_form = exp_kernel<exp_parts>;
using matern32_form = exp_kernel<matern32_parts>;
using matern52_form = exp_kernel<matern52_parts>;
using ard_squared_exp_form = exp_kernel<ard_squared_exp_parts>;
using ard_exp_form = exp_kernel<ard_exp_parts>;
using ard_matern32_form = exp_kernel<ard_matern32_parts>;
using ard_matern52_form = exp_kernel<ard_matern52_parts>;
using rational_quadratic_form = pow_kernel<rational_quadratic_parts>;
using ard_rational_quadratic_form = pow_kernel<ard_rational_quadratic_parts>;

template <class Form>
inline double kernel_value(std::uint32_t d, const double *theta, const double *a, const double *b,
                           double *scratch) noexcept {
    const double distance = Form::ard ? scaled_squared_distance(d, theta, a, b, scratch)
                                      : squared_distance(d, a, b, scratch);
    return Form::covariance(theta, d, distance);
}

#if defined(__GNUC__)
// Two doubles side by side; every operation acts on each lane as the scalar
// operation would (IEEE, no contraction), so a lane holds the same bits.
typedef double lanes __attribute__((vector_size(16)));

// The distances of eight consecutive rows, two rows per vector: lane by lane
// each row sums its own features in index order from 0, exactly as the
// exported kernel does. A prediction is limited by the chain of additions of
// one row; eight independent chains (and two divisions per instruction for
// the ARD kernels) remove that limit.
template <bool ard>
inline void eight_distances(std::uint32_t d, const double *theta, const double *r0,
                            const double *f, double *out) noexcept {
    const double *r1 = r0 + d, *r2 = r1 + d, *r3 = r2 + d, *r4 = r3 + d, *r5 = r4 + d,
                 *r6 = r5 + d, *r7 = r6 + d;
    lanes s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
    for (std::uint32_t j = 0; j < d; ++j) {
        const lanes fj = {f[j], f[j]};
        lanes q0 = lanes{r0[j], r1[j]} - fj;
        lanes q1 = lanes{r2[j], r3[j]} - fj;
        lanes q2 = lanes{r4[j], r5[j]} - fj;
        lanes q3 = lanes{r6[j], r7[j]} - fj;
        if constexpr (ard) {
            const lanes lj = {theta[j], theta[j]};
            q0 = q0 / lj;
            q1 = q1 / lj;
            q2 = q2 / lj;
            q3 = q3 / lj;
        }
        s0 = s0 + q0 * q0;
        s1 = s1 + q1 * q1;
        s2 = s2 + q2 * q2;
        s3 = s3 + q3 * q3;
    }
    out[0] = s0[0];
    out[1] = s0[1];
    out[2] = s1[0];
    out[3] = s1[1];
    out[4] = s2[0];
    out[5] = s2[1];
    out[6] = s3[0];
    out[7] = s3[1];
}
constexpr std::uint32_t block_rows = 8;
#endif

// The rows from i on that no lane block takes, added to sum: eight rows at
// a time with two in each vector, then one by one.
template <class Form>
double tail_sum(std::uint32_t d, const double *theta, const double *X, std::uint32_t N,
                std::uint32_t i, const double *f, const double *alpha, double *scratch,
                double sum) noexcept {
#if defined(__GNUC__)
    for (; N - i >= block_rows; i += block_rows) {
        double distance[block_rows];
        eight_distances<Form::ard>(d, theta, X + static_cast<std::size_t>(i) * d, f, distance);
        if constexpr (Form::has_exp) {
            // factor * exp(exponent), two rows at a time in the lanes of a vector
            double value[block_rows];
            for (std::uint32_t k = 0; k < block_rows; k += 2) {
                using orvane::crmath::lanes2;
                lanes2 factor, exponent;
                Form::parts_of(theta, d, lanes2{distance[k], distance[k + 1]}, factor, exponent);
                const lanes2 v = factor * orvane::crmath::exp(exponent);
                value[k] = v[0];
                value[k + 1] = v[1];
            }
            for (std::uint32_t k = 0; k < block_rows; ++k) sum = sum + alpha[i + k] * value[k];
        } else {
            static_assert(Form::has_pow);
            // factor * base^power, two rows at a time
            double value[block_rows];
            for (std::uint32_t k = 0; k < block_rows; k += 2) {
                using orvane::crmath::lanes2;
                lanes2 factor, base;
                double power;
                Form::parts_of(theta, d, lanes2{distance[k], distance[k + 1]}, factor, base, power);
                const lanes2 v = factor * orvane::crmath::pow(base, power);
                value[k] = v[0];
                value[k + 1] = v[1];
            }
            for (std::uint32_t k = 0; k < block_rows; ++k) sum = sum + alpha[i + k] * value[k];
        }
    }
#endif
    for (; i < N; ++i) {
        const double *row = X + static_cast<std::size_t>(i) * d;
        sum = sum + alpha[i] * kernel_value<Form>(d, theta, row, f, scratch);
    }
    return sum;
}

// The covariances of `rows` distances (a multiple of row_distance_block) on
// a lane path: the exponential kernels' formulas in its lanes, the powers
// of the rational quadratic kernels two at a time.
template <class Form>
void block_values(orvane::lane_path path, const double *theta, std::uint32_t d,
                  std::uint32_t rows, const double *distance, double *value) noexcept {
    if constexpr (Form::has_exp) {
        orvane::covariances(path, Form::lanes, theta, d, rows, distance, value);
    } else {
        orvane::pow_covariances(path, Form::ard, theta, d, rows, distance, value);
    }
}

// sum = sum + alpha[i] * k_i for i in row order; the kernel values are used
// as they come and not kept. Blocks of rows have their distances and
// covariances formed in SIMD lanes on the given path, the rows after them
// as tail_sum takes them; every value has the bits of the exported kernel.
template <class Form>
double sum_over_rows(orvane::lane_path path, std::uint32_t d, const double *theta,
                     const double *X, std::uint32_t N, const double *f, const double *alpha,
                     double *scratch) noexcept {
    // The rows in whole blocks: distances, covariances and the weighted sum
    // in one pass on the lane path; the rest as tail_sum takes them.
    const std::uint32_t i = N / orvane::row_distance_block * orvane::row_distance_block;
    double sum;
    if constexpr (Form::has_exp) {
        // scratch (d values, for tail_sum afterwards) holds the ARD
        // reciprocals meanwhile: none on the stack of the lanes' calls.
        sum = orvane::kernel_rows(path, Form::lanes, theta, d, X, i, f, alpha, 0.0, scratch);
    } else {
        sum = orvane::pow_rows(path, Form::ard, theta, d, X, i, f, alpha, 0.0);
    }
    return tail_sum<Form>(d, theta, X, N, i, f, alpha, scratch, sum);
}

// sum_over_rows for count feature vectors f[0 .. count - 1] (count <= 8)
// at once, into sums[c]: the same blocks, each read once for all of them,
// and for each vector the same operations in the same order.
template <class Form>
void sum_over_rows_many(orvane::lane_path path, std::uint32_t d, const double *theta,
                        const double *X, std::uint32_t N, int count, const double *const *f,
                        const double *alpha, double *scratch, double *sums) noexcept {
    constexpr std::uint32_t lane_block = 4 * orvane::row_distance_block;
    double distance_store[8][lane_block];
    double *distance[8];
    for (int c = 0; c < count; ++c) {
        distance[c] = distance_store[c];
        sums[c] = 0.0;
    }
    std::uint32_t i = 0;
    while (N - i >= orvane::row_distance_block) {
        const std::uint32_t rows =
            std::min(lane_block, (N - i) / orvane::row_distance_block * orvane::row_distance_block);
        orvane::row_distances_many(path, Form::ard, d, theta, X + static_cast<std::size_t>(i) * d,
                                   rows, count, f, distance);
        for (int c = 0; c < count; ++c) {
            double value[lane_block];
            block_values<Form>(path, theta, d, rows, distance[c], value);
            double sum = sums[c];
            for (std::uint32_t k = 0; k < rows; ++k) sum = sum + alpha[i + k] * value[k];
            sums[c] = sum;
        }
        i += rows;
    }
    for (int c = 0; c < count; ++c) {
        sums[c] = tail_sum<Form>(d, theta, X, N, i, f[c], alpha, scratch, sums[c]);
    }
}

// The kernel names in the order they are tried, matching gpr_kernel.
constexpr const char *kernel_names[] = {
    "squaredexponential",    "exponential",    "matern32",
    "matern52",              "rationalquadratic", "ardsquaredexponential",
    "ardexponential",        "ardmatern32",    "ardmatern52",
    "ardrationalquadratic",
};

}  // namespace

namespace orvane {

gpr_kernel gpr_kernel_named(const char *name) noexcept {
    int index = 0;
    for (const char *known : kernel_names) {
        if (text_is(name, known)) return static_cast<gpr_kernel>(index);
        ++index;
    }
    return gpr_kernel::unknown;
}

double gpr_kernel_sum_on(lane_path path, gpr_kernel kernel, std::uint32_t d, const double *theta,
                         const double *X, std::uint32_t N, const double *f, const double *alpha,
                         double *scratch) noexcept {
    assert(kernel != gpr_kernel::unknown);
    switch (kernel) {
        case gpr_kernel::squared_exp:
            return sum_over_rows<squared_exp_form>(path, d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::exp:
            return sum_over_rows<exp_form>(path, d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::matern32:
            return sum_over_rows<matern32_form>(path, d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::matern52:
            return sum_over_rows<matern52_form>(path, d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::rational_quadratic:
            return sum_over_rows<rational_quadratic_form>(path, d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::ard_squared_exp:
            return sum_over_rows<ard_squared_exp_form>(path, d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::ard_exp:
            return sum_over_rows<ard_exp_form>(path, d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::ard_matern32:
            return sum_over_rows<ard_matern32_form>(path, d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::ard_matern52:
            return sum_over_rows<ard_matern52_form>(path, d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::ard_rational_quadratic:
            return sum_over_rows<ard_rational_quadratic_form>(path, d, theta, X, N, f, alpha,
                                                              scratch);
        case gpr_kernel::unknown:
            break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

void gpr_kernel_sums_many(gpr_kernel kernel, std::uint32_t d, const double *theta,
                          const double *X, std::uint32_t N, int count, const double *const *f,
                          const double *alpha, double *scratch, double *sums) noexcept {
    const lane_path path = widest_lane_path();
    switch (kernel) {
        case gpr_kernel::squared_exp:
            return sum_over_rows_many<squared_exp_form>(path, d, theta, X, N, count, f, alpha,
                                                        scratch, sums);
        case gpr_kernel::exp:
            return sum_over_rows_many<exp_form>(path, d, theta, X, N, count, f, alpha, scratch,
                                                sums);
        case gpr_kernel::matern32:
            return sum_over_rows_many<matern32_form>(path, d, theta, X, N, count, f, alpha, scratch,
                                                     sums);
        case gpr_kernel::matern52:
            return sum_over_rows_many<matern52_form>(path, d, theta, X, N, count, f, alpha, scratch,
                                                     sums);
        case gpr_kernel::rational_quadratic:
            return sum_over_rows_many<rational_quadratic_form>(path, d, theta, X, N, count, f,
                                                               alpha, scratch, sums);
        case gpr_kernel::ard_squared_exp:
            return sum_over_rows_many<ard_squared_exp_form>(path, d, theta, X, N, count, f, alpha,
                                                            scratch, sums);
        case gpr_kernel::ard_exp:
            return sum_over_rows_many<ard_exp_form>(path, d, theta, X, N, count, f, alpha, scratch,
                                                    sums);
        case gpr_kernel::ard_matern32:
            return sum_over_rows_many<ard_matern32_form>(path, d, theta, X, N, count, f, alpha,
                                                         scratch, sums);
        case gpr_kernel::ard_matern52:
            return sum_over_rows_many<ard_matern52_form>(path, d, theta, X, N, count, f, alpha,
                                                         scratch, sums);
        case gpr_kernel::ard_rational_quadratic:
            return sum_over_rows_many<ard_rational_quadratic_form>(path, d, theta, X, N, count, f,
                                                                   alpha, scratch, sums);
        case gpr_kernel::unknown:
            break;
    }
    for (int c = 0; c < count; ++c) sums[c] = std::numeric_limits<double>::quiet_NaN();
}

double gpr_kernel_sum(gpr_kernel kernel, std::uint32_t d, const double *theta, const double *X,
                      std::uint32_t N, const double *f, const double *alpha,
                      double *scratch) noexcept {
    return gpr_kernel_sum_on(widest_lane_path(), kernel, d, theta, X, N, f, alpha, scratch);
}

}  // namespace orvane

double squared_exp_kernel(uint32_t d, const double *theta, const double *a, const double *b) {
    double *scratch = ORVANE_SCRATCH(double, d);
    return kernel_value<squared_exp_form>(d, theta, a, b, scratch);
}

double exp_kernel(uint32_t d, const double *theta, const double *a, const double *b) {
    double *scratch = ORVANE_SCRATCH(double, d);
    return kernel_value<exp_form>(d, theta, a, b, scratch);
}

double matern32_kernel(uint32_t d, const double *theta, const double *a, const double *b) {
    double *scratch = ORVANE_SCRATCH(double, d);
    return kernel_value<matern32_form>(d, theta, a, b, scratch);
}

double matern52_kernel(uint32_t d, const double *theta, const double *a, const double *b) {
    double *scratch = ORVANE_SCRATCH(double, d);
    return kernel_value<matern52_form>(d, theta, a, b, scratch);
}

double rationalquadratic_kernel(uint32_t d, const double *theta, const double *a,
                                const double *b) {
    double *scratch = ORVANE_SCRATCH(double, d);
    return kernel_value<rational_quadratic_form>(d, theta, a, b, scratch);
}

double ard_squared_exp_kernel(uint32_t d, const double *theta, const double *a, const double *b) {
    double *scratch = ORVANE_SCRATCH(double, d);
    return kernel_value<ard_squared_exp_form>(d, theta, a, b, scratch);
}

double ard_exp_kernel(uint32_t d, const double *theta, const double *a, const double *b) {
    double *scratch = ORVANE_SCRATCH(double, d);
    return kernel_value<ard_exp_form>(d, theta, a, b, scratch);
}

double ard_matern32_kernel(uint32_t d, const double *theta, const double *a, const double *b) {
    double *scratch = ORVANE_SCRATCH(double, d);
    return kernel_value<ard_matern32_form>(d, theta, a, b, scratch);
}

double ard_matern52_kernel(uint32_t d, const double *theta, const double *a, const double *b) {
    double *scratch = ORVANE_SCRATCH(double, d);
    return kernel_value<ard_matern52_form>(d, theta, a, b, scratch);
}

double ard_rationalquadratic_kernel(uint32_t d, const double *theta, const double *a,
                                    const double *b) {
    double *scratch = ORVANE_SCRATCH(double, d);
    return kernel_value<ard_rational_quadratic_form>(d, theta, a, b, scratch);
}

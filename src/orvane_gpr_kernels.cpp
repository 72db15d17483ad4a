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
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "internal/gpr.h"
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
// formula is read left to right, squares are products.
struct squared_exp_form {
    static constexpr bool ard = false;
    static double covariance(const double *theta, std::uint32_t, double r2) noexcept {
        const double l = theta[0];
        const double sigma = theta[1];
        return (sigma * sigma) * std::exp((-0.5 * r2) / (l * l));
    }
};

struct exp_form {
    static constexpr bool ard = false;
    static double covariance(const double *theta, std::uint32_t, double r2) noexcept {
        const double l = theta[0];
        const double sigma = theta[1];
        const double r = std::sqrt(r2);
        return (sigma * sigma) * std::exp(-r / l);
    }
};

struct matern32_form {
    static constexpr bool ard = false;
    static double covariance(const double *theta, std::uint32_t, double r2) noexcept {
        const double l = theta[0];
        const double sigma = theta[1];
        const double t = (sqrt3 * std::sqrt(r2)) / l;
        return ((sigma * sigma) * (1.0 + t)) * std::exp(-t);
    }
};

struct matern52_form {
    static constexpr bool ard = false;
    static double covariance(const double *theta, std::uint32_t, double r2) noexcept {
        const double l = theta[0];
        const double sigma = theta[1];
        const double t = (sqrt5 * std::sqrt(r2)) / l;
        return ((sigma * sigma) * ((1.0 + t) + (five_thirds * r2) / (l * l))) * std::exp(-t);
    }
};

struct rational_quadratic_form {
    static constexpr bool ard = false;
    static double covariance(const double *theta, std::uint32_t, double r2) noexcept {
        const double l = theta[0];
        const double alpha = theta[1];
        const double sigma = theta[2];
        return (sigma * sigma) * std::pow(1.0 + r2 / ((2.0 * alpha) * (l * l)), -alpha);
    }
};

struct ard_squared_exp_form {
    static constexpr bool ard = true;
    static double covariance(const double *theta, std::uint32_t d, double s) noexcept {
        const double sigma = theta[d];
        return (sigma * sigma) * std::exp(-0.5 * s);
    }
};

struct ard_exp_form {
    static constexpr bool ard = true;
    static double covariance(const double *theta, std::uint32_t d, double s) noexcept {
        const double sigma = theta[d];
        return (sigma * sigma) * std::exp(-std::sqrt(s));
    }
};

struct ard_matern32_form {
    static constexpr bool ard = true;
    static double covariance(const double *theta, std::uint32_t d, double s) noexcept {
        const double sigma = theta[d];
        const double t = std::sqrt(3.0 * s);
        return ((sigma * sigma) * (1.0 + t)) * std::exp(-t);
    }
};

struct ard_matern52_form {
    static constexpr bool ard = true;
    static double covariance(const double *theta, std::uint32_t d, double s) noexcept {
        const double sigma = theta[d];
        const double t = std::sqrt(5.0 * s);
        return ((sigma * sigma) * ((1.0 + t) + (t * t) / 3.0)) * std::exp(-t);
    }
};

struct ard_rational_quadratic_form {
    static constexpr bool ard = true;
    static double covariance(const double *theta, std::uint32_t d, double s) noexcept {
        const double alpha = theta[d];
        const double sigma = theta[d + 1];
        return (sigma * sigma) * std::pow(1.0 + s / (2.0 * alpha), -alpha);
    }
};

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

// sum = sum + alpha[i] * k_i for i in row order; the kernel values are used
// as they come and not kept. Without vector support every row takes the
// path of the exported kernels.
template <class Form>
double sum_over_rows(std::uint32_t d, const double *theta, const double *X, std::uint32_t N,
                     const double *f, const double *alpha, double *scratch) noexcept {
    double sum = 0.0;
    std::uint32_t i = 0;
#if defined(__GNUC__)
    for (; N - i >= block_rows; i += block_rows) {
        double distance[block_rows];
        eight_distances<Form::ard>(d, theta, X + static_cast<std::size_t>(i) * d, f, distance);
        for (std::uint32_t k = 0; k < block_rows; ++k) {
            sum = sum + alpha[i + k] * Form::covariance(theta, d, distance[k]);
        }
    }
#endif
    for (; i < N; ++i) {
        const double *row = X + static_cast<std::size_t>(i) * d;
        sum = sum + alpha[i] * kernel_value<Form>(d, theta, row, f, scratch);
    }
    return sum;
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

double gpr_kernel_sum(gpr_kernel kernel, std::uint32_t d, const double *theta, const double *X,
                      std::uint32_t N, const double *f, const double *alpha,
                      double *scratch) noexcept {
    assert(kernel != gpr_kernel::unknown);
    switch (kernel) {
        case gpr_kernel::squared_exp:
            return sum_over_rows<squared_exp_form>(d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::exp:
            return sum_over_rows<exp_form>(d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::matern32:
            return sum_over_rows<matern32_form>(d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::matern52:
            return sum_over_rows<matern52_form>(d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::rational_quadratic:
            return sum_over_rows<rational_quadratic_form>(d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::ard_squared_exp:
            return sum_over_rows<ard_squared_exp_form>(d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::ard_exp:
            return sum_over_rows<ard_exp_form>(d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::ard_matern32:
            return sum_over_rows<ard_matern32_form>(d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::ard_matern52:
            return sum_over_rows<ard_matern52_form>(d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::ard_rational_quadratic:
            return sum_over_rows<ard_rational_quadratic_form>(d, theta, X, N, f, alpha, scratch);
        case gpr_kernel::unknown:
            break;
    }
    return std::numeric_limits<double>::quiet_NaN();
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

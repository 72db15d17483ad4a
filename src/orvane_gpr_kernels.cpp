// The covariance kernels of the GPR calibrations.
//
// The exported functions defined here are declared in orvane.h, inside
// extern "C"; their definitions take that linkage from the declarations.
//
// Every kernel is split into the distance of a and b (r^2, or s with one
// length scale per feature) and the covariance formula applied to it. The
// exported kernels and the kernel sum of a prediction share both halves, so
// a prediction sees exactly the bits the exported kernel would return.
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

template <class Form>
double sum_over_rows(std::uint32_t d, const double *theta, const double *X, std::uint32_t N,
                     const double *f, const double *alpha, double *scratch) noexcept {
    double sum = 0.0;
    for (std::uint32_t i = 0; i < N; ++i) {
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

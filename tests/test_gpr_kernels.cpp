// The ten covariance kernels: worked values, their limits, the ARD kernels
// against their isotropic twins, and scikit-learn's kernel values.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "gpr_fixtures.h"

#include "data/gpr_models.inc"

using fixtures::close_to;
using fixtures::same_bits;
using gpr_fixtures::kernel_parameters_for;
using gpr_fixtures::kernels;
using gpr_fixtures::named_kernel;

TEST(GprKernels, WorkedValues) {
    // r^2 = 2 between (1, 1) and (0, 0); r = 1 between (1, 0) and (0, 0).
    const double a2[] = {1.0, 1.0}, b2[] = {0.0, 0.0};
    const double a1[] = {1.0, 0.0};
    const double se[] = {1.0, 2.0};
    EXPECT_TRUE(same_bits(squared_exp_kernel(2, se, a2, b2), 1.4715177646857693));
    const double m32[] = {1.0, 1.0};
    EXPECT_TRUE(same_bits(matern32_kernel(2, m32, a1, b2), 0.4833577245965077));
    // The same through the ARD kernels, one length scale per feature.
    const double ard_se[] = {1.0, 1.0, 2.0};
    EXPECT_TRUE(same_bits(ard_squared_exp_kernel(2, ard_se, a2, b2), 1.4715177646857693));
    const double ard_m32[] = {1.0, 1.0, 1.0};
    EXPECT_TRUE(same_bits(ard_matern32_kernel(2, ard_m32, a1, b2), 0.4833577245965077));
}

TEST(GprKernels, SigmaSquaredAtZeroDistanceAndWithoutFeatures) {
    const double a[] = {0.3, -1.2, 4.0};
    const double other[] = {9.0, 9.0, 9.0};
    const double sigma = 1.7;
    for (const named_kernel &k : kernels) {
        SCOPED_TRACE(k.name);
        const auto theta = kernel_parameters_for(k.name, 3, 0.6, sigma);
        EXPECT_TRUE(same_bits(k.fn(3, theta.data(), a, a), sigma * sigma));
        // d = 0: sigma is theta[d] for the ARD kernels, so lay it out for 0.
        const auto theta0 = kernel_parameters_for(k.name, 0, 0.6, sigma);
        EXPECT_TRUE(same_bits(k.fn(0, theta0.data(), a, other), sigma * sigma));
    }
}

TEST(GprKernels, ArdWithEqualLengthScalesIsItsIsotropicTwin) {
    const double a[] = {0.25, -1.5, 2.0, 0.75};
    const double b[] = {1.0, -0.5, 1.25, -0.5};
    for (int i = 0; i < 5; ++i) {
        const named_kernel &iso = kernels[i];
        const named_kernel &ard = kernels[i + 5];
        SCOPED_TRACE(ard.name);
        for (double l : {0.3, 1.0, 4.5}) {
            const auto t_iso = kernel_parameters_for(iso.name, 4, l, 1.3, 2.5);
            const auto t_ard = kernel_parameters_for(ard.name, 4, l, 1.3, 2.5);
            EXPECT_TRUE(close_to(ard.fn(4, t_ard.data(), a, b), iso.fn(4, t_iso.data(), a, b),
                                 1e-14));
        }
    }
}

TEST(GprKernels, MatchScikitLearn) {
    for (const gpr_refs::kernel_case &c : gpr_refs::kernel_cases) {
        const named_kernel *k = gpr_fixtures::kernel_named(c.kernel);
        ASSERT_NE(k, nullptr) << c.kernel;
        const double value = k->fn(gpr_refs::kernel_d, c.theta, gpr_refs::kernel_a, c.b);
        // Relative to the value itself: the far pairs are small covariances.
        EXPECT_NEAR(value, c.expected, 1e-12 * c.expected) << c.kernel;
    }
}

// Each formula in the order and grouping it is written in, at several
// distances: a regrouped formula (1 + (t + ...), or sqrt3 * (r / l)) moves
// the last bit of some of these values. The ARD kernels get a different
// length scale per feature.
TEST(GprKernels, FormulasGroupedAsWritten) {
    constexpr std::uint32_t d = 3;
    const double a[d] = {0.8125, -1.3, 2.2};
    // Forty points from near a to far from it.
    std::vector<std::array<double, d>> points(40);
    std::uint64_t state = 23;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double reach = 0.05 + 0.1 * static_cast<double>(i);
        for (std::uint32_t j = 0; j < d; ++j) {
            points[i][j] = a[j] + reach * (gpr_fixtures::pseudo_random(state) - 0.5);
        }
    }
    const double l = 1.37, alpha = 0.83, sigma = 1.9;
    const double ls[d] = {0.61, 1.7, 2.9};
    const double s2 = sigma * sigma;
    // Each formula of r^2 (isotropic kernels) or of s (ARD kernels).
    struct row {
        const char *name;
        std::function<double(double r2, double s)> value;
    };
    const row rows[] = {
        {"squaredexponential",
         [&](double r2, double) { return s2 * orvane::crmath::exp((-0.5 * r2) / (l * l)); }},
        {"exponential", [&](double r2, double) { return s2 * orvane::crmath::exp(-std::sqrt(r2) / l); }},
        {"matern32",
         [&](double r2, double) {
             const double t = (1.7320508075688772 * std::sqrt(r2)) / l;
             return (s2 * (1.0 + t)) * orvane::crmath::exp(-t);
         }},
        {"matern52",
         [&](double r2, double) {
             const double t = (2.23606797749979 * std::sqrt(r2)) / l;
             return (s2 * ((1.0 + t) + (1.6666666666666667 * r2) / (l * l))) * orvane::crmath::exp(-t);
         }},
        {"rationalquadratic",
         [&](double r2, double) {
             return s2 * orvane::crmath::pow(1.0 + r2 / ((2.0 * alpha) * (l * l)), -alpha);
         }},
        {"ardsquaredexponential", [&](double, double s) { return s2 * orvane::crmath::exp(-0.5 * s); }},
        {"ardexponential", [&](double, double s) { return s2 * orvane::crmath::exp(-std::sqrt(s)); }},
        {"ardmatern32",
         [&](double, double s) {
             const double t = std::sqrt(3.0 * s);
             return (s2 * (1.0 + t)) * orvane::crmath::exp(-t);
         }},
        {"ardmatern52",
         [&](double, double s) {
             const double t = std::sqrt(5.0 * s);
             return (s2 * ((1.0 + t) + (t * t) / 3.0)) * orvane::crmath::exp(-t);
         }},
        {"ardrationalquadratic",
         [&](double, double s) { return s2 * orvane::crmath::pow(1.0 + s / (2.0 * alpha), -alpha); }},
    };
    for (const row &r : rows) {
        const named_kernel *k = gpr_fixtures::kernel_named(r.name);
        ASSERT_NE(k, nullptr) << r.name;
        std::vector<double> theta;
        if (k->ard) {
            theta.assign(ls, ls + d);
        } else {
            theta.push_back(l);
        }
        if (k->rational_quadratic) theta.push_back(alpha);
        theta.push_back(sigma);
        for (const auto &b : points) {
            double r2 = 0.0, s = 0.0;
            for (std::uint32_t j = 0; j < d; ++j) {
                const double difference = a[j] - b[j];
                const double scaled = difference / ls[j];
                r2 = r2 + difference * difference;
                s = s + scaled * scaled;
            }
            EXPECT_TRUE(same_bits(k->fn(d, theta.data(), a, b.data()), r.value(r2, s)))
                << r.name << " at r^2 " << r2;
        }
    }
}

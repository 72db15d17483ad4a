// The two measurement workloads that the speed work is judged on, shared by
// the bit pins (tests), the benchmarks and the driver of the peer
// comparison (bench/peer), so that all of them run exactly the same data.
//
//   "sbc": 256 pixels, 100 scans, 4 constituents, shape screening of every
//          second window pixel (127 points) against a dense inverse
//          covariance.
//   "gpr": the same measurement, three total models (squared exponential,
//          Matern 3/2, Matern 5/2; every scan is screened on their total)
//          and five constituent models (rational quadratic, exponential,
//          ARD squared exponential, ARD Matern 5/2, squared exponential),
//          each with 2000 training vectors of 64 features.
#ifndef ORVANE_TESTS_PERF_WORKLOADS_H
#define ORVANE_TESTS_PERF_WORKLOADS_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "gpr_fixtures.h"

namespace perf_workloads {

constexpr std::uint32_t pixels = 256, scans = 100, training = 2000;
constexpr std::uint32_t feature_first = 97, feature_last = 160;  // 64 features

// The inverse covariance of the screening: 0.3^|i-j| plus a little extra
// on the diagonal (symmetric, positive definite, dense).
// A smooth wave from basic operations only (a rational approximation of
// sin over one period), so the workloads' inputs are the same bits on every
// platform, whatever its C library's sin.
inline double wave(double t) {
    const double pi = 3.141592653589793;
    double x = std::fmod(t, 2.0 * pi);  // exact
    if (x < 0.0) x = x + 2.0 * pi;
    const double sign = x > pi ? -1.0 : 1.0;
    if (x > pi) x = x - pi;
    const double p = x * (pi - x);
    return sign * ((16.0 * p) / (5.0 * (pi * pi) - 4.0 * p));
}

// 0.3^k by repeated multiplication (the same bits everywhere).
inline double power_of_0_3(int k) {
    double p = 1.0;
    for (int i = 0; i < k; ++i) p = p * 0.3;
    return p;
}

inline void screening_limits(fixtures::limits_record &limits, std::uint32_t window_pixel_count) {
    const std::uint32_t d = (window_pixel_count - 1) / 2 + 1;
    limits.mahalanobis_screening = 1;
    limits.mahalanobis_mean.assign(d, 0.0);
    for (std::uint32_t i = 0; i < d; ++i) {
        limits.mahalanobis_mean[i] = 0.5 + 0.25 * wave(0.05 * i);
    }
    limits.mahalanobis_inverse_covariance.assign(static_cast<std::size_t>(d) * d, 0.0);
    for (std::uint32_t i = 0; i < d; ++i) {
        for (std::uint32_t j = 0; j < d; ++j) {
            const int gap = static_cast<int>(i) - static_cast<int>(j);
            limits.mahalanobis_inverse_covariance[static_cast<std::size_t>(i) * d + j] =
                power_of_0_3(std::abs(gap)) + (i == j ? 0.25 : 0.0);
        }
    }
}

struct sbc_workload {
    std::unique_ptr<fixtures::measurement_record> sample;
    fixtures::limits_record limits;
    fixtures::output_record output;

    explicit sbc_workload(bool scan_results = false)
        : sample(fixtures::sample_measurement(pixels, scans)), output(pixels, 4, scans) {
        screening_limits(limits, sample->window_pixel_count);
        sample->scan_results_enabled = scan_results ? 1 : 0;
        sample->get();
    }
    void run() { run_calculate(sample->get(), output.get(), limits.get()); }
};

// Length scales of an ARD model: around half the feature count, each its own.
inline std::vector<double> ard_length_scales(std::uint32_t d, std::uint64_t seed) {
    std::vector<double> l(d);
    std::uint64_t state = seed;
    for (double &v : l) v = 0.5 * d * (0.75 + 0.5 * gpr_fixtures::pseudo_random(state));
    return l;
}

inline gpr_fixtures::model_values workload_model(const std::string &kernel,
                                                 const std::vector<std::string> &names,
                                                 std::uint64_t seed) {
    gpr_fixtures::model_values m = gpr_fixtures::random_model(
        pixels, feature_first, feature_last, training, kernel, names, seed);
    if (kernel.rfind("ard", 0) == 0) {
        const std::uint32_t d = feature_last - feature_first + 1;
        std::uint64_t k = 0;
        for (gpr_fixtures::target_values &t : m.targets) {
            const std::vector<double> l = ard_length_scales(d, seed * 7 + k++);
            for (std::uint32_t j = 0; j < d; ++j) t.kernel_parameters[j] = l[j];
        }
    }
    return m;
}

inline const char *const total_kernels[3] = {"squaredexponential", "matern32", "matern52"};
inline const char *const constituent_kernels[5] = {
    "rationalquadratic", "exponential", "ardsquaredexponential", "ardmatern52",
    "squaredexponential"};

struct gpr_workload {
    std::unique_ptr<fixtures::measurement_record> sample;
    gpr_fixtures::calibration_record calibration;
    fixtures::limits_record limits;
    fixtures::output_record output;

    explicit gpr_workload(bool scan_results = false)
        : sample(fixtures::sample_measurement(pixels, scans)), output(pixels, 4, scans) {
        for (std::uint64_t k = 0; k < 3; ++k) {
            calibration.total_models.push_back(
                workload_model(total_kernels[k], {"total"}, 10 + k));
        }
        for (std::uint64_t k = 0; k < 5; ++k) {
            calibration.constituent_models.push_back(workload_model(
                constituent_kernels[k], {"protein", "moisture", "oil"}, 20 + k));
        }
        sample->method = "gpr";
        sample->gpr = calibration.get();
        sample->scan_results_enabled = scan_results ? 1 : 0;
        screening_limits(limits, sample->window_pixel_count);
        // Random models predict arbitrary totals: the milligram screening
        // keeps every scan, so that each run does the same work.
        limits.milligrams_min_limit = fixtures::NaN;
        limits.milligrams_max_limit = fixtures::NaN;
        sample->get();
    }
    void run() { run_calculate(sample->get(), output.get(), limits.get()); }
};

// Every value of an output record that run_calculate writes, in one list
// (counts and codes as doubles), for bit-for-bit comparison.
inline std::vector<double> output_values(const fixtures::output_record &o) {
    std::vector<double> v;
    const auto add = [&v](const std::vector<double> &a) { v.insert(v.end(), a.begin(), a.end()); };
    // The dark and reference spectra are copies of the inputs: left out.
    add(o.sample_spectrum);
    add(o.milligrams);
    add(o.percentages);
    add(o.scan_percentages);
    v.push_back(o.total_milligrams);
    v.push_back(o.flow_rate);
    v.push_back(o.accepted_scan_percentage);
    v.push_back(static_cast<double>(o.accepted_scan_count));
    v.push_back(static_cast<double>(o.error_count));
    for (std::uint32_t code : o.codes()) v.push_back(static_cast<double>(code));
    for (unsigned char b : o.error_flags) v.push_back(static_cast<double>(b));
    v.push_back(static_cast<double>(o.outlier_flag));
    return v;
}

}  // namespace perf_workloads

#endif

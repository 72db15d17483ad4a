// Shared test fixtures: records that own their storage, and helpers to
// compare doubles bit for bit and to capture printed output.
#ifndef ORVANE_TESTS_FIXTURES_H
#define ORVANE_TESTS_FIXTURES_H

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane.h"

namespace fixtures {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double Inf = std::numeric_limits<double>::infinity();

inline std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline std::string hex(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

// Passes when a and b have the same bit pattern (NaN payloads and the sign of
// zero included).
inline ::testing::AssertionResult same_bits(double a, double b) {
    if (bits_of(a) == bits_of(b)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << hex(a) << " and " << hex(b) << " differ";
}

// Passes when a and b agree within a relative tolerance (absolute near 0).
inline ::testing::AssertionResult close_to(double a, double b, double tolerance) {
    const double scale = std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
    if (std::fabs(a - b) <= tolerance * scale) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << a << " (" << hex(a) << ") and " << b << " (" << hex(b) << ") differ by more than "
           << tolerance << " relative";
}

// Captures what fn prints on standard output, byte for byte.
template <typename Fn>
std::string captured_stdout(Fn &&fn) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// Runs fn on a new thread whose stack holds `stack_bytes` (a host thread
// with a small stack); true when the thread could be started and joined.
inline bool run_on_stack(std::size_t stack_bytes, const std::function<void()> &fn) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
    pthread_t thread;
    const auto body = [](void *argument) -> void * {
        (*static_cast<const std::function<void()> *>(argument))();
        return nullptr;
    };
    ok = ok && pthread_create(&thread, &attributes, body,
                              const_cast<std::function<void()> *>(&fn)) == 0;
    ok = ok && pthread_join(thread, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return ok;
}

// An analysis_output with storage of its own, sized for n pixels, c
// constituents and room for `scan_rows` rows of per-scan percentages.
// Every value starts at a recognisable non-zero pattern so that tests see
// what the library clears or leaves alone. Not copyable: the record points
// into the object.
struct output_record {
    std::vector<double> milligrams, percentages, scan_percentages, running_averages;
    std::vector<double> dark_spectrum, reference_spectrum, sample_spectrum;
    double total_milligrams = -1.0;
    double flow_rate = -1.0;
    double accepted_scan_percentage = -1.0;
    std::uint32_t accepted_scan_count = 7;
    std::uint32_t error_count = 0;
    std::array<std::uint32_t, ORVANE_ERROR_CAPACITY> errors{};
    std::array<unsigned char, ORVANE_FLAG_BYTES> error_flags{};
    unsigned char outlier_flag = 9;
    analysis_output record{};

    explicit output_record(std::uint32_t n = 0, std::uint32_t c = 0, std::uint32_t scan_rows = 0)
        : milligrams(c, -1.0),
          percentages(c, -1.0),
          scan_percentages(static_cast<std::size_t>(scan_rows) * c, -1.0),
          running_averages(c, -1.0),
          dark_spectrum(n, -1.0),
          reference_spectrum(n, -1.0),
          sample_spectrum(n, -1.0) {
        record.milligrams = milligrams.data();
        record.total_milligrams = &total_milligrams;
        record.flow_rate = &flow_rate;
        record.percentages = percentages.data();
        record.scan_percentages = scan_percentages.data();
        record.running_averages = running_averages.data();
        record.dark_spectrum = dark_spectrum.data();
        record.reference_spectrum = reference_spectrum.data();
        record.sample_spectrum = sample_spectrum.data();
        record.accepted_scan_count = &accepted_scan_count;
        record.accepted_scan_percentage = &accepted_scan_percentage;
        record.error_count = &error_count;
        record.errors = errors.data();
        record.error_flags = error_flags.data();
        record.outlier_flag = &outlier_flag;
    }
    output_record(const output_record &) = delete;
    output_record &operator=(const output_record &) = delete;

    analysis_output *get() { return &record; }

    // The codes in the error list, in the order they were raised.
    std::vector<std::uint32_t> codes() const {
        return {errors.begin(), errors.begin() + std::min<std::uint32_t>(error_count, 40)};
    }

    bool flag(int bit) const { return nth_bit_in_array(bit, error_flags.data()) != 0; }
};

// Hardware readings of one measurement, all inside the default limits of
// limits_record; kernel temperatures at 20 degrees.
struct hardware_record {
    std::array<double, 6> readings{10.0, 20.0, 30.0, 40.0, 50.0, 50.0};
    std::array<double, ORVANE_KERNEL_TEMPERATURE_COUNT> kernel_temperatures{};
    hardware_input record{};

    hardware_record() { kernel_temperatures.fill(20.0); }
    hardware_record(const hardware_record &) = delete;
    hardware_record &operator=(const hardware_record &) = delete;

    const hardware_input *get() {
        record.hw_reading_0 = &readings[0];
        record.hw_reading_1 = &readings[1];
        record.hw_reading_2 = &readings[2];
        record.hw_reading_3 = &readings[3];
        record.hw_reading_4 = &readings[4];
        record.hw_reading_5 = &readings[5];
        record.kernel_temperatures = kernel_temperatures.data();
        return &record;
    }
};

// The limits of every check, each field set. The defaults pass the records
// that measurement_record builds; a test changes the fields it is about.
struct limits_record {
    std::uint32_t mahalanobis_screening = 0;
    std::vector<double> mahalanobis_mean;
    std::vector<double> mahalanobis_inverse_covariance;
    double mahalanobis_limit = 1e6;
    double dark_min_limit = 0.0;
    double dark_max_limit = 5000.0;
    double reference_peak_min_limit = 1000.0;
    double reference_peak_max_limit = 60000.0;
    double reference_scan_spread_limit = 0.01;
    double spike_ratio_min = 0.5;
    double spike_ratio_max = 2.0;
    double vendral_peak_min_limit = 0.05;
    double vendral_peak_max_limit = 100.0;
    double vendral_noise_limit = 1.0;
    std::vector<double> percentage_min;
    std::vector<double> percentage_max;
    std::vector<percentage_limit> percentage_limits;
    double milligrams_min_limit = 20.0;
    double milligrams_max_limit = 5000.0;
    double running_average_z_limit = 2.0;
    double hw_reading_0_min = 0.0, hw_reading_0_max = 100.0, hw_reading_0_drift = 5.0;
    double hw_reading_1_min = 0.0, hw_reading_1_max = 100.0, hw_reading_1_drift = 5.0;
    double hw_reading_2_min = 0.0, hw_reading_2_warning = 80.0, hw_reading_2_max = 100.0,
           hw_reading_2_drift = 5.0;
    double hw_reading_3_min = 0.0, hw_reading_3_max = 100.0, hw_reading_3_drift = 5.0;
    double hw_reading_4_5_min = 0.0, hw_reading_4_5_max = 100.0;
    double kernel_temperature_min = -10.0;
    double kernel_temperature_max = 45.0;
    double kernel_temperature_difference_limit = 15.0;
    double blockage_distance_limit = 0.05;
    double blockage_history_distance_limit = 0.05;
    double blockage_similarity_spread_limit = 1e-6;
    double blockage_history_similarity_spread_limit = 1e-6;
    double blockage_milligrams_limit = 10000.0;
    double accepted_scans_min_percentage = 50.0;
    double autostop_stability_limit = 0.05;
    double autostop_empty_limit = 0.01;
    check_limits record{};

    explicit limits_record(std::uint32_t constituents = 4)
        : percentage_min(constituents, 0.0), percentage_max(constituents, 100.0) {}
    limits_record(const limits_record &) = delete;
    limits_record &operator=(const limits_record &) = delete;

    // Every double limit of the record, for tests that switch them all off.
    void set_all_limits(double value) {
        for (double *limit : {&mahalanobis_limit, &dark_min_limit, &dark_max_limit,
                              &reference_peak_min_limit, &reference_peak_max_limit,
                              &reference_scan_spread_limit, &spike_ratio_min, &spike_ratio_max,
                              &vendral_peak_min_limit, &vendral_peak_max_limit,
                              &vendral_noise_limit, &milligrams_min_limit, &milligrams_max_limit,
                              &running_average_z_limit, &hw_reading_0_min, &hw_reading_0_max,
                              &hw_reading_0_drift, &hw_reading_1_min, &hw_reading_1_max,
                              &hw_reading_1_drift, &hw_reading_2_min, &hw_reading_2_warning,
                              &hw_reading_2_max, &hw_reading_2_drift, &hw_reading_3_min,
                              &hw_reading_3_max, &hw_reading_3_drift, &hw_reading_4_5_min,
                              &hw_reading_4_5_max, &kernel_temperature_min,
                              &kernel_temperature_max, &kernel_temperature_difference_limit,
                              &blockage_distance_limit, &blockage_history_distance_limit,
                              &blockage_similarity_spread_limit,
                              &blockage_history_similarity_spread_limit,
                              &blockage_milligrams_limit, &accepted_scans_min_percentage,
                              &autostop_stability_limit, &autostop_empty_limit}) {
            *limit = value;
        }
        for (double &v : percentage_min) v = value;
        for (double &v : percentage_max) v = value;
    }

    const check_limits *get() {
        percentage_limits.assign(percentage_min.size(), percentage_limit{});
        for (std::size_t i = 0; i < percentage_min.size(); ++i) {
            percentage_limits[i].min = &percentage_min[i];
            percentage_limits[i].max = &percentage_max[i];
        }
        check_limits &r = record;
        r.mahalanobis_screening = &mahalanobis_screening;
        r.mahalanobis_mean = mahalanobis_mean.data();
        r.mahalanobis_inverse_covariance = mahalanobis_inverse_covariance.data();
        r.mahalanobis_limit = &mahalanobis_limit;
        r.dark_min_limit = &dark_min_limit;
        r.dark_max_limit = &dark_max_limit;
        r.reference_peak_min_limit = &reference_peak_min_limit;
        r.reference_peak_max_limit = &reference_peak_max_limit;
        r.reference_scan_spread_limit = &reference_scan_spread_limit;
        r.spike_ratio_min = &spike_ratio_min;
        r.spike_ratio_max = &spike_ratio_max;
        r.vendral_peak_min_limit = &vendral_peak_min_limit;
        r.vendral_peak_max_limit = &vendral_peak_max_limit;
        r.vendral_noise_limit = &vendral_noise_limit;
        r.percentage_limits = percentage_limits.data();
        r.milligrams_min_limit = &milligrams_min_limit;
        r.milligrams_max_limit = &milligrams_max_limit;
        r.running_average_z_limit = &running_average_z_limit;
        r.hw_reading_0_min = &hw_reading_0_min;
        r.hw_reading_0_max = &hw_reading_0_max;
        r.hw_reading_0_drift = &hw_reading_0_drift;
        r.hw_reading_1_min = &hw_reading_1_min;
        r.hw_reading_1_max = &hw_reading_1_max;
        r.hw_reading_1_drift = &hw_reading_1_drift;
        r.hw_reading_2_min = &hw_reading_2_min;
        r.hw_reading_2_warning = &hw_reading_2_warning;
        r.hw_reading_2_max = &hw_reading_2_max;
        r.hw_reading_2_drift = &hw_reading_2_drift;
        r.hw_reading_3_min = &hw_reading_3_min;
        r.hw_reading_3_max = &hw_reading_3_max;
        r.hw_reading_3_drift = &hw_reading_3_drift;
        r.hw_reading_4_5_min = &hw_reading_4_5_min;
        r.hw_reading_4_5_max = &hw_reading_4_5_max;
        r.kernel_temperature_min = &kernel_temperature_min;
        r.kernel_temperature_max = &kernel_temperature_max;
        r.kernel_temperature_difference_limit = &kernel_temperature_difference_limit;
        r.blockage_distance_limit = &blockage_distance_limit;
        r.blockage_history_distance_limit = &blockage_history_distance_limit;
        r.blockage_similarity_spread_limit = &blockage_similarity_spread_limit;
        r.blockage_history_similarity_spread_limit = &blockage_history_similarity_spread_limit;
        r.blockage_milligrams_limit = &blockage_milligrams_limit;
        r.accepted_scans_min_percentage = &accepted_scans_min_percentage;
        r.autostop_stability_limit = &autostop_stability_limit;
        r.autostop_empty_limit = &autostop_empty_limit;
        return &record;
    }
};

// One constituent of a linear model, with storage of its own. Slopes and
// intercepts start as NaN ("not applied"), the basis as "wet".
struct sbc_constituent_values {
    std::string name;
    std::vector<double> coefficients;
    double milligram_slope = NaN, milligram_intercept = NaN;
    double percentage_slope = NaN, percentage_intercept = NaN;
    double bias_slope = NaN, bias_intercept = NaN;
    std::string moisture_basis = "wet";
    double fixed_moisture = 0.0;
};

// A measurement record with storage for every field (n pixels, m sample
// scans, r dark and r reference scans, c constituents). The defaults: pixel
// axis 1000, 1002, ... nm, the calibration axis equal to it, the window
// pixels 2 .. n - 1, lambda 1, flow factor 0.5, method "sbc", constituents
// "protein", "moisture", "carbohydrate", "oil" (then "c4", ...) with zero
// coefficients, blockage mode 0, host milligrams disabled, scans and spectra
// zero. Tests fill the data they need and change what they are about;
// get() wires the record's pointers to the current storage (vectors may be
// resized, texts changed), so call it after every change.
struct measurement_record {
    std::string method = "sbc";
    std::uint32_t pixel_count, sample_scan_count, reference_scan_count;
    std::uint32_t first_pixel, last_pixel, window_pixel_count;
    std::uint32_t history_row_count = 0;
    std::uint32_t scan_results_enabled = 0;
    std::vector<double> pixel_axis, dark_scans, reference_scans, sample_scans;
    std::vector<double> dark_spectrum, reference_spectrum, sample_spectrum, calibration_axis;
    double smoothing_lambda = 1.0;
    double flow_factor = 0.5;
    bool has_flow_factor = true;
    std::uint32_t constituent_count;
    std::vector<sbc_constituent_values> constituents;
    std::vector<sbc_constituent> sbc_records;
    gpr_calibration *gpr = nullptr;  // owned by the test
    hardware_record reference_hardware, sample_hardware;
    std::uint32_t blockage_mode = 0;
    std::uint32_t stored_count = 0;
    std::vector<double> current_spectrum, stored_spectra;
    blockage_history blockage{};
    std::uint32_t dft_enabled = 0;
    std::vector<double> dft_values;
    dft_milligrams dft{};
    sample_input record{};

    measurement_record(std::uint32_t n, std::uint32_t m, std::uint32_t r, std::uint32_t c = 4)
        : pixel_count(n),
          sample_scan_count(m),
          reference_scan_count(r),
          first_pixel(2),
          last_pixel(n > 1 ? n - 1 : 1),
          window_pixel_count(n > 2 ? n - 2 : 0),
          pixel_axis(n),
          dark_scans(static_cast<std::size_t>(r) * n, 0.0),
          reference_scans(static_cast<std::size_t>(r) * n, 0.0),
          sample_scans(static_cast<std::size_t>(m) * n, 0.0),
          dark_spectrum(n, 0.0),
          reference_spectrum(n, 0.0),
          sample_spectrum(n, 0.0),
          calibration_axis(n),
          constituent_count(c),
          current_spectrum(n, 0.0),
          dft_values(c, 0.0) {
        for (std::uint32_t p = 0; p < n; ++p) pixel_axis[p] = 1000.0 + 2.0 * p;
        calibration_axis = pixel_axis;
        static const char *const names[] = {"protein", "moisture", "carbohydrate", "oil"};
        for (std::uint32_t i = 0; i < c; ++i) {
            sbc_constituent_values v;
            v.name = i < 4 ? names[i] : "c" + std::to_string(i);
            v.coefficients.assign(n, 0.0);
            constituents.push_back(std::move(v));
        }
    }
    measurement_record(const measurement_record &) = delete;
    measurement_record &operator=(const measurement_record &) = delete;

    // Scan k of a scan array (n values).
    double *scan(std::vector<double> &scans, std::uint32_t k) {
        return scans.data() + static_cast<std::size_t>(k) * pixel_count;
    }

    sample_input *get() {
        sbc_records.assign(constituents.size(), sbc_constituent{});
        for (std::size_t i = 0; i < constituents.size(); ++i) {
            sbc_constituent_values &v = constituents[i];
            sbc_constituent &s = sbc_records[i];
            s.name = v.name.c_str();
            s.coefficients = v.coefficients.data();
            s.milligram_slope = &v.milligram_slope;
            s.milligram_intercept = &v.milligram_intercept;
            s.percentage_slope = &v.percentage_slope;
            s.percentage_intercept = &v.percentage_intercept;
            s.bias_slope = &v.bias_slope;
            s.bias_intercept = &v.bias_intercept;
            s.moisture_basis = v.moisture_basis.c_str();
            s.fixed_moisture = &v.fixed_moisture;
        }
        blockage.stored_count = &stored_count;
        blockage.current_spectrum = current_spectrum.data();
        blockage.stored_spectra = stored_spectra.data();
        dft.enabled = &dft_enabled;
        dft.milligrams = dft_values.data();

        sample_input &s = record;
        s.method = method.c_str();
        s.pixel_count = &pixel_count;
        s.sample_scan_count = &sample_scan_count;
        s.reference_scan_count = &reference_scan_count;
        s.first_pixel = &first_pixel;
        s.last_pixel = &last_pixel;
        s.window_pixel_count = &window_pixel_count;
        s.history_row_count = &history_row_count;
        s.scan_results_enabled = &scan_results_enabled;
        s.pixel_axis = pixel_axis.data();
        s.dark_scans = dark_scans.data();
        s.reference_scans = reference_scans.data();
        s.sample_scans = sample_scans.data();
        s.dark_spectrum = dark_spectrum.data();
        s.reference_spectrum = reference_spectrum.data();
        s.sample_spectrum = sample_spectrum.data();
        s.calibration_axis = calibration_axis.data();
        s.smoothing_lambda = &smoothing_lambda;
        s.flow_factor = has_flow_factor ? &flow_factor : nullptr;
        s.constituent_count = &constituent_count;
        s.sbc_constituents = sbc_records.data();
        s.gpr_calibration = gpr;
        s.reference_hardware = reference_hardware.get();
        s.sample_hardware = sample_hardware.get();
        s.blockage_mode = &blockage_mode;
        s.blockage_history = &blockage;
        s.dft_milligrams = &dft;
        return &record;
    }
};

// Deterministic noise in [-1, 1): value i of stream `seed` (a splitmix64
// hash), the same on every platform and build.
inline double noise(std::uint64_t seed, std::uint64_t i) {
    std::uint64_t z = seed * 0x9e3779b97f4a7c15ull + i + 1;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z = z ^ (z >> 31);
    return static_cast<double>(z >> 11) * 0x1p-52 - 1.0;
}

// A smooth lamp curve for pixel p of n (counted from 0): about 12000 counts
// at the ends of the detector, a broad peak of about 36000 in its middle.
inline double lamp_level(std::uint32_t p, std::uint32_t n) {
    const double x = n > 1 ? static_cast<double>(p) / (n - 1) : 0.5;
    const double u = (x - 0.45) / 0.35;
    return 12000.0 + 24000.0 * std::exp(-(u * u));
}

// The dark level for pixel p of n: about 400 counts with a gentle slope.
inline double dark_level(std::uint32_t p, std::uint32_t n) {
    const double x = n > 1 ? static_cast<double>(p) / (n - 1) : 0.5;
    return 400.0 + 60.0 * x;
}

// Fills the reference_scan_count dark and reference scans of a record: each
// reference scan is the lamp curve times a brightness close to 1 (within
// 0.2 %, one per scan) plus pixel noise of up to 20 counts; each dark scan is
// the dark level plus noise of up to 5 counts. `seed` picks the noise. The
// result passes every reference check with the defaults of limits_record;
// call get() afterwards as after every change.
inline void fill_reference_scans(measurement_record &r, std::uint64_t seed = 1) {
    const std::uint32_t n = r.pixel_count;
    const std::uint32_t m = r.reference_scan_count;
    r.dark_scans.assign(static_cast<std::size_t>(m) * n, 0.0);
    r.reference_scans.assign(static_cast<std::size_t>(m) * n, 0.0);
    for (std::uint32_t k = 0; k < m; ++k) {
        const double brightness = 1.0 + 0.002 * noise(seed, 3u * k);
        double *white = r.scan(r.reference_scans, k);
        double *dark = r.scan(r.dark_scans, k);
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint64_t i = static_cast<std::uint64_t>(k) * n + p;
            white[p] = lamp_level(p, n) * brightness + 20.0 * noise(seed + 1, i);
            dark[p] = dark_level(p, n) + 5.0 * noise(seed + 2, i);
        }
    }
}

// A measurement record in the reference role: n pixels, `scans` dark and
// `scans` reference scans from fill_reference_scans, no sample scans, the
// default window 2 .. n - 1 and hardware readings inside the default limits.
// Wired (get() called) and ready for run_test_reference.
inline std::unique_ptr<measurement_record> reference_measurement(std::uint32_t n = 128,
                                                                  std::uint32_t scans = 10,
                                                                  std::uint64_t seed = 1) {
    auto r = std::make_unique<measurement_record>(n, 0, scans);
    fill_reference_scans(*r, seed);
    r->get();
    return r;
}

// The band of constituent i (0 to 3) at pixel p of n: a Gaussian of height
// 1 centred at 20, 40, 60 or 80 % of the detector.
inline double constituent_band(std::uint32_t i, std::uint32_t p, std::uint32_t n) {
    const double x = n > 1 ? static_cast<double>(p) / (n - 1) : 0.5;
    const double u = (x - 0.2 * (i + 1)) / 0.08;
    return std::exp(-(u * u));
}

// The absorbance of the sample that sample_measurement simulates at pixel p
// of n, its vendral spectrum: 0.1 plus the four bands, between about 0.1
// and 0.35.
inline double sample_absorbance(std::uint32_t p, std::uint32_t n) {
    static const double weights[4] = {0.15, 0.2, 0.25, 0.1};
    double a = 0.1;
    for (std::uint32_t i = 0; i < 4; ++i) a += weights[i] * constituent_band(i, p, n);
    return a;
}

// A sample measurement ready for run_calculate: n pixels, m sample scans,
// dark and reference spectra averaged from `reference_scans` scans of
// fill_reference_scans, and a linear "sbc" model of the four constituents.
// Each sample scan is dark + (reference - dark) * brightness / (1 + A) with
// A = sample_absorbance, a brightness within 0.1 % of 1 and pixel noise of
// up to 15 counts, so its vendral spectrum is close to A. Constituent i has
// coefficients proportional to its band, scaled so that A predicts about 40,
// 45, 200 and 15 mg (total about 300 mg). The calibration axis runs evenly
// from 1 nm above the first pixel to 1 nm below the last, lambda 0.95. The
// result passes every check with the defaults of limits_record. Wired (get()
// called); call get() again after every change.
inline std::unique_ptr<measurement_record> sample_measurement(std::uint32_t n = 128,
                                                               std::uint32_t m = 20,
                                                               std::uint64_t seed = 1,
                                                               std::uint32_t reference_scans = 4) {
    auto r = std::make_unique<measurement_record>(n, m, reference_scans);
    fill_reference_scans(*r, seed);
    for (std::uint32_t p = 0; p < n; ++p) {
        double dark = 0.0, white = 0.0;
        for (std::uint32_t k = 0; k < reference_scans; ++k) {
            dark = dark + r->scan(r->dark_scans, k)[p];
            white = white + r->scan(r->reference_scans, k)[p];
        }
        r->dark_spectrum[p] = dark / reference_scans;
        r->reference_spectrum[p] = white / reference_scans;
    }
    for (std::uint32_t k = 0; k < m; ++k) {
        const double brightness = 1.0 + 0.001 * noise(seed + 3, k);
        double *scan = r->scan(r->sample_scans, k);
        for (std::uint32_t p = 0; p < n; ++p) {
            const double light = r->reference_spectrum[p] - r->dark_spectrum[p];
            scan[p] = r->dark_spectrum[p] + light * brightness / (1.0 + sample_absorbance(p, n)) +
                      15.0 * noise(seed + 4, static_cast<std::uint64_t>(k) * n + p);
        }
    }
    if (n > 1) {
        const double from = r->pixel_axis[0] + 1.0, to = r->pixel_axis[n - 1] - 1.0;
        for (std::uint32_t p = 0; p < n; ++p) {
            r->calibration_axis[p] = from + (to - from) * p / (n - 1);
        }
    }
    r->smoothing_lambda = 0.95;
    static const double milligrams[4] = {40.0, 45.0, 200.0, 15.0};
    for (std::uint32_t i = 0; i < 4 && i < r->constituent_count; ++i) {
        double response = 0.0;
        for (std::uint32_t p = 0; p < n; ++p) {
            response += constituent_band(i, p, n) * sample_absorbance(p, n);
        }
        for (std::uint32_t p = 0; p < n; ++p) {
            r->constituents[i].coefficients[p] =
                milligrams[i] / response * constituent_band(i, p, n);
        }
    }
    r->get();
    return r;
}

}  // namespace fixtures

#endif

// Shared test fixtures: records that own their storage, and helpers to
// compare doubles bit for bit and to capture printed output.
#ifndef ORVANE_TESTS_FIXTURES_H
#define ORVANE_TESTS_FIXTURES_H

#include <gtest/gtest.h>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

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

#include "../host/owned_records.h"
#include "internal/cr_math.h"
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
#if defined(_WIN32)
// Windows: the stack of `stack_bytes` is the thread's whole reservation, as
// a host's CreateThread gives it.
inline bool run_on_stack(std::size_t stack_bytes, const std::function<void()> &fn) {
    const auto body = [](void *argument) -> DWORD {
        (*static_cast<const std::function<void()> *>(argument))();
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, stack_bytes, body,
                                 const_cast<std::function<void()> *>(&fn),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    DWORD status = 1;
    const bool ok = WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0 &&
                    GetExitCodeThread(thread, &status) != 0 && status == 0;
    CloseHandle(thread);
    return ok;
}
#else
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
#endif

// An analysis_output with storage of its own, sized for n pixels, c
// constituents and room for `scan_rows` rows of per-scan percentages.
// Every value starts at a recognisable non-zero pattern so that tests see
// what the library clears or leaves alone. Not copyable: the record points
// into the object.
struct output_record : orvane_owned::output<> {
    analysis_output record{};

    explicit output_record(std::uint32_t n = 0, std::uint32_t c = 0, std::uint32_t scan_rows = 0) {
        size(n, c, scan_rows);
        for (auto *a : {&milligrams, &percentages, &scan_percentages, &running_averages,
                        &dark_spectrum, &reference_spectrum, &sample_spectrum}) {
            std::fill(a->begin(), a->end(), -1.0);
        }
        total_milligrams = flow_rate = accepted_scan_percentage = -1.0;
        accepted_scan_count = 7;
        outlier_flag = 9;
        record = wired();
    }
    output_record(const output_record &) = delete;
    output_record &operator=(const output_record &) = delete;

    analysis_output *get() { return &record; }

    bool flag(int bit) const { return nth_bit_in_array(bit, error_flags.data()) != 0; }
};

// Hardware readings of one measurement, all inside the default limits of
// limits_record; kernel temperatures at 20 degrees.
struct hardware_record : orvane_owned::hardware<> {
    hardware_input record{};

    hardware_record() {
        readings = {10.0, 20.0, 30.0, 40.0, 50.0, 50.0};
        kernel_temperatures.fill(20.0);
    }
    hardware_record(const hardware_record &) = delete;
    hardware_record &operator=(const hardware_record &) = delete;

    const hardware_input *get() {
        record = wired();
        return &record;
    }
};

// The limits of every check, each field set. The defaults (the usual values
// of orvane_owned::double_limits, percentages 0 to 100) pass the records
// that measurement_record builds; a test changes the fields it is about.
struct limits_record : orvane_owned::limits<> {
    std::vector<percentage_limit> percentage_limits;
    check_limits record{};

    explicit limits_record(std::uint32_t constituents = 4) {
        percentage_min.assign(constituents, 0.0);
        percentage_max.assign(constituents, 100.0);
    }
    limits_record(const limits_record &) = delete;
    limits_record &operator=(const limits_record &) = delete;

    // Every double limit of the record, for tests that switch them all off.
    void set_all_limits(double value) {
        for (std::size_t i = 0; i < orvane_owned::double_limit_count; ++i) limit(i) = value;
        for (double &v : percentage_min) v = value;
        for (double &v : percentage_max) v = value;
    }

    const check_limits *get() {
        percentage_limits.assign(percentage_min.size(), percentage_limit{});
        record = wired(percentage_limits.data());
        return &record;
    }
};

// One constituent of a linear model, with storage of its own. Slopes and
// intercepts start as NaN ("not applied"), the basis as "wet".
struct sbc_constituent_values : orvane_owned::sbc<> {
    sbc_constituent_values() { moisture_basis = "wet"; }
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
struct measurement_record
    : orvane_owned::measurement<orvane_owned::vector, orvane_owned::plain, std::string,
                                hardware_record> {
    std::vector<sbc_constituent_values> constituents;
    std::vector<sbc_constituent> sbc_records;
    gpr_calibration *gpr = nullptr;  // owned by the test

    measurement_record(std::uint32_t n, std::uint32_t m, std::uint32_t r, std::uint32_t c = 4) {
        method = "sbc";
        pixel_count = n;
        sample_scan_count = m;
        reference_scan_count = r;
        first_pixel = 2;
        last_pixel = n > 1 ? n - 1 : 1;
        window_pixel_count = n > 2 ? n - 2 : 0;
        pixel_axis.resize(n);
        for (std::uint32_t p = 0; p < n; ++p) pixel_axis[p] = 1000.0 + 2.0 * p;
        calibration_axis = pixel_axis;
        dark_scans.assign(static_cast<std::size_t>(r) * n, 0.0);
        reference_scans.assign(static_cast<std::size_t>(r) * n, 0.0);
        sample_scans.assign(static_cast<std::size_t>(m) * n, 0.0);
        for (auto *a : {&dark_spectrum, &reference_spectrum, &sample_spectrum, &current_spectrum}) {
            a->assign(n, 0.0);
        }
        flow_factor = 0.5;
        constituent_count = c;
        dft_values.assign(c, 0.0);
        static const char *const names[] = {"protein", "moisture", "carbohydrate", "oil"};
        constituents.resize(c);
        for (std::uint32_t i = 0; i < c; ++i) {
            constituents[i].name = i < 4 ? names[i] : "c" + std::to_string(i);
            constituents[i].coefficients.assign(n, 0.0);
        }
    }
    measurement_record(const measurement_record &) = delete;
    measurement_record &operator=(const measurement_record &) = delete;

    sample_input *get() {
        sbc_records.clear();
        for (sbc_constituent_values &v : constituents) sbc_records.push_back(v.wired());
        return wire(sbc_records.data(), gpr);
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
    return 12000.0 + 24000.0 * orvane::crmath::exp(-(u * u));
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
    return orvane::crmath::exp(-(u * u));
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

// Shared test fixtures: records that own their storage, and helpers to
// compare doubles bit for bit and to capture printed output.
#ifndef ORVANE_TESTS_FIXTURES_H
#define ORVANE_TESTS_FIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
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

}  // namespace fixtures

#endif

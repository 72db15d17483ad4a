// Quality checks and the error list of the output record.
//
// The exported functions defined here are declared in orvane.h, inside
// extern "C"; their definitions take that linkage from the declarations.
// Every check reports through raise_code, in the order its tests run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "internal/codes.h"
#include "internal/scratch.h"
#include "internal/text.h"
#include "internal/toolkit.h"
#include "orvane.h"

namespace orvane {

void raise_code(analysis_output *output, std::uint32_t code) noexcept {
    std::uint32_t &count = *output->error_count;
    if (count < ORVANE_ERROR_CAPACITY) {
        output->errors[count] = code;
        count = count + 1;
    }
    const int bit = code_bit(code);
    if (bit >= 0) flipbit_in_array(bit, output->error_flags);
}

bool code_flagged(const analysis_output *output, std::uint32_t code) noexcept {
    const int bit = code_bit(code);
    return bit >= 0 && nth_bit_in_array(bit, output->error_flags) != 0;
}

}  // namespace orvane

void print_errors(const analysis_output *output) {
    const std::uint32_t count = *output->error_count;
    if (count == 0) return;
    std::fputs("Errors: ", stdout);
    for (std::uint32_t i = 0; i < count; ++i) std::printf("%u ", output->errors[i]);
    std::fputc('\n', stdout);
}

// ---------------------------------------------------------------------------
// Hardware checks
// ---------------------------------------------------------------------------

namespace {

// A test of check_hw_nan or check_hw_limits: once its code's flag bit is set
// the test no longer runs, so repeated calls on one output record (as
// run_test_hardware makes) list the code once.
void raise_unless_flagged(analysis_output *output, std::uint32_t code, bool holds) noexcept {
    if (orvane::code_flagged(output, code)) return;
    if (holds) orvane::raise_code(output, code);
}

// The low and the high limit test of one reading; a NaN reading has neither.
void check_reading_limits(analysis_output *output, double reading, double min, double max,
                          std::uint32_t low_code, std::uint32_t high_code) noexcept {
    if (std::isnan(reading)) return;
    raise_unless_flagged(output, low_code, reading < min);
    raise_unless_flagged(output, high_code, reading > max);
}

}  // namespace

void check_hw_nan(const hardware_input *readings, analysis_output *output) {
    const double *const tested[4] = {readings->hw_reading_0, readings->hw_reading_1,
                                     readings->hw_reading_2, readings->hw_reading_3};
    for (std::uint32_t i = 0; i < 4; ++i) {
        raise_unless_flagged(output, 90001u + i, std::isnan(*tested[i]));
    }
}

void check_hw_limits(const hardware_input *readings, analysis_output *output,
                     const check_limits *limits) {
    check_reading_limits(output, *readings->hw_reading_0, *limits->hw_reading_0_min,
                         *limits->hw_reading_0_max, 10110, 10120);
    check_reading_limits(output, *readings->hw_reading_1, *limits->hw_reading_1_min,
                         *limits->hw_reading_1_max, 10210, 10220);

    // Reading 2 has a warning band just below its upper limit, tested between
    // the low and the high test.
    const double reading_2 = *readings->hw_reading_2;
    if (!std::isnan(reading_2)) {
        const double max = *limits->hw_reading_2_max;
        raise_unless_flagged(output, 10310, reading_2 < *limits->hw_reading_2_min);
        raise_unless_flagged(output, 10330,
                             reading_2 > *limits->hw_reading_2_warning && reading_2 < max);
        raise_unless_flagged(output, 10320, reading_2 > max);
    }

    check_reading_limits(output, *readings->hw_reading_3, *limits->hw_reading_3_min,
                         *limits->hw_reading_3_max, 10410, 10420);
    // Readings 4 and 5 share their limits but not their codes.
    check_reading_limits(output, *readings->hw_reading_4, *limits->hw_reading_4_5_min,
                         *limits->hw_reading_4_5_max, 10431, 10441);
    check_reading_limits(output, *readings->hw_reading_5, *limits->hw_reading_4_5_min,
                         *limits->hw_reading_4_5_max, 10432, 10442);
}

void check_hw_stability(const sample_input *sample, analysis_output *output,
                        const check_limits *limits) {
    struct drift_test {
        const double *then;  // taken with the reference measurement
        const double *now;   // taken with the sample
        const double *min, *max, *drift;
    };
    const hardware_input *then = sample->reference_hardware;
    const hardware_input *now = sample->sample_hardware;
    const drift_test tests[4] = {
        {then->hw_reading_0, now->hw_reading_0, limits->hw_reading_0_min,
         limits->hw_reading_0_max, limits->hw_reading_0_drift},
        {then->hw_reading_1, now->hw_reading_1, limits->hw_reading_1_min,
         limits->hw_reading_1_max, limits->hw_reading_1_drift},
        {then->hw_reading_2, now->hw_reading_2, limits->hw_reading_2_min,
         limits->hw_reading_2_max, limits->hw_reading_2_drift},
        {then->hw_reading_3, now->hw_reading_3, limits->hw_reading_3_min,
         limits->hw_reading_3_max, limits->hw_reading_3_drift},
    };
    for (std::uint32_t i = 0; i < 4; ++i) {
        const double r = *tests[i].then;
        const double c = *tests[i].now;
        // The range is judged on the reference-time value: a drift counts
        // only from a reference reading that was itself within its limits.
        // No flag gating here: the code is raised whenever this holds.
        if (std::fabs(r - c) > *tests[i].drift && r > *tests[i].min && r < *tests[i].max) {
            orvane::raise_code(output, 10510u + 100u * i);
        }
    }
}

// ---------------------------------------------------------------------------
// Reference checks
// ---------------------------------------------------------------------------

namespace {

// The toolkit index (from 0) of a window pixel given from 1. Signed, so that
// arithmetic around the ends of the spectrum cannot wrap.
std::int64_t pixel_index(std::uint32_t pixel) noexcept { return std::int64_t{pixel} - 1; }

// The spike test shared by the reference and the sample spectrum: true when
// some pixel q of the window first_pixel..last_pixel (counted from 1) has a
// ratio A[q] / ((A[q - 1] + A[q + 1]) / 2) above spike_ratio_max, or when
// spike_ratio_min is above the smallest ratio. Only pixels with both
// neighbours inside the spectrum get a ratio (q from max(f, 1) to
// min(l, n - 2), counted from 0), so a window reaching pixel 1 or pixel n,
// or an empty window, reads nothing outside A; no such pixel, no spike.
// NaN ratios are passed over by the minimum and maximum.
bool has_spike(const double *A, std::uint32_t pixel_count, std::uint32_t first_pixel,
               std::uint32_t last_pixel, const check_limits *limits) noexcept {
    const std::int64_t first = std::max<std::int64_t>(pixel_index(first_pixel), 1);
    const std::int64_t last =
        std::min<std::int64_t>(pixel_index(last_pixel), std::int64_t{pixel_count} - 2);
    if (first > last) return false;
    const auto count = static_cast<std::int32_t>(last - first + 1);
    double *ratios = ORVANE_SCRATCH(double, count);
    for (std::int64_t q = first; q <= last; ++q) {
        ratios[q - first] = A[q] / ((A[q - 1] + A[q + 1]) / 2.0);
    }
    double smallest = 0.0;
    double largest = 0.0;
    get_min_max(0, count - 1, ratios, &smallest, &largest);
    return largest > *limits->spike_ratio_max || *limits->spike_ratio_min > smallest;
}

}  // namespace

void check_reference_spectra_limits(const reference_input *reference, analysis_output *output,
                                    const check_limits *limits) {
    const auto first = static_cast<std::int32_t>(pixel_index(*reference->first_pixel));
    const auto last = static_cast<std::int32_t>(pixel_index(*reference->last_pixel));

    double dark_min = 0.0;
    double dark_max = 0.0;
    get_min_max(first, last, reference->dark_spectrum, &dark_min, &dark_max);
    if (*limits->dark_min_limit > dark_min) orvane::raise_code(output, 20110);
    if (dark_max > *limits->dark_max_limit) orvane::raise_code(output, 20120);

    double peak = 0.0;
    get_max(first, last, reference->reference_spectrum, &peak);
    if (*limits->reference_peak_min_limit > peak) orvane::raise_code(output, 20310);
    if (peak > *limits->reference_peak_max_limit) orvane::raise_code(output, 20320);
}

void check_raw_spectra_outliers_reference(const reference_input *reference,
                                          analysis_output *output, const check_limits *limits) {
    if (has_spike(reference->reference_spectrum, *reference->pixel_count,
                  *reference->first_pixel, *reference->last_pixel, limits)) {
        orvane::raise_code(output, 30100);
    }
}

void check_reference_scans_stability(const reference_input *reference, analysis_output *output,
                                     const check_limits *limits) {
    const auto n = static_cast<std::int32_t>(*reference->pixel_count);
    const auto m = static_cast<std::int32_t>(*reference->reference_scan_count);
    const double *scans = reference->reference_scans;

    // The scans are not copied: each normalised value scan[p] / sum is
    // formed again wherever it is needed, by the same single division, so
    // the mean scan and the distances carry the bits that normalising a
    // copy would give, with O(n + m) scratch instead of O(n * m).
    double *sums = ORVANE_SCRATCH(double, m);
    double *mean_scan = ORVANE_SCRATCH(double, n);
    double *distances = ORVANE_SCRATCH(double, m);

    for (std::int32_t k = 0; k < m; ++k) {
        vec_sum(n, scans + static_cast<std::ptrdiff_t>(k) * n, &sums[k]);
    }

    // Each pixel sums the normalised scans in scan order, scan 0 first.
    for (std::int32_t p = 0; p < n; ++p) mean_scan[p] = 0.0;
    for (std::int32_t k = 0; k < m; ++k) {
        const double *scan = scans + static_cast<std::ptrdiff_t>(k) * n;
        const double sum = sums[k];
        for (std::int32_t p = 0; p < n; ++p) mean_scan[p] = mean_scan[p] + scan[p] / sum;
    }
    for (std::int32_t p = 0; p < n; ++p) mean_scan[p] = mean_scan[p] / static_cast<double>(m);

    // Euclidean distance of each normalised scan to the mean scan, summed
    // as vec_distance sums.
    for (std::int32_t k = 0; k < m; ++k) {
        const double *scan = scans + static_cast<std::ptrdiff_t>(k) * n;
        const double sum = sums[k];
        double squares = 0.0;
        for (std::int32_t p = 0; p < n; ++p) {
            const double d = scan[p] / sum - mean_scan[p];
            squares = squares + d * d;
        }
        distances[k] = std::sqrt(squares);
    }

    // Without scans there is no distance to read (get_min would read the
    // first one even for an empty range); the spread of no values is then
    // stdev's -0.0, which only a negative limit lies below.
    if (m > 0) {
        double smallest = 0.0;
        get_min(0, m - 1, distances, &smallest);
        vec_subtract_scalar(m, &smallest, distances);
    }
    double centre = 0.0;
    double spread = 0.0;
    mean(m, distances, &centre);
    stdev(m, distances, &centre, &spread);
    if (spread > *limits->reference_scan_spread_limit) orvane::raise_code(output, 30110);
}

// ---------------------------------------------------------------------------
// Sample spectrum checks
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Result checks
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Kernel temperature test
// ---------------------------------------------------------------------------

namespace {

// Readings outside these ranges (or NaN) come from a missing or faulty
// sensor and take no part in the test; the ends are usable.
bool usable_reference_reading(double t) { return t >= -99.0 && t <= 60.0; }
bool usable_kernel_reading(double t) { return t >= -40.0 && t <= 80.0; }

void raise_in_batch(std::int32_t count, analysis_output *outputs, std::uint32_t code) {
    for (std::int32_t i = 0; i < count; ++i) orvane::raise_code(&outputs[i], code);
}

}  // namespace

void check_kernel_temperature(const int32_t *count, const sample_input *samples,
                              analysis_output *outputs, const check_limits *limits,
                              benchtop_result *result) {
    *result->kernel_temperature = std::numeric_limits<double>::quiet_NaN();
    const std::int32_t n = *count;
    if (n <= 0) return;

    // The kernel reading of the batch farthest from its own reference
    // reading; strict, so ties keep the first and an equal reading never wins.
    double largest = 0.0;
    double chosen = std::numeric_limits<double>::quiet_NaN();
    for (std::int32_t i = 0; i < n; ++i) {
        const double *t = samples[i].sample_hardware->kernel_temperatures;
        if (!usable_reference_reading(t[0])) continue;
        for (int j = 1; j < ORVANE_KERNEL_TEMPERATURE_COUNT; ++j) {
            if (!usable_kernel_reading(t[j])) continue;
            const double difference = std::fabs(t[0] - t[j]);
            if (difference > largest) {
                largest = difference;
                chosen = t[j];
            }
        }
    }
    *result->kernel_temperature = chosen;
    if (std::isnan(chosen)) return;

    // Every measurement of the batch shares the verdict, also those whose
    // readings were not usable.
    if (*limits->kernel_temperature_min > chosen) raise_in_batch(n, outputs, 10910);
    if (chosen > *limits->kernel_temperature_max) raise_in_batch(n, outputs, 10920);
    if (largest > *limits->kernel_temperature_difference_limit) raise_in_batch(n, outputs, 10930);
}

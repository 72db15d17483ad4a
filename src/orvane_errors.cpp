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
#include "internal/window.h"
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

using orvane::pixel_index;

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
    // The window clamped to the spectrum; without pixels nothing is judged.
    const orvane::index_window window = orvane::clamped_window(
        *reference->first_pixel, *reference->last_pixel, *reference->pixel_count);
    if (!window.readable) return;
    const auto first = static_cast<std::int32_t>(window.first);
    const auto last = static_cast<std::int32_t>(window.last);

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

void check_sample_scans_outliers(analysis_output *output, const check_limits *limits) {
    if (*output->accepted_scan_count == 0) {
        orvane::raise_code(output, 30300);
        return;
    }
    if (*limits->accepted_scans_min_percentage > *output->accepted_scan_percentage) {
        orvane::raise_code(output, 30310);
    }
}

void check_raw_spectra_outliers_sample(const sample_input *sample, analysis_output *output,
                                       const check_limits *limits) {
    if (has_spike(sample->sample_spectrum, *sample->pixel_count, *sample->first_pixel,
                  *sample->last_pixel, limits)) {
        orvane::raise_code(output, 30200);
    }
}

void check_vendral_limits(const uint32_t *first_pixel, const uint32_t *last_pixel,
                          const double *vendral, analysis_output *output,
                          const check_limits *limits) {
    // Without the pixel count only the start can be clamped (to pixel 1);
    // run_calculate hands in the window clamped to its spectrum. The end is
    // held where the toolkit's int32_t counting cannot wrap.
    const std::int64_t first = std::max<std::int64_t>(pixel_index(*first_pixel), 0);
    const std::int64_t last = std::min<std::int64_t>(pixel_index(*last_pixel), INT32_MAX - 1);
    double peak = 0.0;
    get_max(static_cast<std::int32_t>(first), static_cast<std::int32_t>(last), vendral, &peak);
    if (*limits->vendral_peak_min_limit > peak) orvane::raise_code(output, 40110);
    if (peak > *limits->vendral_peak_max_limit) orvane::raise_code(output, 40120);
}

void check_vendral_outliers(const uint32_t *pixel_count, const uint32_t *first_pixel,
                            const uint32_t *last_pixel, const double *vendral,
                            analysis_output *output, const check_limits *limits) {
    const auto n = static_cast<std::int32_t>(*pixel_count);
    // The smoothed spectrum, then in the same place its distance from the
    // vendral spectrum, pixel by pixel.
    double *deviation = ORVANE_SCRATCH(double, n);
    savitzkygolay(n, 2, 7, vendral, deviation);
    vec_absdiff(n, vendral, deviation, deviation);
    const orvane::index_window window = orvane::clamped_window(*first_pixel, *last_pixel, n);
    if (!window.readable) return;
    double largest = 0.0;
    get_max(static_cast<std::int32_t>(window.first), static_cast<std::int32_t>(window.last),
            deviation, &largest);
    if (largest > *limits->vendral_noise_limit) orvane::raise_code(output, 50100);
}

void check_pixel_nans_and_interpolate(const sample_input *sample, double *spectrum,
                                      analysis_output *output) {
    const std::int64_t n = *sample->pixel_count;
    const double *x = sample->pixel_axis;
    double *y = spectrum;
    if (n <= 2) return;

    // Only interior pixels are marked; the two end pixels never are.
    const auto marked = [n, y](std::int64_t p) {
        return p >= 1 && p <= n - 2 && !std::isfinite(y[p]);
    };
    std::int64_t marks = 0;
    for (std::int64_t p = 1; p <= n - 2; ++p) {
        if (marked(p)) ++marks;
    }
    if (marks == 0) return;

    // Centres that have two pixels on each side: 2 .. 60, or fewer on a
    // short spectrum. A mark outside them counts but is not repaired.
    const std::int64_t first_centre = 2;
    const std::int64_t last_centre = std::min<std::int64_t>(60, n - 3);
    for (std::int64_t c = first_centre; c <= last_centre; ++c) {
        if (marked(c) && (marked(c - 2) || marked(c - 1) || marked(c + 1) || marked(c + 2))) {
            orvane::raise_code(output, 50200);
            return;
        }
    }
    if (marks > 3) {
        orvane::raise_code(output, 50200);
        return;
    }

    // Marks lie at least three apart now, so each cubic runs through
    // original, unmarked values only.
    for (std::int64_t c = first_centre; c <= last_centre; ++c) {
        if (!marked(c)) continue;
        const double xs[4] = {x[c - 2], x[c - 1], x[c + 1], x[c + 2]};
        const double ys[4] = {y[c - 2], y[c - 1], y[c + 1], y[c + 2]};
        double a = 0.0, b = 0.0, k = 0.0, d = 0.0;
        polynomial_coefficients_3(xs, ys, &a, &b, &k, &d);
        const double v = x[c];
        y[c] = ((a * v * v * v + b * v * v) + k * v) + d;
    }
    orvane::raise_code(output, 50300);
}

// ---------------------------------------------------------------------------
// Result checks
// ---------------------------------------------------------------------------

void check_milligrams(const sample_input *sample, analysis_output *output,
                      const check_limits *limits) {
    const double total = *output->total_milligrams;
    const std::uint32_t mode = *sample->blockage_mode;
    if (*limits->milligrams_min_limit > total) orvane::raise_code(output, 60110);
    // In blockage mode an amount above the blockage limit is a blockage
    // (80010, check_blockage), not too many milligrams.
    if (mode == 1) {
        if (total > *limits->milligrams_max_limit && *limits->blockage_milligrams_limit > total) {
            orvane::raise_code(output, 60120);
        }
    } else if (mode == 0) {
        if (total > *limits->milligrams_max_limit) orvane::raise_code(output, 60120);
    }
}

void check_percentages(const sample_input *sample, analysis_output *output,
                       const check_limits *limits) {
    const std::uint32_t k = *sample->constituent_count;
    const double *percentages = output->percentages;
    // Below 20 mg a linear model reports zeros, which are not judged; a NaN
    // total is.
    if (orvane::text_is(sample->method, "sbc") && 20.0 > *output->total_milligrams) return;
    if (k == 0) return;

    for (std::uint32_t i = 0; i < k; ++i) {
        if (std::isnan(percentages[i])) {
            orvane::raise_code(output, 70130);
            break;
        }
    }
    for (std::uint32_t i = 0; i < k; ++i) {
        if (*limits->percentage_limits[i].min > percentages[i]) {
            orvane::raise_code(output, 70110);
            break;
        }
    }
    for (std::uint32_t i = 0; i < k; ++i) {
        if (percentages[i] > *limits->percentage_limits[i].max) {
            orvane::raise_code(output, 70120);
            break;
        }
    }
}

void check_blockage(const sample_input *sample, analysis_output *output,
                    const check_limits *limits) {
    if (*output->total_milligrams > *limits->blockage_milligrams_limit) {
        orvane::raise_code(output, 80010);
        return;
    }

    const auto n = static_cast<std::int32_t>(*sample->pixel_count);
    const blockage_history *history = sample->blockage_history;
    const auto h = static_cast<std::int32_t>(*history->stored_count);
    const double *current = history->current_spectrum;
    const double *stored = history->stored_spectra;
    // The window clamped to the spectrum; without pixels there is no
    // spectrum to compare and nothing is judged.
    const orvane::index_window window =
        orvane::clamped_window(*sample->first_pixel, *sample->last_pixel, n);
    if (!window.readable) return;
    const std::int64_t first = window.first;
    const std::int64_t last = window.last;

    // Every spectrum is divided by the current spectrum's window maximum
    // and set to 0 outside the window. The normalised stored spectra are not
    // kept: each is formed again where it is needed, by the same division,
    // so the scratch stays O(n + h) however many spectra are stored.
    double peak = 0.0;
    get_max(static_cast<std::int32_t>(first), static_cast<std::int32_t>(last), current, &peak);
    double *normalised_current = ORVANE_SCRATCH(double, n);
    double *mean_stored = ORVANE_SCRATCH(double, n);
    double *normalised_stored = ORVANE_SCRATCH(double, n);
    double *current_similarity = ORVANE_SCRATCH(double, h);
    double *history_similarity = ORVANE_SCRATCH(double, h);

    const auto inside = [first, last](std::int32_t p) { return p >= first && p <= last; };
    const auto normalise = [&](const double *spectrum, double *out) {
        for (std::int32_t p = 0; p < n; ++p) out[p] = inside(p) ? spectrum[p] / peak : 0.0;
    };
    normalise(current, normalised_current);

    // The mean sums the normalised stored spectra in order, spectrum 0 first.
    for (std::int32_t p = 0; p < n; ++p) mean_stored[p] = 0.0;
    for (std::int32_t i = 0; i < h; ++i) {
        const double *spectrum = stored + static_cast<std::ptrdiff_t>(i) * n;
        for (std::int32_t p = 0; p < n; ++p) {
            if (inside(p)) mean_stored[p] = mean_stored[p] + spectrum[p] / peak;
        }
    }
    for (std::int32_t p = 0; p < n; ++p) {
        if (inside(p)) mean_stored[p] = mean_stored[p] / static_cast<double>(h);
    }

    bool current_differs = false;
    bool history_differs = false;
    for (std::int32_t i = 0; i < h; ++i) {
        normalise(stored + static_cast<std::ptrdiff_t>(i) * n, normalised_stored);
        double distance = 0.0;
        vec_distance(n, normalised_current, normalised_stored, &distance);
        if (distance > *limits->blockage_distance_limit) current_differs = true;
        vec_distance(n, mean_stored, normalised_stored, &distance);
        if (distance > *limits->blockage_history_distance_limit) history_differs = true;
        cosine_similarity(n, normalised_current, normalised_stored, &current_similarity[i]);
        cosine_similarity(n, mean_stored, normalised_stored, &history_similarity[i]);
    }
    // The spectra vary: some stored spectrum lies far from the current one
    // and some (perhaps another) far from the mean of the stored ones.
    if (current_differs && history_differs) return;

    // Spectra that hardly change from one to the next mean a blocked flow.
    // No stored spectra give spreads of 0 (stdev of no values).
    double centre = 0.0;
    double current_spread = 0.0;
    double history_spread = 0.0;
    mean(h, current_similarity, &centre);
    stdev(h, current_similarity, &centre, &current_spread);
    mean(h, history_similarity, &centre);
    stdev(h, history_similarity, &centre, &history_spread);
    if (*limits->blockage_similarity_spread_limit > current_spread ||
        *limits->blockage_history_similarity_spread_limit > history_spread) {
        orvane::raise_code(output, 80000);
    }
}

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

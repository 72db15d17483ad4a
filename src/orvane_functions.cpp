// Measurement processing and the clearing of the output record.
//
// The exported functions defined here are declared in orvane.h, inside
// extern "C"; their definitions take that linkage from the declarations.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "internal/gpr.h"
#include "internal/lanes.h"
#include "internal/pipeline.h"
#include "internal/scratch.h"
#include "internal/text.h"
#include "internal/toolkit.h"
#include "internal/window.h"
#include "orvane.h"

void initialize_output_structure(const sample_input *input, analysis_output *output,
                                 uint32_t capacity) {
    const uint32_t n = *input->pixel_count;
    const uint32_t c = *input->constituent_count;
    for (uint32_t p = 0; p < n; ++p) output->dark_spectrum[p] = 0.0;
    for (uint32_t p = 0; p < n; ++p) output->reference_spectrum[p] = 0.0;
    for (uint32_t p = 0; p < n; ++p) output->sample_spectrum[p] = 0.0;
    *output->total_milligrams = 0.0;
    for (uint32_t i = 0; i < c; ++i) output->milligrams[i] = 0.0;
    for (uint32_t i = 0; i < c; ++i) output->percentages[i] = 0.0;
    *output->error_count = 0;
    for (uint32_t i = 0; i < capacity; ++i) output->errors[i] = 0;
    for (int i = 0; i < ORVANE_FLAG_BYTES; ++i) output->error_flags[i] = 0;
}

// ---------------------------------------------------------------------------
// Reference spectra from scans
// ---------------------------------------------------------------------------

void calculate_references_from_scans(reference_input *reference, analysis_output *output) {
    const uint32_t n = *reference->pixel_count;
    const uint32_t m = *reference->reference_scan_count;
    double *dark = reference->dark_spectrum;
    double *white = reference->reference_spectrum;

    // The record's spectra are the accumulators: each pixel sums its scans
    // in scan order, scan 0 first.
    for (uint32_t p = 0; p < n; ++p) dark[p] = 0.0;
    for (uint32_t p = 0; p < n; ++p) white[p] = 0.0;
    for (uint32_t k = 0; k < m; ++k) {
        const double *dark_scan = reference->dark_scans + static_cast<std::size_t>(k) * n;
        const double *white_scan = reference->reference_scans + static_cast<std::size_t>(k) * n;
        for (uint32_t p = 0; p < n; ++p) {
            dark[p] = dark[p] + dark_scan[p];
            white[p] = white[p] + white_scan[p];
        }
    }

    // Divided by the count even when it is 0: no scans give NaN (0 / 0), not
    // a spectrum of zeros that would pass for a measured level.
    const double count = static_cast<double>(m);
    for (uint32_t p = 0; p < n; ++p) {
        dark[p] = dark[p] / count;
        output->dark_spectrum[p] = dark[p];
        white[p] = white[p] / count;
        output->reference_spectrum[p] = white[p];
    }
}

// ---------------------------------------------------------------------------
// Sample spectrum from scans
// ---------------------------------------------------------------------------

namespace {

// The vendral ratio v = (W - D) / (S - D) - 1 of n pixels, unguarded: a
// pixel where S equals the dark level gives an infinity (or NaN), which the
// checks then see. calculate_vendral applies it to the sample spectrum, the
// screening to single scans, the auto-stop to the head of each spectrum.
void vendral_ratio(uint32_t n, const double *W, const double *D, const double *S,
                   double *v) noexcept {
    orvane::vendral_ratio_lanes(orvane::widest_lane_path(), n, W, D, S, v);
}

// The vendral spectrum of one sample scan.
void scan_vendral(const sample_input *sample, const double *scan, double *v) noexcept {
    vendral_ratio(*sample->pixel_count, sample->reference_spectrum, sample->dark_spectrum, scan,
                  v);
}


enum class result_method { sbc, gpr, none };

result_method method_of(const sample_input *sample) noexcept {
    if (orvane::text_is(sample->method, "sbc")) return result_method::sbc;
    if (orvane::text_is(sample->method, "gpr")) return result_method::gpr;
    return result_method::none;
}

}  // namespace

namespace orvane {

smoothing_plan plan_sample_smoothing(const sample_input *sample, double *store,
                                     std::int32_t *segments) noexcept {
    return plan_smoothing(sample->pixel_axis, sample->calibration_axis,
                          static_cast<std::int32_t>(*sample->pixel_count),
                          sample->smoothing_lambda, store, segments);
}

void sample_from_scans(sample_input *sample, analysis_output *output, const check_limits *limits,
                       const smoothing_plan &plan) noexcept {
    const uint32_t n = *sample->pixel_count;
    const uint32_t m = *sample->sample_scan_count;
    const uint32_t c = *sample->constituent_count;
    const result_method method = method_of(sample);
    const double *scans = sample->sample_scans;
    const auto scan = [scans, n](uint32_t k) { return scans + static_cast<std::size_t>(k) * n; };

    // The window clamped to the spectrum, counted from 0 and signed, so
    // nothing wraps. Without pixels no peak is read.
    const orvane::index_window window =
        orvane::clamped_window(*sample->first_pixel, *sample->last_pixel, n);
    const std::int64_t f = window.first;
    const std::int64_t l = window.last;

    // The milligram test runs for "sbc", and for "gpr" with total models.
    const bool gpr_totals = method == result_method::gpr &&
                            *sample->gpr_calibration->total_model_count != 0;
    const bool milligram_test = method == result_method::sbc || gpr_totals;

    // The shape screening takes every second window pixel from f, h + 1 of
    // them. It needs a window of at least one pixel whose points all lie in
    // the spectrum; without one it rejects nothing.
    const std::int64_t K = *sample->window_pixel_count;
    const std::int64_t h = (K - 1) / 2;
    const bool shape_screening = *limits->mahalanobis_screening == 1 && K >= 1 && f >= 0 &&
                                 f + 2 * h <= std::int64_t{n} - 1;
    const std::int64_t points = shape_screening ? h + 1 : 0;

    unsigned char *rejected = ORVANE_SCRATCH(unsigned char, m);
    // Scans go through the resampling `lanes` at a time, side by side; each
    // spectrum gets the bits it would get alone. The tests that follow see
    // the scans one by one in scan order, as before.
    const auto ni = static_cast<std::int32_t>(n);
    const std::int32_t lanes = smoothing_lane_count(ni);
    const lane_path path = widest_lane_path();
    double *work = ORVANE_SCRATCH(double, smoothing_lanes_doubles(ni));
    double *spectra_store = ORVANE_SCRATCH(double, static_cast<std::size_t>(n) * lanes);
    double *spectra[8];
    for (std::int32_t i = 0; i < lanes; ++i) {
        spectra[i] = spectra_store + static_cast<std::size_t>(i) * n;
    }
    // Lanes past the last scan repeat the first lane's spectrum. The
    // screening also takes the batch's spectra interleaved point by point,
    // for the linear model's dot products in lanes.
    double *interleaved = ORVANE_SCRATCH(double, static_cast<std::size_t>(n) * lanes);
    const auto resample = [&](std::int32_t used, double *interleaved_out) {
        for (std::int32_t i = used; i < lanes; ++i) {
            if (n > 0) std::memcpy(spectra[i], spectra[0], sizeof(double) * n);
        }
        apply_smoothing_lanes(path, plan, spectra, work, interleaved_out);
    };
    // The screening's points of each lane, their distances, and the scratch
    // of the distances.
    double *s = ORVANE_SCRATCH(double, static_cast<std::size_t>(points) * lanes);
    double *distance_scratch = ORVANE_SCRATCH(double, static_cast<std::size_t>(2 * points) * lanes);

    // The linear model's dot products of a batch, and the sum of its oil
    // coefficients (the same for every scan).
    double *dots = ORVANE_SCRATCH(double, static_cast<std::size_t>(c) * lanes);
    const double oil_abssum = milligram_test && method == result_method::sbc
                                  ? orvane::sbc_oil_abssum(sample)
                                  : 0.0;
    const bool sbc_dots = milligram_test && method == result_method::sbc;
    const double **coefficients = ORVANE_SCRATCH(const double *, c);
    for (uint32_t i = 0; sbc_dots && i < c; ++i) {
        coefficients[i] = sample->sbc_constituents[i].coefficients;
    }

    // Phase 1: screening, a batch of scans at a time.
    uint32_t rejected_even = 0;
    uint32_t rejected_odd = 0;
    for (uint32_t k0 = 0; k0 < m; k0 += static_cast<uint32_t>(lanes)) {
        const auto used = static_cast<std::int32_t>(
            std::min<uint32_t>(static_cast<uint32_t>(lanes), m - k0));
        bool reject[8] = {};
        bool any_resampled = false;
        for (std::int32_t i = 0; i < used; ++i) {
            double *v = spectra[i];
            scan_vendral(sample, scan(k0 + i), v);
            rejected[k0 + i] = 0;
            if (window.readable) {
                const double peak =
                    max_lanes(path, static_cast<std::int32_t>(f), static_cast<std::int32_t>(l), v);
                if (*limits->vendral_peak_min_limit > peak) reject[i] = true;
            }
            // The resampled spectrum serves the two tests below only.
            if (!reject[i] && (milligram_test || shape_screening)) any_resampled = true;
        }
        if (any_resampled) resample(used, sbc_dots ? interleaved : nullptr);

        // The linear model's dot products for the scans that take the
        // milligram test, side by side; the milligrams follow in scan order.
        // Every lane's products are formed; those of rejected scans go unused.
        const double *lane_dots[8] = {};
        if (sbc_dots && any_resampled) {
            orvane::dot_products_lanes(path, lanes, n, c, coefficients, interleaved, dots);
            for (std::int32_t i = 0; i < used; ++i) {
                if (!reject[i]) lane_dots[i] = dots + static_cast<std::size_t>(i) * c;
            }
        }

        // The totals of the GPR models for the scans that take the milligram
        // test, side by side: each model's training inputs are read once for
        // the batch. Each total has the bits calculate_total_milligrams_gpr
        // gives it, and is handed on in scan order below.
        double gpr_total[8];
        if (milligram_test && method == result_method::gpr) {
            const double *tested[8];
            std::int32_t tested_lane[8];
            int tested_count = 0;
            for (std::int32_t i = 0; i < used; ++i) {
                if (reject[i]) continue;
                tested[tested_count] = spectra[i];
                tested_lane[tested_count] = i;
                ++tested_count;
            }
            double totals[8];
            if (tested_count > 0) {
                orvane::total_milligrams_gpr_many(sample->gpr_calibration, tested_count, tested,
                                                  totals);
            }
            for (int t = 0; t < tested_count; ++t) gpr_total[tested_lane[t]] = totals[t];
        }

        const double *screened[8];
        std::int32_t screened_lane[8];
        int screened_count = 0;
        for (std::int32_t i = 0; i < used; ++i) {
            const double *v = spectra[i];
            if (!reject[i] && milligram_test) {
                if (method == result_method::sbc) {
                    orvane::milligrams_sbc_from_dots(sample, lane_dots[i], oil_abssum, output);
                } else {
                    *output->total_milligrams = gpr_total[i];
                }
                calculate_flow_rate(sample, output);
                const double t = *output->total_milligrams;
                if (*limits->milligrams_min_limit > t || t > *limits->milligrams_max_limit) {
                    reject[i] = true;
                }
            }
            if (!reject[i] && shape_screening) {
                // Every second window pixel from f, scaled by its extremes.
                double *p = s + static_cast<std::size_t>(screened_count) * points;
                screening_points(path, static_cast<std::int32_t>(points), v + f, p);
                screened[screened_count] = p;
                screened_lane[screened_count] = i;
                ++screened_count;
            }
        }
        if (screened_count > 0) {
            double distances[8];
            orvane::mahalanobis_distances(screened_count, static_cast<std::int32_t>(points),
                                          screened, limits->mahalanobis_mean,
                                          limits->mahalanobis_inverse_covariance, distances,
                                          distance_scratch);
            for (int i = 0; i < screened_count; ++i) {
                if (distances[i] > *limits->mahalanobis_limit) reject[screened_lane[i]] = true;
            }
        }

        for (std::int32_t i = 0; i < used; ++i) {
            const uint32_t k = k0 + static_cast<uint32_t>(i);
            if (reject[i]) {
                rejected[k] = 1;
                if (k % 2 == 0) {
                    ++rejected_even;
                } else {
                    ++rejected_odd;
                }
            }
        }
    }

    // Phase 2: as many even as odd scans rejected. Each walk goes once over
    // the scans of its parity, from the lowest; when they run out first the
    // counters stay unequal.
    for (uint32_t k = 1; k < m && rejected_odd < rejected_even; k += 2) {
        if (rejected[k] == 0) {
            rejected[k] = 1;
            ++rejected_odd;
        }
    }
    for (uint32_t k = 0; k < m && rejected_even < rejected_odd; k += 2) {
        if (rejected[k] == 0) {
            rejected[k] = 1;
            ++rejected_even;
        }
    }
    const uint32_t accepted = m - rejected_even - rejected_odd;
    *output->accepted_scan_count = accepted;

    // Phase 3: the mean of the kept scans, or of all scans when none is
    // kept, summed pixel by pixel in scan order in the record's spectrum.
    const bool all_scans = accepted == 0;
    const auto processed = [&](uint32_t k) { return all_scans || rejected[k] == 0; };
    double *spectrum = sample->sample_spectrum;
    orvane::scan_sums_lanes(path, n, m, scans, all_scans ? nullptr : rejected, spectrum);
    // No scans at all: 0 / 0, a NaN spectrum.
    const double count = static_cast<double>(all_scans ? m : accepted);
    for (uint32_t p = 0; p < n; ++p) {
        spectrum[p] = spectrum[p] / count;
        output->sample_spectrum[p] = spectrum[p];
    }
    *output->accepted_scan_percentage =
        100.0 * (static_cast<double>(accepted) / static_cast<double>(m));

    // Phase 4: the results of every processed scan, one row each.
    if (*sample->scan_results_enabled == 0 || m == 0) return;
    std::size_t row = 0;
    uint32_t next = 0;
    while (next < m) {
        uint32_t batch[8];
        std::int32_t used = 0;
        for (; next < m && used < lanes; ++next) {
            if (processed(next)) batch[used++] = next;
        }
        if (used == 0) break;
        for (std::int32_t i = 0; i < used; ++i) scan_vendral(sample, scan(batch[i]), spectra[i]);
        resample(used, nullptr);
        for (std::int32_t i = 0; i < used; ++i) {
            const double *v = spectra[i];
            if (method == result_method::sbc) {
                calculate_results_sbc(sample, v, output);
            } else if (method == result_method::gpr) {
                calculate_results_gpr(sample, v, output);
            }
            for (uint32_t j = 0; j < c; ++j) {
                output->scan_percentages[row * c + j] = output->percentages[j];
            }
            ++row;
        }
    }
}

}  // namespace orvane

void calculate_sample_from_scans(sample_input *sample, analysis_output *output,
                                 const check_limits *limits) {
    const auto n = static_cast<std::int32_t>(*sample->pixel_count);
    double *store = ORVANE_SCRATCH(double, orvane::smoothing_plan_doubles(n));
    std::int32_t *segments = ORVANE_SCRATCH(std::int32_t, n);
    const orvane::smoothing_plan plan = orvane::plan_sample_smoothing(sample, store, segments);
    orvane::sample_from_scans(sample, output, limits, plan);
}

// ---------------------------------------------------------------------------
// Vendral spectrum, x-axis resampling and flow rate
// ---------------------------------------------------------------------------

void calculate_vendral(const sample_input *sample, double *target) {
    vendral_ratio(*sample->pixel_count, sample->reference_spectrum, sample->dark_spectrum,
                  sample->sample_spectrum, target);
}

void calculate_to_new_x_axis(const sample_input *sample, double *spectrum, int16_t mode) {
    const auto n = static_cast<std::int32_t>(*sample->pixel_count);
    if (mode == 0) {
        linear_interpolation(sample->pixel_axis, sample->calibration_axis, n, spectrum);
    } else if (mode == 1) {
        cubic_spline_smooth(sample->pixel_axis, sample->calibration_axis, n, spectrum,
                            sample->smoothing_lambda);
    }
}

void calculate_flow_rate(const sample_input *sample, analysis_output *output) {
    *output->flow_rate = sample->flow_factor == nullptr
                             ? std::numeric_limits<double>::quiet_NaN()
                             : *output->total_milligrams * *sample->flow_factor;
}

// ---------------------------------------------------------------------------
// Linear-model results and the GPR result dispatch
// ---------------------------------------------------------------------------

namespace {

// The position of the constituent called `name` among the c of the linear
// model: the last one so called, or `fallback` when none is. The fallback
// may lie at or beyond c; callers check before they read there (asserted
// in debug builds).
std::uint32_t constituent_position(const sample_input *sample, const char *name,
                                   std::uint32_t fallback) noexcept {
    const std::uint32_t c = *sample->constituent_count;
    std::uint32_t position = fallback;
    for (std::uint32_t i = 0; i < c; ++i) {
        if (orvane::text_is(sample->sbc_constituents[i].name, name)) position = i;
    }
    return position;
}

// A factor or a term of the linear model applies unless it is NaN.
double scaled(double value, const double *factor) noexcept {
    return std::isnan(*factor) ? value : value * *factor;
}
double shifted(double value, const double *term) noexcept {
    return std::isnan(*term) ? value : value + *term;
}

}  // namespace

namespace orvane {

// The linear model's milligrams and total from the dot products of its
// coefficient vectors with the spectrum (dots[i] for constituent i, each
// summed as vec_dot sums it): what calculate_milligrams_sbc does after its
// dot products, in its order. oil_abssum is vec_abssum of the oil
// coefficients, read only when the oil rule can apply.
void milligrams_sbc_from_dots(const sample_input *sample, const double *dots, double oil_abssum,
                              analysis_output *output) noexcept {
    const std::uint32_t c = *sample->constituent_count;
    const sbc_constituent *model = sample->sbc_constituents;
    double *milligrams = output->milligrams;
    // Host-supplied milligrams are indexed in the model's constituent order.
    const bool supplied = *sample->dft_milligrams->enabled == 1;

    for (std::uint32_t i = 0; i < c; ++i) {
        double value = dots[i];
        value = scaled(value, model[i].milligram_slope);
        value = shifted(value, model[i].milligram_intercept);
        milligrams[i] = supplied ? sample->dft_milligrams->milligrams[i] : value;
    }

    // An oil vector whose absolute values sum to less than 10 is no
    // regression but a fixed oil share of s percent of protein,
    // carbohydrate and oil together. It also applies to supplied milligrams.
    // A model too small to hold the oil or the carbohydrate position (the
    // defaults 3 and 2 when the names are missing) has no such rule; the
    // protein position is then below c as well.
    const std::uint32_t protein = constituent_position(sample, "protein", 0);
    const std::uint32_t carbohydrate = constituent_position(sample, "carbohydrate", 2);
    const std::uint32_t oil = constituent_position(sample, "oil", 3);
    if (oil < c && carbohydrate < c) {
        assert(protein < c);
        const double s = oil_abssum;
        if (10.0 > s) {
            milligrams[oil] = s / (100.0 - s) * (milligrams[protein] + milligrams[carbohydrate]);
        }
    }

    vec_sum(static_cast<std::int32_t>(c), milligrams, output->total_milligrams);
}

// vec_abssum of the oil coefficients where the oil rule can apply, else 0.
double sbc_oil_abssum(const sample_input *sample) noexcept {
    const auto n = static_cast<std::int32_t>(*sample->pixel_count);
    const std::uint32_t c = *sample->constituent_count;
    const std::uint32_t carbohydrate = constituent_position(sample, "carbohydrate", 2);
    const std::uint32_t oil = constituent_position(sample, "oil", 3);
    double s = 0.0;
    if (oil < c && carbohydrate < c) vec_abssum(n, sample->sbc_constituents[oil].coefficients, &s);
    return s;
}

}  // namespace orvane

void calculate_milligrams_sbc(const sample_input *sample, const double *spectrum,
                              analysis_output *output) {
    const auto n = static_cast<std::int32_t>(*sample->pixel_count);
    const std::uint32_t c = *sample->constituent_count;
    const sbc_constituent *model = sample->sbc_constituents;
    double *dots = ORVANE_SCRATCH(double, c);
    for (std::uint32_t i = 0; i < c; ++i) vec_dot(n, model[i].coefficients, spectrum, &dots[i]);
    orvane::milligrams_sbc_from_dots(sample, dots, orvane::sbc_oil_abssum(sample), output);
}

void calculate_percentages(const sample_input *sample, analysis_output *output) {
    const std::uint32_t c = *sample->constituent_count;
    const sbc_constituent *model = sample->sbc_constituents;
    double *milligrams = output->milligrams;
    double *percentages = output->percentages;
    const double total = *output->total_milligrams;

    // Below 20 mg there is too little sample to share out; a NaN total goes on.
    if (20.0 > total) {
        for (std::uint32_t i = 0; i < c; ++i) percentages[i] = 0.0;
        return;
    }
    if (c == 0) return;

    const std::uint32_t moisture = constituent_position(sample, "moisture", 0);
    const std::uint32_t carbohydrate = constituent_position(sample, "carbohydrate", 0);
    assert(moisture < c && carbohydrate < c);
    double *wet = ORVANE_SCRATCH(double, c);

    // Moisture is a share of the whole sample, everything else a share of
    // the dry matter.
    const double moisture_milligrams = milligrams[moisture];
    for (std::uint32_t i = 0; i < c; ++i) {
        percentages[i] = i == moisture ? milligrams[i] / total * 100.0
                                       : milligrams[i] / (total - moisture_milligrams) * 100.0;
    }
    for (std::uint32_t i = 0; i < c; ++i) {
        double p = percentages[i];
        p = scaled(p, model[i].percentage_slope);
        p = shifted(p, model[i].percentage_intercept);
        p = scaled(p, model[i].bias_slope);
        p = shifted(p, model[i].bias_intercept);
        percentages[i] = p;
    }

    // To the wet basis, then carbohydrate as what the others leave of 100.
    const double u = percentages[moisture];
    for (std::uint32_t i = 0; i < c; ++i) {
        wet[i] = i == moisture ? u : (100.0 - u) / 100.0 * percentages[i];
    }
    wet[carbohydrate] = 100.0;
    for (std::uint32_t i = 0; i < c; ++i) {
        if (i != carbohydrate) wet[carbohydrate] = wet[carbohydrate] - wet[i];
    }

    // The milligrams follow the wet percentages and add up to the total.
    for (std::uint32_t i = 0; i < c; ++i) milligrams[i] = wet[i] / 100.0 * total;

    // The reporting basis; a non-"wet" moisture constituent is rebased too.
    const double reported_moisture = wet[moisture];
    for (std::uint32_t i = 0; i < c; ++i) {
        percentages[i] = orvane::text_is(model[i].moisture_basis, "wet")
                             ? wet[i]
                             : (100.0 - *model[i].fixed_moisture) * wet[i] /
                                   (100.0 - reported_moisture);
    }
}

void calculate_results_sbc(const sample_input *sample, const double *spectrum,
                           analysis_output *output) {
    calculate_milligrams_sbc(sample, spectrum, output);
    calculate_flow_rate(sample, output);
    calculate_percentages(sample, output);
}

void calculate_results_gpr(const sample_input *sample, const double *spectrum,
                           analysis_output *output) {
    const gpr_calibration *calibration = sample->gpr_calibration;
    // Without total models the calibration leaves total_milligrams and
    // flow_rate to whoever wrote them before.
    if (*calibration->total_model_count != 0) {
        calculate_total_milligrams_gpr(calibration, spectrum, output);
        calculate_flow_rate(sample, output);
    }
    if (orvane::text_is(calibration->domain, "milligram")) {
        calculate_milligram_domain_gpr(calibration, spectrum, output);
    } else if (orvane::text_is(calibration->domain, "percentage")) {
        calculate_percentage_domain_gpr(calibration, spectrum, output);
    }
    if (*sample->dft_milligrams->enabled == 1) {
        calculate_dft_milligrams_gpr(sample, output);
        // The supplied milligrams replace the total: the flow rate follows it.
        calculate_flow_rate(sample, output);
    }
}

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

namespace {

// 1 when value lies in [lowest, highest], ends included; 0 when it lies
// outside or is NaN. A NaN end switches only its own side off.
std::uint32_t within_range(double value, double lowest, double highest) {
    if (std::isnan(value) || lowest > value || value > highest) return 0;
    return 1;
}

// The noise scale setting: the seven codes 0x300, 0x500, ... 0xF00 stand for
// the factors 50 to 350; every other code is itself the factor.
double noise_scale_factor(std::uint32_t code) {
    switch (code) {
        case 0x300: return 50.0;
        case 0x500: return 100.0;
        case 0x700: return 150.0;
        case 0x900: return 200.0;
        case 0xB00: return 250.0;
        case 0xD00: return 300.0;
        case 0xF00: return 350.0;
        default: return static_cast<double>(code);
    }
}

}  // namespace

void calculate_diagnostics_temperature(const diagnostics_input *input,
                                       diagnostics_output *output) {
    const double t0 = *input->temperature_0;
    const double t1 = *input->temperature_1;
    const double t2 = *input->temperature_2;
    *output->temperature_0_ok =
        within_range(t0, *input->temperature_0_min, *input->temperature_0_max);
    *output->temperature_0 = t0;
    *output->temperature_1_ok =
        within_range(t1, *input->temperature_1_min, *input->temperature_1_max);
    *output->temperature_1 = t1;
    *output->temperature_2_ok =
        within_range(t2, *input->temperature_2_min, *input->temperature_2_max);
    *output->temperature_2 = t2;
}

void calculate_diagnostics_spectrum_level(const diagnostics_input *input,
                                          diagnostics_output *output) {
    const double level = *input->level;
    *output->level_ok = within_range(level, *input->level_min, *input->level_max);
    *output->level = level;

    // Only the window pixels of the averaged scans are compared, so only they
    // are averaged. Pixels count from 1 in the record.
    // The window is clamped to the spectrum. An empty one (first pixel
    // after the last, wherever they lie), or none at all without pixels,
    // compares nothing.
    const std::int64_t n = *input->pixel_count;
    const std::uint32_t s = *input->scans_per_group;
    const orvane::index_window window =
        orvane::clamped_window(*input->first_pixel, *input->last_pixel, n);
    const std::int64_t first = window.first;
    const std::int64_t last = window.last;
    const bool empty = !window.readable || *input->first_pixel > *input->last_pixel;
    const std::int64_t width = empty ? 0 : last - first + 1;
    double *sums = ORVANE_SCRATCH(double, width);
    for (std::int64_t p = 0; p < width; ++p) sums[p] = 0.0;
    // Scan after scan, so each pixel still sums its scans in order.
    for (std::uint32_t k = 0; k < s; ++k) {
        const double *scan = input->scans + static_cast<std::int64_t>(k) * n + first;
        for (std::int64_t p = 0; p < width; ++p) sums[p] = sums[p] + scan[p];
    }
    const double *reference = input->reference_spectrum + first;
    double deviation = 0.0;
    for (std::int64_t p = 0; p < width; ++p) {
        const double average = sums[p] / static_cast<double>(s);  // s = 0: NaN, passed over
        deviation = orvane::fmax_of(deviation, std::fabs(average - reference[p]));
    }
    *output->deviation_ok = deviation > *input->deviation_limit ? 0 : 1;
    *output->deviation = deviation;
}

void calculate_diagnostics_noise_level(const diagnostics_input *input,
                                       diagnostics_output *output) {
    const std::uint32_t n = *input->pixel_count;
    const std::uint32_t s = *input->scans_per_group;
    const std::uint32_t g = *input->group_count;
    const std::uint32_t c = *input->noise_average_count;

    // Row b: the pixel-wise mean of the s scans of group b.
    double *matrix = ORVANE_SCRATCH(double, static_cast<std::size_t>(g) * n);
    double *values = ORVANE_SCRATCH(double, n);
    for (std::uint32_t b = 0; b < g; ++b) {
        double *row = matrix + static_cast<std::size_t>(b) * n;
        for (std::uint32_t p = 0; p < n; ++p) row[p] = 0.0;
        for (std::uint32_t k = 0; k < s; ++k) {
            const std::size_t scan = static_cast<std::size_t>(b) * s + k;
            const double *x = input->scans + scan * n;
            for (std::uint32_t p = 0; p < n; ++p) row[p] = row[p] + x[p];
        }
        for (std::uint32_t p = 0; p < n; ++p) row[p] = row[p] / static_cast<double>(s);
    }

    // Centre the columns; `values` holds the column means until the singular
    // values overwrite it.
    for (std::uint32_t p = 0; p < n; ++p) values[p] = 0.0;
    for (std::uint32_t b = 0; b < g; ++b) {
        const double *row = matrix + static_cast<std::size_t>(b) * n;
        for (std::uint32_t p = 0; p < n; ++p) values[p] = values[p] + row[p];
    }
    for (std::uint32_t p = 0; p < n; ++p) values[p] = values[p] / static_cast<double>(g);
    for (std::uint32_t b = 0; b < g; ++b) {
        double *row = matrix + static_cast<std::size_t>(b) * n;
        for (std::uint32_t p = 0; p < n; ++p) row[p] = row[p] - values[p];
    }

    std::int32_t not_converged = 0;
    singular_values(static_cast<std::int32_t>(g), static_cast<std::int32_t>(n), matrix, values,
                    &not_converged);
    // The leading min(g, n) values; none (g = 0) gives a NaN median.
    double median = 0.0;
    get_median(static_cast<std::int32_t>(std::min(g, n)), values, &median);

    // In doubles: as unsigned integers (s - 1) / (g - 1) would truncate, wrap
    // at s = 0 and divide by zero at g = 1.
    const double a = std::sqrt((static_cast<double>(s) - 1.0) / (static_cast<double>(g) - 1.0));
    const double b = std::sqrt(static_cast<double>(c));
    const double factor = noise_scale_factor(*input->noise_scale_code);
    const double noise = ((a / b) * factor / 4.2902137876141255) * median;
    *output->noise = noise;
    *output->noise_ok = noise > *input->noise_limit ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Running average of results
// ---------------------------------------------------------------------------

void calculate_running_average(const double *history, const sample_input *sample,
                               analysis_output *output, const check_limits *limits) {
    const std::uint32_t rows = *sample->history_row_count;
    const std::uint32_t q = *sample->constituent_count;
    const double z_limit = *limits->running_average_z_limit;
    double *averages = output->running_averages;  // each written once, below

    double *kept = ORVANE_SCRATCH(double, rows);
    double *z = ORVANE_SCRATCH(double, rows);
    for (std::uint32_t j = 0; j < q; ++j) {
        std::int32_t k = 0;
        for (std::uint32_t i = 0; i < rows; ++i) {
            const double v = history[static_cast<std::size_t>(i) * q + j];
            if (v > 0.1) kept[k++] = v;  // NaN is never greater
        }
        double average = std::numeric_limits<double>::quiet_NaN();
        if (k == 1) {
            average = kept[0];
        } else if (k > 1) {
            double mu = 0.0;
            double sd = 0.0;
            mean(k, kept, &mu);
            stdev(k, kept, &mu, &sd);
            if (sd < 0.2) {
                // The plain mean: the kept values summed in order over k.
                average = mu;
            } else {
                z_score(k, kept, &mu, &sd, z);
                double sum = 0.0;
                std::int32_t used = 0;
                for (std::int32_t i = 0; i < k; ++i) {
                    if (std::fabs(z[i]) < z_limit) {
                        sum = sum + kept[i];
                        ++used;
                    }
                }
                if (used > 0) average = sum / static_cast<double>(used);
            }
        }
        averages[j] = average;
    }
}

// ---------------------------------------------------------------------------
// Outlier screening of result series
// ---------------------------------------------------------------------------

void calculate_find_outliers(const int32_t *count, const uint32_t *method, const int32_t *window,
                             analysis_output *results) {
    const std::int32_t n = *count;
    if (n <= 0) return;
    std::uint32_t *screened = ORVANE_SCRATCH(std::uint32_t, n);
    std::uint32_t *flags = ORVANE_SCRATCH(std::uint32_t, n);
    double *series = ORVANE_SCRATCH(double, n);
    double *trend = ORVANE_SCRATCH(double, n);

    std::int32_t k = 0;
    for (std::int32_t r = 0; r < n; ++r) {
        if (*results[r].error_count != 0) {
            *results[r].outlier_flag = 1;
        } else {
            *results[r].outlier_flag = 0;
            screened[k] = static_cast<std::uint32_t>(r);
            flags[k] = 0;
            ++k;
        }
    }
    if (k < 5) return;

    void (*test)(int32_t, const double *, uint32_t *) = nullptr;
    switch (*method) {
        case 1: test = find_outliers_z_score; break;
        case 2: test = find_outliers_median; break;
        case 3: test = find_outliers_gesd; break;
        default: break;
    }
    if (test != nullptr) {
        // Protein (0), then moisture (1), into the same flags: a result
        // flagged on protein stays flagged.
        for (int constituent = 0; constituent < 2; ++constituent) {
            for (std::int32_t i = 0; i < k; ++i) {
                series[i] = results[screened[i]].percentages[constituent];
            }
            moving_mean(k, *window, series, trend);
            for (std::int32_t i = 0; i < k; ++i) series[i] = series[i] - trend[i];
            test(k, series, flags);
        }
    }
    for (std::int32_t i = 0; i < k; ++i) {
        *results[screened[i]].outlier_flag = flags[i] != 0 ? 1 : 0;
    }
}

// ---------------------------------------------------------------------------
// Benchtop output and auto-stop
// ---------------------------------------------------------------------------

namespace {

// Pixels of the vendral spectrum (from 0, both included) whose largest
// value is a measurement's peak.
constexpr std::int32_t peak_first_pixel = 8;
constexpr std::int32_t peak_last_pixel = 58;

// The vendral peak of one measurement. Only the pixels up to the end of the
// peak window are formed; `vendral` holds peak_last_pixel + 1 values.
double vendral_peak(const sample_input &measurement, double *vendral) {
    vendral_ratio(peak_last_pixel + 1, measurement.reference_spectrum,
                  measurement.dark_spectrum, measurement.sample_spectrum, vendral);
    double peak = 0.0;
    get_max(peak_first_pixel, peak_last_pixel, vendral, &peak);
    return peak;
}

}  // namespace

void calculate_benchtop_output(const int32_t *count, const uint32_t *method,
                               const int32_t *window, const sample_input *sample,
                               analysis_output *results, benchtop_result *statistics) {
    const std::int32_t n = *count;
    if (*window > 0) {
        calculate_find_outliers(count, method, window, results);
    } else {
        for (std::int32_t r = 0; r < n; ++r) *results[r].outlier_flag = 0;
    }

    const std::uint32_t constituents = *sample->constituent_count;
    double *values = ORVANE_SCRATCH(double, n);
    for (std::uint32_t c = 0; c < constituents; ++c) {
        std::int32_t k = 0;
        for (std::int32_t r = 0; r < n; ++r) {
            if (*results[r].outlier_flag == 0) values[k++] = results[r].percentages[c];
        }
        if (k == 0) continue;  // the statistics of c keep their values
        double mu = 0.0;
        mean(k, values, &mu);
        statistics->means[c] = mu;
        stdev(k, values, &mu, &statistics->standard_deviations[c]);
        get_median(k, values, &statistics->medians[c]);
        get_min_max(0, k - 1, values, &statistics->minima[c], &statistics->maxima[c]);
    }
}

uint32_t calculate_benchtop_autostop(const int32_t *count, const int32_t *lookback,
                                     const sample_input *measurements,
                                     const check_limits *limits) {
    const std::int32_t n = *count;
    const std::int32_t h = *lookback;
    if (n <= h || n <= 0) return 0;
    // A spectrum that ends before the peak window is outside the rule.
    if (*measurements[0].pixel_count < static_cast<std::uint32_t>(peak_last_pixel) + 1) return 0;

    double *vendral = ORVANE_SCRATCH(double, peak_last_pixel + 1);
    double *peaks = ORVANE_SCRATCH(double, h);
    const double presence = *limits->vendral_peak_min_limit;

    bool present = false;
    for (std::int32_t i = 0; i < n && !present; ++i) {
        present = vendral_peak(measurements[i], vendral) > presence;
    }
    if (!present) return 0;

    // The latest h measurements, newest first; NaN peaks are passed over.
    double largest = 0.0;
    for (std::int32_t i = 0; i < h; ++i) {
        peaks[i] = vendral_peak(measurements[n - 1 - i], vendral);
        largest = orvane::fmax_of(largest, peaks[i]);
    }
    if (*limits->autostop_empty_limit > largest) return 1;
    if (largest >= 2.0 * presence) return 0;

    // The largest difference between two peaks is the largest minus the
    // smallest (rounding is monotonic, so no pair rounds to more).
    double spread = 0.0;
    if (h > 1) {
        double lowest = 0.0;
        double highest = 0.0;
        get_min_max(0, h - 1, peaks, &lowest, &highest);
        spread = orvane::fmax_of(0.0, highest - lowest);
    }
    return *limits->autostop_stability_limit > spread ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Hectolitre weight
// ---------------------------------------------------------------------------

void calculate_hectolitre_weight(const double *mass, double *volume, const char *grain,
                                 const char *grain_switch, const char *unit,
                                 benchtop_result *result) {
    double slope = 0.1;
    double intercept = 0.0;
    if (*grain_switch != 0) {
        if (orvane::text_is(grain, "wheat")) {
            slope = 0.1002;
            intercept = 0.53;
        } else if (orvane::text_is(grain, "barley")) {
            slope = 0.1036;
            intercept = -2.22;
        } else if (orvane::text_is(grain, "oat")) {
            slope = 0.1013;
            intercept = -0.61;
        } else if (orvane::text_is(grain, "rye")) {
            slope = 0.1017;
            intercept = -0.08;
        }
    }
    // Only a negative volume is replaced; 0 gives an infinite or NaN weight.
    if (*volume < 0.0) *volume = 1.0;
    double weight = (*mass / *volume) * slope + intercept;
    if (orvane::text_is(unit, "lb_bu_usa")) {
        weight = weight * 0.7717;
    } else if (orvane::text_is(unit, "lb_bu_imperial")) {
        weight = weight * 0.765;
    }
    *result->hectolitre_weight = weight;
}

// ---------------------------------------------------------------------------
// Combining two analyses
// ---------------------------------------------------------------------------

namespace {

// The target receives the first source's intercept before the second is
// read, so a second source that is the target field itself doubles it.
void combine_intercepts(double *target, const double *first, const double *second) {
    *target = *first;
    *target = *target + *second;
}

}  // namespace

void calculate_combine_iba(const sbc_constituent *first, const sbc_constituent *second,
                           sample_input *target) {
    if (orvane::text_is(target->method, "sbc")) {
        const std::uint32_t k = *target->constituent_count;
        for (std::uint32_t i = 0; i < k; ++i) {
            sbc_constituent &constituent = target->sbc_constituents[i];
            combine_intercepts(constituent.bias_intercept, first[i].bias_intercept,
                               second[i].bias_intercept);
            *constituent.bias_slope = 1.0;
        }
        return;
    }
    if (!orvane::text_is(target->method, "gpr")) return;

    static constexpr const char *names[4] = {"protein", "moisture", "carbohydrate", "oil"};
    gpr_calibration &calibration = *target->gpr_calibration;
    bool named[4] = {false, false, false, false};
    // Without constituent models no target name occurs and no model is read.
    if (*calibration.constituent_model_count > 0) {
        const gpr_model &model = calibration.constituent_models[0];
        const std::uint32_t targets = *model.target_count;
        for (std::uint32_t t = 0; t < targets; ++t) {
            for (int c = 0; c < 4; ++c) {
                if (orvane::text_is(model.targets[t].name, names[c])) named[c] = true;
            }
        }
    }
    // The sources are read at the fixed positions 0 to 3.
    for (int c = 0; c < 4; ++c) {
        gpr_constituent &constituent = calibration.constituents[c];
        if (named[c]) {
            combine_intercepts(constituent.bias_intercept, first[c].bias_intercept,
                               second[c].bias_intercept);
        } else {
            *constituent.bias_intercept = 0.0;
        }
        *constituent.bias_slope = 1.0;
    }
}

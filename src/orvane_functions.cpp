// Measurement processing and the clearing of the output record.
//
// The exported functions defined here are declared in orvane.h, inside
// extern "C"; their definitions take that linkage from the declarations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "internal/scratch.h"
#include "internal/text.h"
#include "internal/toolkit.h"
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

// ---------------------------------------------------------------------------
// Vendral spectrum, x-axis resampling and flow rate
// ---------------------------------------------------------------------------

void calculate_vendral(const sample_input *sample, double *target) {
    const uint32_t n = *sample->pixel_count;
    const double *D = sample->dark_spectrum;
    const double *W = sample->reference_spectrum;
    const double *S = sample->sample_spectrum;
    // Unguarded: a pixel where the sample equals the dark level gives an
    // infinity (or NaN), which the checks then see.
    for (uint32_t p = 0; p < n; ++p) target[p] = (W[p] - D[p]) / (S[p] - D[p]) - 1.0;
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
// may lie at or beyond c; callers check before they read there.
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

void calculate_milligrams_sbc(const sample_input *sample, const double *spectrum,
                              analysis_output *output) {
    const auto n = static_cast<std::int32_t>(*sample->pixel_count);
    const std::uint32_t c = *sample->constituent_count;
    const sbc_constituent *model = sample->sbc_constituents;
    double *milligrams = output->milligrams;
    // Host-supplied milligrams are indexed in the model's constituent order.
    const bool supplied = *sample->dft_milligrams->enabled == 1;

    for (std::uint32_t i = 0; i < c; ++i) {
        double value = 0.0;
        vec_dot(n, model[i].coefficients, spectrum, &value);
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
        double s = 0.0;
        vec_abssum(n, model[oil].coefficients, &s);
        if (10.0 > s) {
            milligrams[oil] = s / (100.0 - s) * (milligrams[protein] + milligrams[carbohydrate]);
        }
    }

    vec_sum(static_cast<std::int32_t>(c), milligrams, output->total_milligrams);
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

// ---------------------------------------------------------------------------
// Running average of results
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Outlier screening of result series
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Benchtop output and auto-stop
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Hectolitre weight
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Combining two analyses
// ---------------------------------------------------------------------------

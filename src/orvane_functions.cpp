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

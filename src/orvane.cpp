// The version and the entry points the host calls.
//
// The exported functions defined here are declared in orvane.h, inside
// extern "C"; their definitions take that linkage from the declarations.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal/scratch.h"
#include "internal/text.h"
#include "orvane.h"

namespace {

constexpr int version_major = 2;
constexpr int version_minor = 2;
constexpr int version_patch = 0;

// Appends the decimal form of number to text.
void append_number(char *text, int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    std::strcat(text, digits);
}

}  // namespace

void get_version(char *text) {
    append_number(text, version_major);
    std::strcat(text, ".");
    append_number(text, version_minor);
    std::strcat(text, ".");
    append_number(text, version_patch);
}

// ---------------------------------------------------------------------------
// Pipelines
// ---------------------------------------------------------------------------

void run_test_reference(reference_input *reference, analysis_output *output,
                        const check_limits *limits) {
    // Every stage runs whatever the earlier ones found. The clearing comes
    // first, so the hardware checks start from clear flag bits and raise
    // each code that applies.
    initialize_output_structure(reference, output, ORVANE_ERROR_CAPACITY);
    check_hw_nan(reference->reference_hardware, output);
    check_hw_limits(reference->reference_hardware, output, limits);
    calculate_references_from_scans(reference, output);
    check_reference_spectra_limits(reference, output, limits);
    check_raw_spectra_outliers_reference(reference, output, limits);
    check_reference_scans_stability(reference, output, limits);
}

void run_test_hardware(const reference_input *reference, analysis_output *output,
                       const check_limits *limits) {
    // No clearing: the codes join what the record holds, and tests whose
    // flag bit is already set are skipped.
    check_hw_nan(reference->reference_hardware, output);
    check_hw_limits(reference->reference_hardware, output, limits);
}

void run_calculate(sample_input *sample, analysis_output *output, const check_limits *limits) {
    // Every stage runs whatever the earlier ones found; the host weighs the
    // codes, which appear in stage order.
    initialize_output_structure(sample, output, ORVANE_ERROR_CAPACITY);
    check_hw_nan(sample->sample_hardware, output);
    check_hw_limits(sample->sample_hardware, output, limits);
    check_hw_stability(sample, output, limits);

    calculate_sample_from_scans(sample, output, limits);
    check_sample_scans_outliers(output, limits);
    check_raw_spectra_outliers_sample(sample, output, limits);

    // The vendral spectrum is judged on the pixel axis, then resampled in
    // place onto the calibration axis for the results.
    const std::uint32_t n = *sample->pixel_count;
    double *vendral = ORVANE_SCRATCH(double, n);
    for (std::uint32_t p = 0; p < n; ++p) vendral[p] = 0.0;
    calculate_vendral(sample, vendral);
    check_vendral_limits(sample->first_pixel, sample->last_pixel, vendral, output, limits);
    check_vendral_outliers(sample->pixel_count, sample->first_pixel, sample->last_pixel, vendral,
                           output, limits);
    calculate_to_new_x_axis(sample, vendral, 1);

    // The method text is compared whole: "sbc " or "SBC" selects nothing,
    // and then neither results nor the milligram check run.
    if (orvane::text_is(sample->method, "sbc")) {
        calculate_results_sbc(sample, vendral, output);
        check_milligrams(sample, output, limits);
    } else if (orvane::text_is(sample->method, "gpr")) {
        calculate_results_gpr(sample, vendral, output);
        if (*sample->gpr_calibration->total_model_count != 0) {
            check_milligrams(sample, output, limits);
        }
    }
    check_percentages(sample, output, limits);
    if (*sample->blockage_mode == 1) check_blockage(sample, output, limits);
}

// ---------------------------------------------------------------------------
// Side entries: thin front doors that forward their arguments
// ---------------------------------------------------------------------------

#if defined(_WIN32)
// The library needs no set-up when loaded and no clean-up when unloaded.
extern "C" int __stdcall DllMain(void *instance, unsigned long reason, void *reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
#endif

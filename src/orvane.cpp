// The version and the entry points the host calls.
//
// The exported functions defined here are declared in orvane.h, inside
// extern "C"; their definitions take that linkage from the declarations.
#include <cstdint>
#include <cstring>

#include "internal/pipeline.h"
#include "internal/scratch.h"
#include "internal/text.h"
#include "internal/version.h"
#include "internal/window.h"
#include "orvane.h"

void get_version(char *text) { std::strcat(text, ORVANE_VERSION_TEXT); }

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

    // One smoothing plan for every resampling of the call: the axes and
    // lambda are the same for each scan and for the final spectrum.
    const auto pixels = static_cast<std::int32_t>(*sample->pixel_count);
    double *plan_store = ORVANE_SCRATCH(double, orvane::smoothing_plan_doubles(pixels));
    std::int32_t *plan_segments = ORVANE_SCRATCH(std::int32_t, pixels);
    const orvane::smoothing_plan plan =
        orvane::plan_sample_smoothing(sample, plan_store, plan_segments);

    orvane::sample_from_scans(sample, output, limits, plan);
    check_sample_scans_outliers(output, limits);
    check_raw_spectra_outliers_sample(sample, output, limits);

    // The vendral spectrum is judged on the pixel axis, then resampled in
    // place onto the calibration axis for the results.
    const std::uint32_t n = *sample->pixel_count;
    double *vendral = ORVANE_SCRATCH(double, n);  // every value written by calculate_vendral
    calculate_vendral(sample, vendral);
    // check_vendral_limits has no pixel count: it gets the window clamped
    // to this spectrum, and is not run on a spectrum without pixels.
    const orvane::index_window window =
        orvane::clamped_window(*sample->first_pixel, *sample->last_pixel, n);
    if (window.readable) {
        const auto first = static_cast<std::uint32_t>(window.first + 1);
        const auto last = static_cast<std::uint32_t>(window.last + 1);
        check_vendral_limits(&first, &last, vendral, output, limits);
    }
    check_vendral_outliers(sample->pixel_count, sample->first_pixel, sample->last_pixel, vendral,
                           output, limits);
    double *work = ORVANE_SCRATCH(double, orvane::smoothing_work_doubles(pixels));
    orvane::apply_smoothing(plan, vendral, work);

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

void run_calculate_diagnostics_temperature(const diagnostics_input *input,
                                           diagnostics_output *output) {
    calculate_diagnostics_temperature(input, output);
}

void run_calculate_diagnostics_spectrum_level(const diagnostics_input *input,
                                              diagnostics_output *output) {
    calculate_diagnostics_spectrum_level(input, output);
}

void run_calculate_diagnostics_noise_level(const diagnostics_input *input,
                                           diagnostics_output *output) {
    calculate_diagnostics_noise_level(input, output);
}

void run_average(const double *history, const sample_input *sample, analysis_output *output,
                 const check_limits *limits) {
    calculate_running_average(history, sample, output, limits);
}

void run_find_outliers(const int32_t *count, const uint32_t *method, const int32_t *window,
                       analysis_output *results) {
    calculate_find_outliers(count, method, window, results);
}

void run_benchtop_output(const int32_t *count, const uint32_t *method, const int32_t *window,
                         const sample_input *sample, analysis_output *results,
                         benchtop_result *statistics) {
    calculate_benchtop_output(count, method, window, sample, results, statistics);
}

bool run_benchtop_autostop(const int32_t *count, const int32_t *lookback,
                           const sample_input *measurements, const check_limits *limits) {
    return calculate_benchtop_autostop(count, lookback, measurements, limits) != 0;
}

// The host hands the result record before the limits; the check takes them
// the other way round.
void run_benchtop_kernel_temperature_test(const int32_t *count, const sample_input *samples,
                                          analysis_output *outputs, benchtop_result *result,
                                          const check_limits *limits) {
    check_kernel_temperature(count, samples, outputs, limits, result);
}

void combine_iba(const sbc_constituent *first, const sbc_constituent *second,
                 sample_input *target) {
    calculate_combine_iba(first, second, target);
}

#if defined(_WIN32)
// The library needs no set-up when loaded and no clean-up when unloaded.
extern "C" int __stdcall DllMain(void *instance, unsigned long reason, void *reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
#endif

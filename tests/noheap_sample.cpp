// No-heap checks of the sample pipeline: the sample spectrum from scans, the
// vendral spectrum and its resampling, the linear-model results, the sample
// and result checks, and run_calculate with "sbc" and "gpr" calibrations.
#include "fixtures.h"
#include "gpr_fixtures.h"
#include "noheap.h"

namespace {

constexpr std::uint32_t pixels = 512;
constexpr std::uint32_t scans = 60;

// Built and wired once, before any check counts allocations: a realistic
// sample with every screening switched on, per-scan results, blockage mode
// with stored spectra, and limits that make every check of the pipeline
// raise its codes, so that the branches that raise run as well.
struct data {
    std::unique_ptr<fixtures::measurement_record> sample = fixtures::sample_measurement(pixels, scans);
    gpr_fixtures::calibration_record calibration;
    fixtures::limits_record limits;
    fixtures::output_record output{pixels, 4, scans};
    std::vector<double> spectrum = std::vector<double>(pixels);
    sample_input *record = nullptr;
    const check_limits *checks = nullptr;

    data() {
        fixtures::measurement_record &s = *sample;
        s.scan_results_enabled = 1;
        s.blockage_mode = 1;
        s.stored_count = 20;
        s.current_spectrum = s.reference_spectrum;
        for (std::uint32_t i = 0; i < 20; ++i) {
            s.stored_spectra.insert(s.stored_spectra.end(), s.reference_spectrum.begin(),
                                    s.reference_spectrum.end());
        }
        s.sample_hardware.readings[0] = fixtures::NaN;
        s.sample_hardware.readings[2] = 90.0;
        // One scan far too dim: rejected by its peak, and a partner with it.
        for (std::uint32_t p = 0; p < pixels; ++p) s.scan(s.sample_scans, 3)[p] = s.reference_spectrum[p];

        gpr_fixtures::model_values total = gpr_fixtures::random_model(
            pixels, 2, pixels - 1, 200, "matern52", {"total"}, 5);
        total.targets[0].milligram_intercept = 300.0;
        calibration.total_models.push_back(total);
        calibration.constituent_models.push_back(gpr_fixtures::random_model(
            pixels, 2, pixels - 1, 100, "squaredexponential", {"protein", "moisture", "oil"}, 6));
        calibration.max_feature_count = pixels;
        s.gpr = calibration.get();
        record = s.get();

        const std::uint32_t d = (s.window_pixel_count - 1) / 2 + 1;
        limits.mahalanobis_screening = 1;
        limits.mahalanobis_mean.assign(d, 0.5);
        limits.mahalanobis_inverse_covariance.assign(static_cast<std::size_t>(d) * d, 0.0);
        for (std::uint32_t i = 0; i < d; ++i) limits.mahalanobis_inverse_covariance[i * d + i] = 1.0;
        limits.accepted_scans_min_percentage = 99.0;
        limits.spike_ratio_max = 1.0001;
        limits.vendral_peak_max_limit = 0.2;
        limits.vendral_noise_limit = 1e-9;
        limits.percentage_min.assign(4, 20.0);
        limits.percentage_max.assign(4, 30.0);
        checks = limits.get();

        for (std::uint32_t p = 0; p < pixels; ++p) spectrum[p] = fixtures::sample_absorbance(p, pixels);
        spectrum[40] = fixtures::NaN;
    }
};
data &d() {
    static data instance;
    return instance;
}
[[maybe_unused]] const bool data_ready = (d(), true);

}  // namespace

NOHEAP_CHECK(sample_pipeline_sbc) {
    sample_input *s = d().record;
    analysis_output *out = d().output.get();
    run_calculate(s, out, d().checks);
    calculate_sample_from_scans(s, out, d().checks);
    check_sample_scans_outliers(out, d().checks);
    check_raw_spectra_outliers_sample(s, out, d().checks);
    check_milligrams(s, out, d().checks);
    check_percentages(s, out, d().checks);
    check_blockage(s, out, d().checks);
}

NOHEAP_CHECK(sample_pipeline_gpr) {
    sample_input *s = d().record;
    s->method = "gpr";
    run_calculate(s, d().output.get(), d().checks);
    s->method = "sbc";
}

NOHEAP_CHECK(vendral_resampling_and_results) {
    sample_input *s = d().record;
    analysis_output *out = d().output.get();
    double *v = d().spectrum.data();
    calculate_vendral(s, v);
    check_vendral_limits(s->first_pixel, s->last_pixel, v, out, d().checks);
    check_vendral_outliers(s->pixel_count, s->first_pixel, s->last_pixel, v, out, d().checks);
    calculate_to_new_x_axis(s, v, 0);
    calculate_to_new_x_axis(s, v, 1);
    calculate_milligrams_sbc(s, v, out);
    calculate_flow_rate(s, out);
    calculate_percentages(s, out);
    calculate_results_sbc(s, v, out);
    v[40] = fixtures::NaN;
    check_pixel_nans_and_interpolate(s, v, out);
}

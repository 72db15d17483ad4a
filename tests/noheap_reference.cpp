// No-heap checks of the hardware checks, the reference spectra and checks,
// and the reference pipeline.
#include "fixtures.h"
#include "noheap.h"

namespace {

// Built once, before any check counts allocations: a realistic reference
// of 1024 pixels and 200 scans that raises codes from every stage, so that
// every branch that raises runs as well.
struct data {
    std::unique_ptr<fixtures::measurement_record> reference =
        fixtures::reference_measurement(1024, 200);
    fixtures::limits_record limits;
    fixtures::output_record output{1024, 4};
    data() {
        reference->reference_hardware.readings = {fixtures::NaN, -1.0, 90.0, 101.0, -1.0, 101.0};
        reference->sample_hardware.readings = {50.0, 50.0, 50.0, 50.0, 50.0, 50.0};
        reference->scan(reference->reference_scans, 3)[500] *= 15.0;
        reference->get();
        limits.dark_max_limit = 420.0;
        limits.reference_peak_max_limit = 30000.0;
        limits.reference_scan_spread_limit = 1e-9;
        limits.get();  // sizes its storage; later calls reuse it
    }
};
data &d() {
    static data instance;
    return instance;
}
[[maybe_unused]] const bool data_ready = (d(), true);

}  // namespace

NOHEAP_CHECK(hardware_checks) {
    sample_input *record = d().reference->get();
    analysis_output *output = d().output.get();
    run_test_hardware(record, output, d().limits.get());
    check_hw_nan(record->sample_hardware, output);
    check_hw_limits(record->sample_hardware, output, d().limits.get());
    check_hw_stability(record, output, d().limits.get());
}

NOHEAP_CHECK(reference_pipeline) {
    sample_input *record = d().reference->get();
    analysis_output *output = d().output.get();
    run_test_reference(record, output, d().limits.get());
    calculate_references_from_scans(record, output);
    check_reference_spectra_limits(record, output, d().limits.get());
    check_raw_spectra_outliers_reference(record, output, d().limits.get());
    check_reference_scans_stability(record, output, d().limits.get());
}

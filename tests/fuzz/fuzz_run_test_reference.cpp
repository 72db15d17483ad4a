// run_test_reference on decoded reference records: no scans or several,
// windows touching pixel 1 or n or empty, scans that sum to zero, values of
// every kind.
//
// Invariants: the list is catalogued, each code once, in stage order, with
// exactly the flag bits of its codes; the record's two spectra and the
// output's copies hold the same bits; the sample spectrum copy stays
// cleared; a second call on the same output gives the same list and values
// (the pipeline clears first), and records decoded from the same input give
// the same bits.
#include <cstdint>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

struct scenario {
    fuzz::measurement reference;
    fuzz::limits limits;
    fuzz::output out;

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        reference.decode(in, fuzz::measurement_bounds{});
        limits.decode(in, reference.constituent_count, reference.screening_points());
        out.size(reference.pixel_count, reference.constituent_count, 0);
    }

    void run() { run_test_reference(reference.wire(), out.wire(), limits.wire()); }
};

int stage(std::uint32_t code) {
    if (code >= 90001 && code <= 90004) return 1;  // check_hw_nan
    if (code >= 10110 && code <= 10442) return 2;  // check_hw_limits
    if (code == 20110 || code == 20120 || code == 20310 || code == 20320) return 3;
    if (code == 30100) return 4;  // check_raw_spectra_outliers_reference
    if (code == 30110) return 5;  // check_reference_scans_stability
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario a(data, size);
    scenario b(data, size);
    a.run();
    b.run();
    b.run();

    const fuzz::output &out = a.out;
    fuzz::check_fresh_error_list(out);
    fuzz::check_stage_order(out, stage, "run_test_reference");
    for (std::size_t p = 0; p < a.reference.pixel_count; ++p) {
        FUZZ_CHECK(fuzz::same_bits(out.dark_spectrum[p], a.reference.dark_spectrum[p]),
                   "dark spectrum copy differs at %zu", p);
        FUZZ_CHECK(fuzz::same_bits(out.reference_spectrum[p], a.reference.reference_spectrum[p]),
                   "reference spectrum copy differs at %zu", p);
    }
    fuzz::check_cleared(out.sample_spectrum, "sample_spectrum");
    fuzz::check_untouched(out.running_averages, "running_averages");
    fuzz::check_untouched(out.scan_percentages, "scan_percentages");

    fuzz::check_same_output(a.out, b.out, "one run and two runs");
    fuzz::check_same_array(a.reference.dark_spectrum, b.reference.dark_spectrum, "dark spectra");
    fuzz::check_same_array(a.reference.reference_spectrum, b.reference.reference_spectrum,
                           "reference spectra");
    return 0;
}

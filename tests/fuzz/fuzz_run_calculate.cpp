// run_calculate on decoded sample records: both methods ("gpr" with small
// calibrations of every preprocessing, kernel and basis), method texts that
// select none, windows touching pixel 1 or n, empty windows, window pixel
// counts of 0 or past the spectrum, the Mahalanobis screening, per-scan
// results, blockage modes and host milligrams; values of every kind.
//
// Invariants: the list is catalogued, each code once, in stage order, with
// the flag bits of its codes and no others; no milligram code without the
// milligram check, no percentage code for a linear model below 20 mg, no
// blockage code outside blockage mode; the scan statistics are in range;
// the fields the pipeline leaves alone keep their bits; two calls on
// records decoded from the same input give the same bits.
#include <cstdint>
#include <cstring>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

struct scenario {
    fuzz::measurement sample;
    fuzz::limits limits;
    fuzz::output out;

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        sample.decode(in, fuzz::measurement_bounds{});
        limits.decode(in, sample.constituent_count, sample.screening_points());
        out.size(sample.pixel_count, sample.constituent_count, sample.sample_scan_count);
    }

    void run() { run_calculate(sample.wire(), out.wire(), limits.wire()); }
};

int stage(std::uint32_t code) {
    if (code >= 90001 && code <= 90004) return 1;  // check_hw_nan
    if (code >= 10110 && code <= 10442) return 2;  // check_hw_limits
    if (code >= 10510 && code <= 10810) return 3;  // check_hw_stability
    if (code == 30300 || code == 30310) return 4;  // check_sample_scans_outliers
    if (code == 30200) return 5;                   // check_raw_spectra_outliers_sample
    if (code == 40110 || code == 40120) return 6;  // check_vendral_limits
    if (code == 50100) return 7;                   // check_vendral_outliers
    if (code == 60110 || code == 60120) return 8;  // check_milligrams
    if (code >= 70110 && code <= 70130) return 9;  // check_percentages
    if (code == 80000 || code == 80010) return 10; // check_blockage
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario a(data, size);
    scenario b(data, size);
    a.run();
    b.run();

    const fuzz::output &out = a.out;
    fuzz::check_fresh_error_list(out);
    fuzz::check_stage_order(out, stage, "run_calculate");
    const std::uint32_t m = a.sample.sample_scan_count;
    FUZZ_CHECK(out.accepted_scan_count[0] <= m, "%u of %u scans accepted",
               out.accepted_scan_count[0], m);
    if (m > 0) {
        const double p = out.accepted_scan_percentage[0];
        FUZZ_CHECK(p >= 0.0 && p <= 100.0, "accepted percentage %a", p);
    }
    const bool sbc = std::strcmp(a.sample.method.c_str(), "sbc") == 0;
    const bool gpr = std::strcmp(a.sample.method.c_str(), "gpr") == 0;
    if (!sbc && !gpr) {
        // No method: the results stay as the clearing left them.
        fuzz::check_cleared(out.milligrams, "milligrams");
        fuzz::check_cleared(out.percentages, "percentages");
    }
    const double total = out.total_milligrams[0];
    for (std::uint32_t code : out.codes()) {
        // Below 20 mg the percentages of a linear model are not judged.
        if (sbc && 20.0 > total) {
            FUZZ_CHECK(code < 70110 || code > 70130, "%u with %a mg", code, total);
        }
        // Without total models (or a method) there is no milligram check.
        if (!sbc && (!gpr || a.sample.gpr->total_model_count == 0)) {
            FUZZ_CHECK(code != 60110 && code != 60120, "%u without a milligram check", code);
        }
    }
    if (a.sample.blockage_mode != 1) {
        for (std::uint32_t code : out.codes()) {
            FUZZ_CHECK(code != 80000 && code != 80010, "blockage code %u in mode %u", code,
                       a.sample.blockage_mode);
        }
    }
    // Rows of per-scan percentages: one per kept scan (every scan when none
    // was kept), the rest untouched.
    const std::uint32_t c = a.sample.constituent_count;
    const std::uint32_t rows = a.sample.scan_results_enabled == 0 || m == 0 ? 0
                               : out.accepted_scan_count[0] > 0        ? out.accepted_scan_count[0]
                                                                        : m;
    for (std::size_t i = std::size_t{rows} * c; i < out.scan_percentages.size(); ++i) {
        FUZZ_CHECK(fuzz::same_bits(out.scan_percentages[i], fuzz::output::pattern),
                   "scan_percentages[%zu] written beyond %u rows", i, rows);
    }
    // The output's dark and reference copies stay cleared, running_averages
    // and outlier_flag are not written.
    fuzz::check_cleared(out.dark_spectrum, "dark_spectrum");
    fuzz::check_cleared(out.reference_spectrum, "reference_spectrum");
    fuzz::check_untouched(out.running_averages, "running_averages");
    FUZZ_CHECK(out.outlier_flag[0] == fuzz::output::flag_pattern, "outlier_flag written");
    // The sample spectrum of the record and of the output are the same.
    for (std::size_t p = 0; p < out.sample_spectrum.size(); ++p) {
        FUZZ_CHECK(fuzz::same_bits(out.sample_spectrum[p], a.sample.sample_spectrum[p]),
                   "sample spectrum copy differs at %zu", p);
    }

    fuzz::check_same_output(a.out, b.out, "two runs");
    fuzz::check_same_array(a.sample.sample_spectrum, b.sample.sample_spectrum,
                           "record sample spectra");
    return 0;
}

// No-heap checks of the side entries: diagnostics, running average, series
// screening, benchtop, hectolitre weight, combining analyses and the kernel
// temperature test. The records are built before the checks run.
#include "side_fixtures.h"

#include "noheap.h"

namespace {

// Runs the side entries on one set of records that is filled by a static initialiser before
// main(). The constructor writes the input values first and then stores the record pointers that
// the checks hand to the library. The checks share the sample, output, series and statistics
// records, so a later call can meet what an earlier one left there. None of them compares results.
constexpr std::uint32_t pixels = 256;
constexpr std::uint32_t series_length = 200;
constexpr std::uint32_t history_rows = 5000;

struct records {
    side_fixtures::diagnostics_record diagnostics{pixels};
    fixtures::measurement_record sample{pixels, 0, 0, 4};
    fixtures::limits_record limits{4};
    fixtures::output_record output{pixels, 4};
    std::vector<double> history;
    side_fixtures::output_batch series{series_length, 4};
    side_fixtures::measurement_batch measurements{series_length, pixels};
    side_fixtures::benchtop_record statistics{4};
    side_fixtures::intercept_source first{{0.5, 1.0, 1.5, 2.0}}, second{{1.0, 1.0, 1.0, 1.0}};
    fixtures::measurement_record gpr_sample{1, 0, 0, 0};
    side_fixtures::gpr_bias_record calibration{{"protein", "moisture", "oil"}};

    // Pointers obtained once, so that the checks need not ask for them again. The output and
    // statistics records are still fetched with get() inside the checks, where any allocation
    // would count.
    const diagnostics_input *diagnostics_in = nullptr;
    diagnostics_output *diagnostics_out = nullptr;
    analysis_output *series_records = nullptr;
    const sample_input *measurement_records = nullptr;
    sample_input *sample_record = nullptr;
    sample_input *gpr_record = nullptr;
    const check_limits *limit_record = nullptr;
    const sbc_constituent *first_record = nullptr, *second_record = nullptr;

    // 5000 rows of 4 values, 20000 in all; history_row_count below has to agree with this.
    records() : history(static_cast<std::size_t>(history_rows) * 4) {
        diagnostics.scans_per_group = 4;
        diagnostics.group_count = 2;
        // The 8 scans are 2 groups of 4, so this bound must follow the two settings above. Scan 0
        // is flat at 1.0, and scan 7 climbs to 18.85 at pixel 255.
        for (std::uint32_t k = 0; k < 8; ++k) {
            for (std::uint32_t p = 0; p < pixels; ++p) diagnostics.scan(k)[p] = 1.0 + 0.01 * k * p;
        }
        diagnostics_in = diagnostics.in();
        diagnostics_out = diagnostics.out();
        for (std::size_t i = 0; i < history.size(); ++i) {
            // Scattered but repeatable values from 10.0 to 15.0: index 1 gives 7919 % 101 = 41, so
            // 12.05.
            history[i] = 10.0 + static_cast<double>((i * 7919) % 101) * 0.05;
        }
        sample.history_row_count = history_rows;
        sample_record = sample.get();
        limit_record = limits.get();
        for (std::uint32_t r = 0; r < series_length; ++r) {
            // The first percentage varies between 12.00 and 12.10; row 1 gives 37 % 11 = 4, so
            // 12.04.
            series[r].percentages = {12.0 + 0.01 * static_cast<double>((r * 37) % 11), 11.0,
                                     70.0, 2.0};
            // Marks rows 0, 17, 34 and so on up to 187, which is 12 of the 200, so the series
            // mixes records with and without errors.
            if (r % 17 == 0) series[r].error_count = 1;
        }
        series_records = series.get();
        for (std::uint32_t i = 0; i < series_length; ++i) {
            auto &m = measurements[i];
            std::fill(m.reference_spectrum.begin(), m.reference_spectrum.end(), 2.0);
            std::fill(m.sample_spectrum.begin(), m.sample_spectrum.end(), 1.5);
            // Rises from 20.0 in the first measurement to 39.9 in the last.
            m.sample_hardware.kernel_temperatures[3] = 20.0 + 0.1 * i;
        }
        measurement_records = measurements.get();
        first_record = first.get();
        second_record = second.get();
        gpr_sample.method = "gpr";
        gpr_sample.gpr = calibration.get();
        gpr_record = gpr_sample.get();
    }
};

records &r() {
    static records instance;
    return instance;
}
// Forces construction before main() switches counting on; built on first use, the vectors would be
// charged to the first check.
[[maybe_unused]] const bool records_ready = (r(), true);

}  // namespace

NOHEAP_CHECK(diagnostics) {
    calculate_diagnostics_temperature(r().diagnostics_in, r().diagnostics_out);
    run_calculate_diagnostics_spectrum_level(r().diagnostics_in, r().diagnostics_out);
    run_calculate_diagnostics_noise_level(r().diagnostics_in, r().diagnostics_out);
}

NOHEAP_CHECK(running_average) {
    run_average(r().history.data(), r().sample_record, r().output.get(), r().limit_record);
}

NOHEAP_CHECK(series_screening_and_benchtop) {
    const std::int32_t n = series_length;
    const std::int32_t window = 5;
    // The three methods work on the same series records in turn, without a reset between them. The
    // braced list needs no heap storage.
    for (std::uint32_t method : {1u, 2u, 3u}) {
        run_find_outliers(&n, &method, &window, r().series_records);
        run_benchtop_output(&n, &method, &window, r().sample_record, r().series_records,
                            r().statistics.get());
    }
    const std::int32_t h = 20;
    bool stop = run_benchtop_autostop(&n, &h, r().measurement_records, r().limit_record);
    (void)stop;
    run_benchtop_kernel_temperature_test(&n, r().measurement_records, r().series_records,
                                         r().statistics.get(), r().limit_record);
}

NOHEAP_CHECK(hectolitre_weight_and_combining) {
    const double mass = 7500.0;
    double volume = -1.0;
    calculate_hectolitre_weight(&mass, &volume, "barley", "y", "lb_bu_usa", r().statistics.get());
    combine_iba(r().first_record, r().second_record, r().sample_record);
    // The same two sources are combined again into a record whose method is "gpr" and which
    // carries a GPR calibration.
    combine_iba(r().first_record, r().second_record, r().gpr_record);
}

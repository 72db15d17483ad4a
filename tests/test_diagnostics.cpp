// The instrument diagnostics: temperatures, spectrum level and deviation.
#include <functional>

#include "side_fixtures.h"

using fixtures::Inf;
using fixtures::NaN;
using fixtures::same_bits;
using side_fixtures::diagnostics_record;

namespace {

using diagnostic_fn = void (*)(const diagnostics_input *, diagnostics_output *);

// Runs the calculation and its entry on two copies of the record and checks
// that they wrote the same; returns the record the calculation wrote.
template <typename Setup>
void run_both(diagnostic_fn calculation, diagnostic_fn entry, std::uint32_t n, Setup setup,
              diagnostics_record &result) {
    setup(result);
    calculation(result.in(), result.out());
    diagnostics_record again(n);
    setup(again);
    entry(again.in(), again.out());
    EXPECT_EQ(again.ok, result.ok);
    for (std::size_t i = 0; i < result.values.size(); ++i) {
        EXPECT_TRUE(same_bits(again.values[i], result.values[i])) << "value " << i;
    }
}

}  // namespace

TEST(DiagnosticsTemperature, RangesIncludeTheirEndsAndNaNFails) {
    struct temperature_case {
        const char *name;
        double value, lowest, highest;
        std::uint32_t ok;
    };
    const temperature_case cases[] = {
        {"inside", 20.0, 10.0, 30.0, 1},
        {"equal to the minimum", 10.0, 10.0, 30.0, 1},
        {"equal to the maximum", 30.0, 10.0, 30.0, 1},
        {"below", 9.999, 10.0, 30.0, 0},
        {"above", 30.001, 10.0, 30.0, 0},
        {"NaN", NaN, 10.0, 30.0, 0},
        {"NaN with NaN ends", NaN, NaN, NaN, 0},
        {"NaN minimum: only the maximum judges", -1e9, NaN, 30.0, 1},
        {"NaN maximum: only the minimum judges", 1e9, 10.0, NaN, 1},
        {"infinity", Inf, 10.0, 30.0, 0},
    };
    for (const temperature_case &c : cases) {
        // The same case on each of the three temperatures, the other two
        // inside their default ranges.
        for (int which = 0; which < 3; ++which) {
            diagnostics_record d(4);
            run_both(
                calculate_diagnostics_temperature, run_calculate_diagnostics_temperature, 4,
                [&](diagnostics_record &r) {
                    double *value[] = {&r.temperature_0, &r.temperature_1, &r.temperature_2};
                    double *lowest[] = {&r.temperature_0_min, &r.temperature_1_min,
                                        &r.temperature_2_min};
                    double *highest[] = {&r.temperature_0_max, &r.temperature_1_max,
                                         &r.temperature_2_max};
                    *value[which] = c.value;
                    *lowest[which] = c.lowest;
                    *highest[which] = c.highest;
                },
                d);
            const double defaults[] = {20.0, 30.0, 40.0};
            for (int t = 0; t < 3; ++t) {
                EXPECT_EQ(d.ok[t], t == which ? c.ok : 1u) << c.name << " on " << which;
                EXPECT_TRUE(same_bits(d.values[t], t == which ? c.value : defaults[t]))
                    << c.name << " copied on " << which;
            }
            // The fields of the other diagnostics are left alone.
            EXPECT_EQ(d.ok[3], 7u);
            EXPECT_EQ(d.ok[4], 7u);
            EXPECT_EQ(d.ok[5], 7u);
            EXPECT_TRUE(same_bits(d.values[5], -1.0));
        }
    }
}

TEST(DiagnosticsSpectrumLevel, LevelAndDeviationCases) {
    constexpr std::uint32_t n = 6;
    struct level_case {
        const char *name;
        std::function<void(diagnostics_record &)> setup;
        std::uint32_t level_ok, deviation_ok;
        double level, deviation;
    };
    // Reference 100 .. 105; the window is pixels 2 to 5 (from 1).
    auto base = [](diagnostics_record &r) {
        for (std::uint32_t p = 0; p < n; ++p) r.reference_spectrum[p] = 100.0 + p;
        r.first_pixel = 2;
        r.last_pixel = 5;
        r.scans_per_group = 2;
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t p = 0; p < n; ++p) r.scan(k)[p] = r.reference_spectrum[p];
        }
        r.deviation_limit = 0.0;
    };
    const level_case cases[] = {
        {"scans equal to the reference", [&](diagnostics_record &r) { base(r); }, 1, 1, 150.0,
         0.0},
        {"differences outside the window are ignored",
         [&](diagnostics_record &r) {
             base(r);
             r.scan(0)[0] = 1e6;
             r.scan(1)[5] = -1e6;
         },
         1, 1, 150.0, 0.0},
        {"the mean of the scans, not one scan",
         [&](diagnostics_record &r) {
             base(r);
             r.scan(0)[2] = 102.0 + 3.0;  // mean 102 + 1.25, deviation 1.25
             r.scan(1)[2] = 102.0 - 0.5;
             r.deviation_limit = 1.25;
         },
         1, 1, 150.0, 1.25},
        {"a deviation above its limit fails",
         [&](diagnostics_record &r) {
             base(r);
             r.scan(0)[4] = 104.0 - 3.0;  // mean 104 - 1.5 at the last window pixel
             r.scan(1)[4] = 104.0;
             r.deviation_limit = 1.25;
         },
         1, 0, 150.0, 1.5},
        {"the largest of several, first window pixel",
         [&](diagnostics_record &r) {
             base(r);
             r.scan(0)[1] = 101.0 + 4.0;
             r.scan(1)[1] = 101.0 + 4.0;
             r.scan(0)[3] = 103.0 + 2.0;
         },
         1, 0, 150.0, 4.0},
        {"a NaN difference is passed over",
         [&](diagnostics_record &r) {
             base(r);
             r.scan(0)[2] = NaN;
             r.scan(0)[3] = 103.0 + 1.0;
             r.scan(1)[3] = 103.0 + 1.0;
             r.deviation_limit = 2.0;
         },
         1, 1, 150.0, 1.0},
        {"no scans: every difference is NaN, deviation 0",
         [&](diagnostics_record &r) {
             base(r);
             r.scans_per_group = 0;
         },
         1, 1, 150.0, 0.0},
        {"an empty window gives 0",
         [&](diagnostics_record &r) {
             base(r);
             r.scan(0)[2] = 1e6;
             r.first_pixel = 4;
             r.last_pixel = 3;
         },
         1, 1, 150.0, 0.0},
        {"NaN deviation limit passes",
         [&](diagnostics_record &r) {
             base(r);
             r.scan(0)[2] = 1e6;
             r.scan(1)[2] = 1e6;
             r.deviation_limit = NaN;
         },
         1, 1, 150.0, 1e6 - 102.0},
        {"NaN level fails without touching the deviation",
         [&](diagnostics_record &r) {
             base(r);
             r.level = NaN;
         },
         0, 1, NaN, 0.0},
        {"level equal to its minimum",
         [&](diagnostics_record &r) {
             base(r);
             r.level = r.level_min;
         },
         1, 1, 100.0, 0.0},
        {"level equal to its maximum",
         [&](diagnostics_record &r) {
             base(r);
             r.level = r.level_max;
         },
         1, 1, 200.0, 0.0},
        {"level below its minimum",
         [&](diagnostics_record &r) {
             base(r);
             r.level = 99.5;
         },
         0, 1, 99.5, 0.0},
        {"level above its maximum",
         [&](diagnostics_record &r) {
             base(r);
             r.level = 200.5;
         },
         0, 1, 200.5, 0.0},
    };
    for (const level_case &c : cases) {
        diagnostics_record d(n);
        run_both(calculate_diagnostics_spectrum_level, run_calculate_diagnostics_spectrum_level,
                 n, c.setup, d);
        EXPECT_EQ(d.ok[3], c.level_ok) << c.name;
        EXPECT_EQ(d.ok[4], c.deviation_ok) << c.name;
        EXPECT_TRUE(same_bits(d.values[3], c.level)) << c.name;
        EXPECT_TRUE(same_bits(d.values[4], c.deviation)) << c.name;
        for (int i : {0, 1, 2, 5}) {
            EXPECT_EQ(d.ok[i], 7u) << c.name;
            EXPECT_TRUE(same_bits(d.values[i], -1.0)) << c.name;
        }
    }
}

TEST(DiagnosticsSpectrumLevel, AveragesOnlyTheFirstGroupOfScans) {
    diagnostics_record d(3);
    d.scans_per_group = 3;
    const double rows[4][3] = {{1.0, 2.0, 0.1}, {1.0, 2.0, 0.2}, {1.0, 2.0, 0.4}, {9e9, 9e9, 9e9}};
    for (std::uint32_t k = 0; k < 4; ++k) std::copy(rows[k], rows[k] + 3, d.scan(k));
    d.reference_spectrum = {1.0, 2.0, 0.0};
    d.deviation_limit = 1.0;
    calculate_diagnostics_spectrum_level(d.in(), d.out());
    // The scans are summed in order and divided by their number.
    EXPECT_TRUE(same_bits(d.values[4], ((0.0 + 0.1) + 0.2 + 0.4) / 3.0));
    EXPECT_EQ(d.ok[4], 1u);
}

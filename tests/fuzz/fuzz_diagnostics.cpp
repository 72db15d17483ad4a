// The three diagnostics and their entries: temperatures and levels of every
// kind against ranges with NaN ends; spectrum-level windows touching pixel
// 1 or n, empty or reversed; 0 to 6 scans per group and 0 to 6 groups of 0
// to 40 pixels (fewer than the 3 singular values need, too); noise scale
// codes from the table and others.
//
// Invariants: each diagnostic writes its own output fields only; pass flags
// are 0 or 1 and follow the documented comparisons; the temperatures and the
// level are copied bit for bit; the deviation is a number >= 0 (0 for an
// empty window or no scans); the calculation and its entry give the same
// bits.
#include <cmath>
#include <cstdint>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

struct scenario {
    // pixel_count, first_pixel, last_pixel, scans_per_group, group_count,
    // noise_scale_code, noise_average_count
    fuzz::buffer<std::uint32_t> counts{7};
    // temperature_0_min ... noise_limit, then temperature_0 ... level
    fuzz::buffer<double> values{14};
    fuzz::buffer<double> reference_spectrum, scans;
    diagnostics_input input{};

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        const std::uint32_t n = in.in(0, 40);
        counts[0] = n;
        counts[1] = in.in(1, n + 2);
        counts[2] = in.in(0, n);
        counts[3] = in.in(0, 6);
        counts[4] = in.in(0, 6);
        static constexpr std::uint32_t codes[] = {0x300, 0x500, 0x700, 0x900, 0xB00, 0xD00,
                                                  0xF00, 200, 350, 351, 1000, 0, 0xffffffffu};
        counts[5] = in.chance(4) ? in.u32() : in.pick(codes);
        counts[6] = in.in(0, 4);
        static constexpr double ranges[] = {10.0, 30.0, 20.0, 40.0, 30.0, 50.0,
                                            100.0, 200.0, 1.0, 1.0, 20.0, 30.0, 40.0, 150.0};
        const bool usual = in.chance(2);
        for (std::size_t i = 0; i < 14; ++i) values[i] = usual ? ranges[i] : in.value();
        const std::uint32_t overrides = in.in(0, 4);
        for (std::uint32_t k = 0; k < overrides; ++k) values[in.in(0, 13)] = in.value();

        const std::size_t scan_count =
            std::max<std::size_t>(counts[3], std::size_t{counts[3]} * counts[4]);
        reference_spectrum.resize(n);
        scans.resize(scan_count * n);
        in.fill(reference_spectrum.data(), n);
        for (std::size_t k = 0; k < scan_count; ++k) in.fill(scans.data() + k * n, n);
    }

    const diagnostics_input *wire() {
        diagnostics_input &d = input;
        d.pixel_count = &counts[0];
        d.first_pixel = &counts[1];
        d.last_pixel = &counts[2];
        d.scans_per_group = &counts[3];
        d.group_count = &counts[4];
        d.noise_scale_code = &counts[5];
        d.noise_average_count = &counts[6];
        d.temperature_0_min = &values[0];
        d.temperature_0_max = &values[1];
        d.temperature_1_min = &values[2];
        d.temperature_1_max = &values[3];
        d.temperature_2_min = &values[4];
        d.temperature_2_max = &values[5];
        d.level_min = &values[6];
        d.level_max = &values[7];
        d.deviation_limit = &values[8];
        d.noise_limit = &values[9];
        d.reference_spectrum = reference_spectrum.data();
        d.scans = scans.data();
        d.temperature_0 = &values[10];
        d.temperature_1 = &values[11];
        d.temperature_2 = &values[12];
        d.level = &values[13];
        return &input;
    }
};

// An output record whose flags start at 7 and values at the pattern.
struct result {
    fuzz::buffer<std::uint32_t> ok{6};
    fuzz::buffer<double> values{6};
    diagnostics_output record{};

    result() {
        for (std::uint32_t &f : ok) f = 7;
        for (double &v : values) v = fuzz::output::pattern;
        record = diagnostics_output{&ok[0],     &ok[1],     &ok[2],     &ok[3],
                                    &ok[4],     &ok[5],     &values[0], &values[1],
                                    &values[2], &values[3], &values[4], &values[5]};
    }

    // Fields `first` .. `last` (of the six) written, the others untouched.
    void check_fields(std::size_t first, std::size_t last, const char *what) const {
        for (std::size_t i = 0; i < 6; ++i) {
            const bool written = i >= first && i <= last;
            if (written) {
                FUZZ_CHECK(ok[i] == 0 || ok[i] == 1, "%s: flag %zu is %u", what, i, ok[i]);
            } else {
                FUZZ_CHECK(ok[i] == 7 && fuzz::same_bits(values[i], fuzz::output::pattern),
                           "%s wrote field %zu", what, i);
            }
        }
    }
};

// The range test of the temperatures and the level: ends included, a NaN
// value fails, a NaN end switches its side off.
std::uint32_t in_range(double v, double lo, double hi) {
    return std::isnan(v) || lo > v || v > hi ? 0 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario s(data, size);
    const diagnostics_input *input = s.wire();
    const fuzz::buffer<double> &v = s.values;

    result temperature, temperature_entry;
    calculate_diagnostics_temperature(input, &temperature.record);
    run_calculate_diagnostics_temperature(input, &temperature_entry.record);
    fuzz::check_same_array(temperature.ok, temperature_entry.ok, "temperature flags");
    fuzz::check_same_array(temperature.values, temperature_entry.values, "temperatures");
    temperature.check_fields(0, 2, "temperature");
    for (std::size_t i = 0; i < 3; ++i) {
        FUZZ_CHECK(fuzz::same_bits(temperature.values[i], v[10 + i]), "temperature %zu copy", i);
        FUZZ_CHECK(temperature.ok[i] == in_range(v[10 + i], v[2 * i], v[2 * i + 1]),
                   "temperature %zu flag %u", i, temperature.ok[i]);
    }

    result level, level_entry;
    calculate_diagnostics_spectrum_level(input, &level.record);
    run_calculate_diagnostics_spectrum_level(input, &level_entry.record);
    fuzz::check_same_array(level.ok, level_entry.ok, "level flags");
    fuzz::check_same_array(level.values, level_entry.values, "level values");
    level.check_fields(3, 4, "spectrum level");
    FUZZ_CHECK(fuzz::same_bits(level.values[3], v[13]), "level copy");
    FUZZ_CHECK(level.ok[3] == in_range(v[13], v[6], v[7]), "level flag %u", level.ok[3]);
    const double deviation = level.values[4];
    FUZZ_CHECK(deviation >= 0.0, "deviation %a", deviation);
    if (s.counts[3] == 0 || s.counts[1] > s.counts[2]) {
        FUZZ_CHECK(fuzz::same_bits(deviation, 0.0), "deviation %a without scans or window",
                   deviation);
    }
    FUZZ_CHECK(level.ok[4] == (deviation > v[8] ? 0u : 1u), "deviation flag %u", level.ok[4]);

    result noise, noise_entry;
    calculate_diagnostics_noise_level(input, &noise.record);
    run_calculate_diagnostics_noise_level(input, &noise_entry.record);
    fuzz::check_same_array(noise.ok, noise_entry.ok, "noise flags");
    fuzz::check_same_array(noise.values, noise_entry.values, "noise values");
    noise.check_fields(5, 5, "noise level");
    FUZZ_CHECK(noise.ok[5] == (noise.values[5] > v[9] ? 0u : 1u), "noise flag %u", noise.ok[5]);
    return 0;
}

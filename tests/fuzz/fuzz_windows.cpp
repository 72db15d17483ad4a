// Windows outside the spectrum, as a wrong configuration gives them: a first
// pixel of 0, ends beyond the pixel count up to 2^32 - 1, windows wholly
// beyond the spectrum and reversed ones, on decoded sample and reference
// records and diagnostics inputs; and the window readers on a spectrum of
// no pixels.
//
// Invariants: no read outside any array (every array is a heap block of
// exactly its size); each entry gives, bit for bit, what it gives for the
// window clamped to the spectrum (first' = min(max(first, 1), n),
// last' = min(last, n)): run_test_reference, run_calculate,
// check_blockage, check_vendral_outliers, the spectrum-level diagnostic
// (which compares nothing on an empty window, first > last, wherever it
// lies), and check_vendral_limits with a start of 0 as with a start of 1; the
// error list is catalogued, each code once, with its flag bits; without
// pixels the window checks raise nothing and the deviation is 0.
#include <algorithm>
#include <cstdint>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

// One end of a window: inside the spectrum or at any of its hard places
// outside it.
std::uint32_t window_end(fuzz::input &in, std::uint32_t n) {
    switch (in.byte() % 10) {
        case 0: return 0;
        case 1: return n;
        case 2: return n + 1;
        case 3: return n + in.in(2, 1000);
        case 4: return 0x7fffffffu;
        case 5: return 0x80000000u;
        case 6: return 0xffffffffu;
        case 7: return 0xfffffffeu;
        case 8: return in.u32();
        default: return in.in(1, n > 0 ? n : 1);
    }
}

struct window {
    std::uint32_t first, last;
};

window decode_window(fuzz::input &in, std::uint32_t n) {
    const std::uint32_t first = window_end(in, n);
    return {first, window_end(in, n)};
}

window clamped(window w, std::uint32_t n) {
    return {std::min(std::max(w.first, 1u), n), std::min(w.last, n)};
}

struct scenario {
    fuzz::measurement record;
    fuzz::limits limits;
    fuzz::output reference_out, sample_out, check_out;
    fuzz::buffer<double> vendral;
    double total = 0.0;

    scenario(const std::uint8_t *data, std::size_t size, window w, bool clamp) {
        fuzz::input in(data, size);
        record.decode(in, fuzz::measurement_bounds{});
        limits.decode(in, record.constituent_count, record.screening_points());
        total = in.value();
        const std::uint32_t n = record.pixel_count;
        const window used = clamp ? clamped(w, n) : w;
        record.first_pixel = used.first;
        record.last_pixel = used.last;
        reference_out.size(n, record.constituent_count, 0);
        sample_out.size(n, record.constituent_count, record.sample_scan_count);
        check_out.size(n, record.constituent_count, 0);
        vendral.resize(n);
    }

    void run() {
        run_test_reference(record.wire(), reference_out.wire(), limits.wire());
        run_calculate(record.wire(), sample_out.wire(), limits.wire());
        // The checks alone, on the vendral spectrum of the sample spectrum
        // run_calculate left in the record.
        calculate_vendral(record.wire(), vendral.data());
        analysis_output *out = check_out.wire();
        check_vendral_outliers(&record.pixel_count, &record.first_pixel, &record.last_pixel,
                               vendral.data(), out, limits.wire());
        out->total_milligrams[0] = total;
        check_blockage(record.wire(), out, limits.wire());
    }
};

// A spectrum-level diagnostic of n pixels and s scans on window w.
struct level_scenario {
    fuzz::buffer<std::uint32_t> counts{7};
    fuzz::buffer<double> limits{16};
    fuzz::buffer<double> reference_spectrum, scans;
    fuzz::buffer<std::uint32_t> ok{6};
    fuzz::buffer<double> values{6};
    diagnostics_input input{};
    diagnostics_output output{};

    level_scenario(fuzz::input &in, std::uint32_t n, window w) {
        counts[0] = n;
        counts[1] = w.first;
        counts[2] = w.last;
        counts[3] = in.in(0, 4);
        for (double &v : limits) v = in.value();
        reference_spectrum.resize(n);
        scans.resize(std::size_t{counts[3]} * n);
        in.fill(reference_spectrum.data(), n);
        for (std::uint32_t k = 0; k < counts[3]; ++k) in.fill(scans.data() + std::size_t{k} * n, n);
    }

    // A copy of `other`'s data on another window.
    level_scenario(const level_scenario &other, window w) {
        for (std::size_t i = 0; i < 7; ++i) counts[i] = other.counts[i];
        counts[1] = w.first;
        counts[2] = w.last;
        for (std::size_t i = 0; i < 16; ++i) limits[i] = other.limits[i];
        reference_spectrum.resize(other.reference_spectrum.size());
        scans.resize(other.scans.size());
        std::copy(other.reference_spectrum.begin(), other.reference_spectrum.end(),
                  reference_spectrum.begin());
        std::copy(other.scans.begin(), other.scans.end(), scans.begin());
    }

    void run() {
        diagnostics_input &d = input;
        d.pixel_count = &counts[0];
        d.first_pixel = &counts[1];
        d.last_pixel = &counts[2];
        d.scans_per_group = &counts[3];
        d.group_count = &counts[4];
        d.noise_scale_code = &counts[5];
        d.noise_average_count = &counts[6];
        const double **fields[] = {&d.temperature_0_min, &d.temperature_0_max,
                                   &d.temperature_1_min, &d.temperature_1_max,
                                   &d.temperature_2_min, &d.temperature_2_max, &d.level_min,
                                   &d.level_max, &d.deviation_limit, &d.noise_limit,
                                   &d.temperature_0, &d.temperature_1, &d.temperature_2,
                                   &d.level};
        for (std::size_t i = 0; i < 14; ++i) *fields[i] = &limits[i];
        d.reference_spectrum = reference_spectrum.data();
        d.scans = scans.data();
        diagnostics_output &o = output;
        uint32_t **flags[] = {&o.temperature_0_ok, &o.temperature_1_ok, &o.temperature_2_ok,
                              &o.level_ok, &o.deviation_ok, &o.noise_ok};
        double **results[] = {&o.temperature_0, &o.temperature_1, &o.temperature_2,
                              &o.level, &o.deviation, &o.noise};
        for (std::size_t i = 0; i < 6; ++i) {
            ok[i] = 7;
            values[i] = fuzz::output::pattern;
            *flags[i] = &ok[i];
            *results[i] = &values[i];
        }
        calculate_diagnostics_spectrum_level(&input, &output);
    }
};

// The window checks on a spectrum of no pixels: zero-length arrays, limits
// that any value read would fail.
void check_no_pixels(window w) {
    fuzz::measurement empty;
    empty.pixel_count = 0;
    empty.first_pixel = w.first;
    empty.last_pixel = w.last;
    empty.blockage_mode = 1;
    empty.stored_count = 2;
    fuzz::limits limits;
    fuzz::input none(nullptr, 0);
    limits.decode(none, 0, 1);
    static constexpr struct {
        std::size_t index;
        double value;
    } failing[] = {{1, 1e300}, {2, -1e300}, {3, 1e300}, {4, -1e300}, {10, -1.0},
                   {34, 1e300}, {35, 1e300}, {36, 1e300}};
    for (const auto &f : failing) limits.values[f.index] = f.value;
    fuzz::output out;
    out.size(0, 0, 0);
    analysis_output *o = out.wire();
    o->total_milligrams[0] = 1.0;
    const std::uint32_t zero = 0;
    fuzz::buffer<double> vendral(0);
    check_reference_spectra_limits(empty.wire(), o, limits.wire());
    check_raw_spectra_outliers_reference(empty.wire(), o, limits.wire());
    check_vendral_outliers(&zero, &w.first, &w.last, vendral.data(), o, limits.wire());
    check_blockage(empty.wire(), o, limits.wire());
    FUZZ_CHECK(out.error_count[0] == 0, "%u codes from a spectrum of no pixels, window %u..%u",
               out.error_count[0], w.first, w.last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The window comes from the last bytes, so that the records decode as
    // they would with the window inside.
    const std::size_t tail = std::min<std::size_t>(size, 12);
    fuzz::input window_bytes(data + (size - tail), tail);
    fuzz::input probe(data, size - tail);
    fuzz::measurement sizes;
    sizes.decode(probe, fuzz::measurement_bounds{});
    const std::uint32_t n = sizes.pixel_count;
    const window w = decode_window(window_bytes, n);
    const window c = clamped(w, n);

    scenario a(data, size - tail, w, false);
    scenario b(data, size - tail, w, true);
    a.run();
    b.run();
    fuzz::check_fresh_error_list(a.reference_out);
    fuzz::check_fresh_error_list(a.sample_out);
    fuzz::check_same_output(a.reference_out, b.reference_out, "run_test_reference");
    fuzz::check_same_output(a.sample_out, b.sample_out, "run_calculate");
    fuzz::check_same_output(a.check_out, b.check_out, "check_vendral_outliers, check_blockage");
    fuzz::check_same_array(a.record.sample_spectrum, b.record.sample_spectrum, "sample spectra");
    fuzz::check_same_array(a.record.reference_spectrum, b.record.reference_spectrum,
                           "reference spectra");

    // check_vendral_limits clamps the start: 0 reads as 1.
    {
        fuzz::output from_0, from_1;
        from_0.size(n, 0, 0);
        from_1.size(n, 0, 0);
        const std::uint32_t zero = 0, one = 1;
        check_vendral_limits(&zero, &c.last, a.vendral.data(), from_0.wire(), a.limits.wire());
        check_vendral_limits(&one, &c.last, a.vendral.data(), from_1.wire(), a.limits.wire());
        fuzz::check_same_output(from_0, from_1, "check_vendral_limits from 0 and from 1");
    }

    // The spectrum-level diagnostic on the same window, of n pixels or none.
    fuzz::input level_bytes(data, size - tail);
    const std::uint32_t level_pixels = level_bytes.chance(8) ? 0 : n;
    level_scenario la(level_bytes, level_pixels, w);
    level_scenario lb(la, clamped(w, level_pixels));
    la.run();
    lb.run();
    if (w.first > w.last) {
        // An empty window compares nothing, wherever it lies.
        FUZZ_CHECK(fuzz::same_bits(la.values[4], 0.0), "deviation %a on the empty window %u..%u",
                   la.values[4], w.first, w.last);
    } else {
        FUZZ_CHECK(fuzz::same_bits(la.values[4], lb.values[4]) && la.ok[4] == lb.ok[4],
                   "spectrum level on %u..%u: deviation %a, clamped %a", w.first, w.last,
                   la.values[4], lb.values[4]);
    }
    if (level_pixels == 0) {
        FUZZ_CHECK(fuzz::same_bits(la.values[4], 0.0), "deviation %a without pixels",
                   la.values[4]);
    }

    check_no_pixels(w);
    return 0;
}

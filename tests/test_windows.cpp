// Windows outside the spectrum: a first_pixel of 0, a last_pixel beyond the
// pixel count (up to 2^32 - 1, which is a pixel number and not -1), windows
// wholly beyond the spectrum and reversed ones. Every check that reads a
// window reads first' = min(max(first, 1), n) .. last' = min(last, n), and
// gives exactly what it gives for that window; with no pixels it reads
// nothing and raises nothing.
//
// Every spectrum here is a vector built at exactly its size, so under
// AddressSanitizer a read one element past any of them is reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "orvane.h"
#include "side_fixtures.h"

namespace {

using fixtures::limits_record;
using fixtures::measurement_record;
using fixtures::NaN;
using fixtures::output_record;
using fixtures::same_bits;

constexpr std::uint32_t n = 24;

struct window {
    std::string name;
    std::uint32_t first, last;
};

// The windows outside the spectrum, each with at least one end beyond it.
std::vector<window> outside_windows() {
    return {
        {"first 0", 0, n - 1},
        {"first 0, last 0", 0, 0},
        {"first 0, last 2^32 - 1", 0, 0xffffffffu},
        {"last n + 1", 2, n + 1},
        {"last 2^31 - 1", 2, 0x7fffffffu},
        {"last 2^32 - 1", 2, 0xffffffffu},
        {"both n + 1", n + 1, n + 1},
        {"from 2^31 - 1 to 2^32 - 1", 0x7fffffffu, 0xffffffffu},
        {"both 2^32 - 1", 0xffffffffu, 0xffffffffu},
        {"reversed, first 2^32 - 1", 0xffffffffu, 3},
        {"reversed, first n + 1", n + 1, n - 4},
        {"reversed, first n + 2, last n + 1", n + 2, n + 1},
        {"reversed, first 2^31 - 1, last 0", 0x7fffffffu, 0},
    };
}

// The window a check reads for `w` on a spectrum of `pixels` pixels.
window clamped(const window &w, std::uint32_t pixels) {
    const std::uint32_t first = std::min(std::max(w.first, 1u), pixels);
    const std::uint32_t last = std::min(w.last, pixels);
    return {w.name + " clamped", first, last};
}

void set_window(measurement_record &r, const window &w) {
    r.first_pixel = w.first;
    r.last_pixel = w.last;
    r.get();
}

// Two outputs agree in every field, bit for bit.
void expect_same_output(const output_record &a, const output_record &b, const std::string &what) {
    EXPECT_EQ(a.codes(), b.codes()) << what;
    EXPECT_EQ(a.error_flags, b.error_flags) << what;
    EXPECT_EQ(a.accepted_scan_count, b.accepted_scan_count) << what;
    EXPECT_TRUE(same_bits(a.total_milligrams, b.total_milligrams)) << what;
    EXPECT_TRUE(same_bits(a.flow_rate, b.flow_rate)) << what;
    EXPECT_TRUE(same_bits(a.accepted_scan_percentage, b.accepted_scan_percentage)) << what;
    const std::vector<double> output_record::*arrays[] = {
        &output_record::milligrams,        &output_record::percentages,
        &output_record::scan_percentages,  &output_record::dark_spectrum,
        &output_record::reference_spectrum, &output_record::sample_spectrum};
    for (const auto field : arrays) {
        const std::vector<double> &x = a.*field;
        const std::vector<double> &y = b.*field;
        ASSERT_EQ(x.size(), y.size()) << what;
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_TRUE(same_bits(x[i], y[i])) << what << " element " << i;
        }
    }
}

// A sample that exercises every window reader of run_calculate: the scan
// screening (vendral peak and, on a 5-point window, the shape), the spike
// test, the vendral limits and noise, and the blockage test over three
// stored spectra. The limits are set so that the window decides codes: the
// vendral peak limit lies between the peak inside 2 .. n - 1 and the
// sample's true peak.
struct window_sample {
    std::unique_ptr<measurement_record> rec = fixtures::sample_measurement(n, 6, 3);
    limits_record limits;

    window_sample() {
        rec->window_pixel_count = 5;
        rec->blockage_mode = 1;
        rec->stored_count = 3;
        rec->stored_spectra = std::vector<double>(3 * n);
        for (std::uint32_t p = 0; p < n; ++p) {
            rec->current_spectrum[p] = fixtures::lamp_level(p, n);
            for (std::uint32_t i = 0; i < 3; ++i) {
                rec->stored_spectra[i * n + p] = rec->current_spectrum[p] * (1.0 + 0.01 * i);
            }
        }
        limits.mahalanobis_screening = 1;
        limits.mahalanobis_mean = std::vector<double>(3, 0.5);
        limits.mahalanobis_inverse_covariance = std::vector<double>(9, 0.0);
        for (int i = 0; i < 3; ++i) limits.mahalanobis_inverse_covariance[i * 4] = 1.0;
        limits.vendral_noise_limit = 1e-3;
        limits.blockage_similarity_spread_limit = 1.0;
        limits.get();
        rec->get();
    }
};

}  // namespace

// Each outside window gives what its clamped window gives, in every field of
// the output, through the whole pipeline of both roles.
TEST(WindowsOutsideTheSpectrum, PipelinesReadTheClampedWindow) {
    for (const window &w : outside_windows()) {
        const window c = clamped(w, n);
        SCOPED_TRACE(w.name);

        window_sample a, b;
        set_window(*a.rec, w);
        set_window(*b.rec, c);
        output_record out_a(n, 4, 6), out_b(n, 4, 6);
        run_calculate(a.rec->get(), out_a.get(), a.limits.get());
        run_calculate(b.rec->get(), out_b.get(), b.limits.get());
        expect_same_output(out_a, out_b, "run_calculate");

        // The reference role: levels, spike test and scan stability.
        auto ref_a = fixtures::reference_measurement(n, 4);
        auto ref_b = fixtures::reference_measurement(n, 4);
        set_window(*ref_a, w);
        set_window(*ref_b, c);
        limits_record limits;
        limits.reference_peak_max_limit = 30000.0;  // the lamp peaks near 36000 mid-spectrum
        output_record rout_a(n, 4), rout_b(n, 4);
        run_test_reference(ref_a->get(), rout_a.get(), limits.get());
        run_test_reference(ref_b->get(), rout_b.get(), limits.get());
        expect_same_output(rout_a, rout_b, "run_test_reference");
    }
}

// The clamping reads the pixels at the ends of the spectrum that the window
// reaches: pixel 1 for a first pixel of 0, pixel n for a last pixel beyond n.
TEST(WindowsOutsideTheSpectrum, ReferenceLevelsReachTheEndPixels) {
    struct row {
        window w;
        std::vector<std::uint32_t> codes;
    };
    // Pixel 1 is the darkest (below the dark limit) and pixel n the
    // brightest (above the peak limit); 2 .. n - 1 pass both.
    const row rows[] = {
        {{"inside", 2, n - 1}, {}},
        {{"first 0", 0, n - 1}, {20110}},
        {{"last 2^32 - 1", 2, 0xffffffffu}, {20320}},
        {{"last 2^31 - 1", 2, 0x7fffffffu}, {20320}},
        {{"last n + 1", 2, n + 1}, {20320}},
        {{"0 to 2^32 - 1", 0, 0xffffffffu}, {20110, 20320}},
        // Beyond the spectrum: pixel n alone (dark there passes).
        {{"both n + 1", n + 1, n + 1}, {20320}},
        // Reversed: pixel first' alone, as a reversed window inside reads.
        {{"reversed from 2^32 - 1", 0xffffffffu, 3}, {20320}},
        {{"reversed, first 0, last 0", 0, 0}, {20110}},
    };
    for (const row &r : rows) {
        measurement_record rec(n, 0, 0);
        for (std::uint32_t p = 0; p < n; ++p) {
            rec.dark_spectrum[p] = 400.0;
            rec.reference_spectrum[p] = 20000.0;
        }
        rec.dark_spectrum[0] = -5.0;
        rec.reference_spectrum[n - 1] = 70000.0;
        set_window(rec, r.w);
        limits_record limits;
        output_record out(n, 4);
        check_reference_spectra_limits(rec.get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.codes) << r.w.name;
    }
}

// The checks the pipelines call, one by one, on each outside window: the
// same codes and values as on the clamped window. check_vendral_limits has
// no pixel count and clamps only the start: it is called with the window
// run_calculate hands it (clamped to n) and with a first pixel of 0.
TEST(WindowsOutsideTheSpectrum, EachCheckReadsTheClampedWindow) {
    const std::uint32_t pixels = n;
    for (const window &w : outside_windows()) {
        const window c = clamped(w, n);
        SCOPED_TRACE(w.name);
        window_sample a, b;
        set_window(*a.rec, w);
        set_window(*b.rec, c);
        std::vector<double> vendral(n);
        calculate_vendral(a.rec->get(), vendral.data());

        const auto both = [&](const char *what, auto &&check) {
            output_record out_a(n, 4, 6), out_b(n, 4, 6);
            check(*a.rec, a.limits, out_a);
            check(*b.rec, b.limits, out_b);
            expect_same_output(out_a, out_b, what);
        };
        both("check_vendral_outliers", [&](measurement_record &r, limits_record &l,
                                           output_record &o) {
            check_vendral_outliers(&pixels, &r.first_pixel, &r.last_pixel, vendral.data(),
                                   o.get(), l.get());
        });
        both("check_blockage", [&](measurement_record &r, limits_record &l, output_record &o) {
            o.total_milligrams = 300.0;
            check_blockage(r.get(), o.get(), l.get());
        });
        both("calculate_sample_from_scans",
             [&](measurement_record &r, limits_record &l, output_record &o) {
                 calculate_sample_from_scans(r.get(), o.get(), l.get());
             });
        both("spike test", [&](measurement_record &r, limits_record &l, output_record &o) {
            check_raw_spectra_outliers_sample(r.get(), o.get(), l.get());
            check_raw_spectra_outliers_reference(r.get(), o.get(), l.get());
        });
        both("check_reference_spectra_limits",
             [&](measurement_record &r, limits_record &l, output_record &o) {
                 check_reference_spectra_limits(r.get(), o.get(), l.get());
             });

        // The vendral limits as run_calculate calls them (on the window
        // clamped to n), and with the start alone out of the spectrum.
        const std::uint32_t start_0 = 0, start_1 = 1;
        output_record out_a(n, 4), out_b(n, 4);
        check_vendral_limits(&start_0, &c.last, vendral.data(), out_a.get(), a.limits.get());
        check_vendral_limits(&start_1, &c.last, vendral.data(), out_b.get(), b.limits.get());
        expect_same_output(out_a, out_b, "check_vendral_limits from pixel 0");
        check_vendral_limits(&c.first, &c.last, vendral.data(), out_a.get(), a.limits.get());
    }

    // The spectrum-level diagnostic: its window alone is averaged.
    for (const window &w : outside_windows()) {
        const window c = clamped(w, n);
        SCOPED_TRACE(w.name);
        side_fixtures::diagnostics_record a(n), b(n);
        for (auto *d : {&a, &b}) {
            d->scans_per_group = 2;
            for (std::uint32_t k = 0; k < 2; ++k) {
                for (std::uint32_t p = 0; p < n; ++p) d->scan(k)[p] = 10.0 + p + 0.5 * k;
            }
            d->scans.shrink_to_fit();
            for (std::uint32_t p = 0; p < n; ++p) d->reference_spectrum[p] = 10.0 + 0.75 * p;
        }
        a.first_pixel = w.first;
        a.last_pixel = w.last;
        b.first_pixel = c.first;
        b.last_pixel = c.last;
        calculate_diagnostics_spectrum_level(a.in(), a.out());
        calculate_diagnostics_spectrum_level(b.in(), b.out());
        if (w.first > w.last) {
            // An empty window compares nothing, wherever it lies (clamping
            // n + 2 .. n + 1 to n .. n must not make it a pixel wide).
            EXPECT_TRUE(same_bits(a.values[4], 0.0));
            EXPECT_EQ(a.ok[4], 1u);
        } else {
            EXPECT_TRUE(same_bits(a.values[4], b.values[4]));
            EXPECT_EQ(a.ok[4], b.ok[4]);
        }
    }
}

// A first pixel of 0 reads pixel 1 and a last pixel beyond n reads pixel n
// in the vendral checks and the spectrum-level diagnostic too.
TEST(WindowsOutsideTheSpectrum, VendralAndDiagnosticReachTheEndPixels) {
    std::vector<double> vendral(n, 0.5);
    vendral[n - 1] = 500.0;  // above the peak limit of 100
    limits_record limits;
    // The smoothing spreads the spike over its three neighbours each side.
    const std::uint32_t first = 2, clear = n - 4, inside = n - 1, beyond = 0xffffffffu;
    output_record in(n, 4), out(n, 4);
    check_vendral_outliers(&n, &first, &clear, vendral.data(), in.get(), limits.get());
    check_vendral_outliers(&n, &first, &beyond, vendral.data(), out.get(), limits.get());
    EXPECT_EQ(in.codes(), std::vector<std::uint32_t>{});
    EXPECT_EQ(out.codes(), std::vector<std::uint32_t>{50100});

    vendral[n - 1] = 0.5;
    vendral[0] = 500.0;
    const std::uint32_t zero = 0;
    output_record low(n, 4);
    check_vendral_limits(&zero, &inside, vendral.data(), low.get(), limits.get());
    EXPECT_EQ(low.codes(), std::vector<std::uint32_t>{40120});

    side_fixtures::diagnostics_record d(n);
    for (std::uint32_t p = 0; p < n; ++p) d.scan(0)[p] = 1.0;
    d.scans.shrink_to_fit();
    d.reference_spectrum.assign(n, 1.0);
    d.reference_spectrum[n - 1] = 4.0;
    d.first_pixel = 2;
    d.last_pixel = beyond;
    calculate_diagnostics_spectrum_level(d.in(), d.out());
    EXPECT_TRUE(same_bits(d.values[4], 3.0));
    EXPECT_EQ(d.ok[4], 0u);
}

// Without pixels a check that reads a window reads nothing and raises
// nothing, whatever the window says; the spectra are empty (no storage at
// all), so any read is reported.
TEST(WindowsOutsideTheSpectrum, NoPixelsReadNothing) {
    for (const window &w : outside_windows()) {
        SCOPED_TRACE(w.name);
        measurement_record rec(0, 0, 0);
        rec.blockage_mode = 1;
        rec.stored_count = 2;
        set_window(rec, w);
        limits_record limits;
        // Limits any value read would fail.
        limits.dark_min_limit = 1e300;
        limits.dark_max_limit = -1e300;
        limits.reference_peak_min_limit = 1e300;
        limits.reference_peak_max_limit = -1e300;
        limits.vendral_noise_limit = -1.0;
        limits.blockage_similarity_spread_limit = 1e300;
        limits.blockage_history_similarity_spread_limit = 1e300;
        output_record out(0, 4);
        out.total_milligrams = 300.0;
        const std::uint32_t zero = 0;
        check_reference_spectra_limits(rec.get(), out.get(), limits.get());
        check_vendral_outliers(&zero, &w.first, &w.last, nullptr, out.get(), limits.get());
        check_blockage(rec.get(), out.get(), limits.get());
        check_raw_spectra_outliers_reference(rec.get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), std::vector<std::uint32_t>{});

        side_fixtures::diagnostics_record d(0);
        d.first_pixel = w.first;
        d.last_pixel = w.last;
        d.deviation_limit = -1.0;
        calculate_diagnostics_spectrum_level(d.in(), d.out());
        EXPECT_TRUE(same_bits(d.values[4], 0.0));
    }
}

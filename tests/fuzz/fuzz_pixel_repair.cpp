// check_pixel_nans_and_interpolate on spectra of 0 to 100 pixels (below and
// above the 63 the full repair range needs) with non-finite values placed at
// chosen pixels (the ends, neighbours, past pixel 60), into an output record
// that already holds codes.
//
// Invariants: at most one code is appended, 50200 or 50300; with 50200 or
// no code the spectrum is unchanged; with 50300 only marked pixels among
// 2 .. min(60, n - 3) changed, and the end pixels never do; records decoded
// from the same input give the same bits.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

struct scenario {
    std::uint32_t pixel_count = 0;
    fuzz::buffer<double> pixel_axis, spectrum;
    sample_input sample{};
    fuzz::output out;

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        pixel_count = in.in(0, 100);
        const std::size_t n = pixel_count;
        pixel_axis.resize(n);
        spectrum.resize(n);
        in.axis(pixel_axis.data(), n);
        in.fill(spectrum.data(), n);
        // Non-finite values at chosen pixels.
        const std::uint32_t marks = n > 0 ? in.in(0, 6) : 0;
        static constexpr double bad[] = {fuzz::NaN, -fuzz::NaN, INFINITY, -INFINITY};
        for (std::uint32_t k = 0; k < marks; ++k) {
            const std::uint32_t pixel = in.in(0, static_cast<std::uint32_t>(n - 1));
            spectrum[pixel] = in.pick(bad);
        }
        out.size(n, 0, 0);
        out.decode_existing_codes(in);
    }

    void run() {
        sample.pixel_count = &pixel_count;
        sample.pixel_axis = pixel_axis.data();
        check_pixel_nans_and_interpolate(&sample, spectrum.data(), out.wire());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario a(data, size);
    scenario b(data, size);
    const std::vector<double> before(a.spectrum.begin(), a.spectrum.end());
    const std::vector<std::uint32_t> codes_before = a.out.codes();
    a.run();
    b.run();
    fuzz::check_same_output(a.out, b.out, "two runs");
    fuzz::check_same_array(a.spectrum, b.spectrum, "repaired spectra");

    const std::vector<std::uint32_t> codes = a.out.codes();
    const std::uint32_t count_before = static_cast<std::uint32_t>(codes_before.size());
    FUZZ_CHECK(a.out.error_count[0] <= ORVANE_ERROR_CAPACITY, "error_count %u",
               a.out.error_count[0]);
    FUZZ_CHECK(codes.size() <= codes_before.size() + 1, "more than one code appended");
    std::uint32_t raised = 0;
    if (codes.size() > codes_before.size()) {
        raised = codes.back();
    } else if (count_before == ORVANE_ERROR_CAPACITY) {
        raised = 1;  // a full list: the code, if any, was dropped
    }
    FUZZ_CHECK(raised == 0 || raised == 1 || raised == 50200 || raised == 50300, "raised %u",
               raised);

    const std::int64_t n = a.pixel_count;
    const std::int64_t last_centre = std::min<std::int64_t>(60, n - 3);
    for (std::int64_t p = 0; p < n; ++p) {
        const bool changed = !fuzz::same_bits(before[p], a.spectrum[p]);
        if (!changed) continue;
        FUZZ_CHECK(raised == 50300 || raised == 1, "pixel %lld changed without 50300",
                   static_cast<long long>(p));
        FUZZ_CHECK(p >= 2 && p <= last_centre, "pixel %lld of %lld changed",
                   static_cast<long long>(p), static_cast<long long>(n));
        FUZZ_CHECK(!std::isfinite(before[p]), "finite pixel %lld changed",
                   static_cast<long long>(p));
    }
    return 0;
}

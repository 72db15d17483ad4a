// run_benchtop_autostop and calculate_benchtop_autostop over -2 to 12
// measurements of 0 to 80 pixels (fewer than the 59 the peak window needs,
// and more), lookbacks from -2 to past the count, spectra and limits of
// every kind.
//
// Invariants: the decision is 0 or 1, the entry returns true exactly when
// the calculation gives 1, it is 0 with fewer than 59 pixels or no more
// measurements than the lookback, and it does not depend on which copy of
// the records it reads.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

struct spectra {
    fuzz::buffer<double> dark, reference, sample;
};

struct scenario {
    std::int32_t count = 0, lookback = 0;
    std::uint32_t pixel_count = 0;
    std::vector<std::unique_ptr<spectra>> owned;
    fuzz::buffer<sample_input> measurements;
    fuzz::limits limits;

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        count = in.in_signed(-2, 12);
        lookback = in.in_signed(-2, 13);
        static constexpr std::uint32_t usual_pixels[] = {59, 60, 64, 80, 58, 0};
        pixel_count = in.chance(2) ? in.pick(usual_pixels) : in.in(0, 80);
        const std::size_t n = pixel_count;
        const std::size_t measured = count > 0 ? static_cast<std::size_t>(count) : 0;
        // Spectra of the usual shape (dark < sample < reference) with a peak
        // that grows, or of any kind.
        for (std::size_t i = 0; i < measured; ++i) {
            auto s = std::make_unique<spectra>();
            s->dark.resize(n);
            s->reference.resize(n);
            s->sample.resize(n);
            if (in.chance(2)) {
                const double level = 1000.0 + 100.0 * in.in(0, 80);
                for (std::size_t p = 0; p < n; ++p) {
                    s->dark[p] = 100.0;
                    s->reference[p] = 5000.0;
                    s->sample[p] = level;
                }
            } else {
                in.fill(s->dark.data(), n);
                in.fill(s->reference.data(), n);
                in.fill(s->sample.data(), n);
            }
            owned.push_back(std::move(s));
        }
        measurements.resize(measured);
        limits.decode(in, 0, 1);
        if (in.chance(2)) {
            // The presence, stability and empty levels of an ordinary run.
            limits.values[8] = 0.5;
            limits.values[38] = 0.05;
            limits.values[39] = 0.1;
        }
    }

    const sample_input *wire() {
        for (std::size_t i = 0; i < owned.size(); ++i) {
            sample_input &m = measurements[i];
            m = sample_input{};
            m.pixel_count = &pixel_count;
            m.dark_spectrum = owned[i]->dark.data();
            m.reference_spectrum = owned[i]->reference.data();
            m.sample_spectrum = owned[i]->sample.data();
        }
        return measurements.data();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario a(data, size);
    scenario b(data, size);
    const std::uint32_t decision =
        calculate_benchtop_autostop(&a.count, &a.lookback, a.wire(), a.limits.wire());
    const bool stop = run_benchtop_autostop(&b.count, &b.lookback, b.wire(), b.limits.wire());
    FUZZ_CHECK(decision == 0 || decision == 1, "decision %u", decision);
    FUZZ_CHECK(stop == (decision != 0), "entry %d, calculation %u", stop ? 1 : 0, decision);
    if (a.pixel_count < 59 || a.count <= a.lookback) {
        FUZZ_CHECK(decision == 0, "stop with %u pixels, %d measurements, lookback %d",
                   a.pixel_count, a.count, a.lookback);
    }
    return 0;
}

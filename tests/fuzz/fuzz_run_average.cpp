// run_average over histories of 0 to 40 rows of 0 to 8 constituents, values
// of every kind (many at and around the 0.1 threshold), any z limit.
//
// Invariants: only running_averages is written and no code is raised; an
// average is NaN or (being a mean of kept values, all above 0.1) not below
// 0.1 by more than rounding; records decoded from the same input give the
// same bits.
#include <cmath>
#include <cstdint>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

struct scenario {
    std::uint32_t rows = 0, constituents = 0;
    fuzz::buffer<double> history;
    sample_input sample{};
    fuzz::limits limits;
    fuzz::output out;

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        rows = in.in(0, 40);
        constituents = in.in(0, 8);
        history.resize(std::size_t{rows} * constituents);
        in.fill(history.data(), history.size());
        // Values near the threshold, where the strict comparison matters.
        static constexpr double near[] = {0.1, 0.1000000000000001, 0.09999999999999999, 12.0,
                                          12.05, 12.1, 10.0, 30.0};
        const std::uint32_t placed = history.size() > 0 ? in.in(0, 12) : 0;
        for (std::uint32_t k = 0; k < placed; ++k) {
            history[in.in(0, static_cast<std::uint32_t>(history.size() - 1))] = in.pick(near);
        }
        limits.decode(in, 0, 1);
        out.size(0, constituents, 0);
    }

    void run() {
        sample.history_row_count = &rows;
        sample.constituent_count = &constituents;
        run_average(history.data(), &sample, out.wire(), limits.wire());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario a(data, size);
    scenario b(data, size);
    a.run();
    b.run();
    fuzz::check_same_output(a.out, b.out, "two runs");

    for (std::uint32_t j = 0; j < a.constituents; ++j) {
        const double average = a.out.running_averages[j];
        FUZZ_CHECK(std::isnan(average) || average > 0.1 - 1e-9, "average %u is %a", j, average);
    }
    fuzz::check_untouched(a.out.milligrams, "milligrams");
    fuzz::check_untouched(a.out.percentages, "percentages");
    FUZZ_CHECK(a.out.error_count[0] == 0, "run_average raised a code");
    return 0;
}

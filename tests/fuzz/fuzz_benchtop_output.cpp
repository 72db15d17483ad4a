// run_benchtop_output over benchtop runs of -2 to 30 results of 0 to 6
// constituents, with and without outlier screening (windows -3 to 35, every
// method), results with errors, percentages of every kind.
//
// Invariants: every outlier flag is 0 or 1 (all 0 without screening); a
// constituent without kept values keeps its statistics; over finite values
// of ordinary size the minimum <= median <= maximum and the standard
// deviation is not negative; records decoded from the same input give the
// same bits.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

struct scenario {
    std::int32_t count = 0, window = 0;
    std::uint32_t method = 0, constituents = 0;
    sample_input sample{};
    std::vector<std::unique_ptr<fuzz::output>> owned;
    fuzz::buffer<analysis_output> results;
    // means, medians, minima, maxima, standard deviations, then the
    // kernel temperature and hectolitre weight.
    std::array<fuzz::buffer<double>, 5> statistics;
    fuzz::buffer<double> scalars{2};
    benchtop_result record{};

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        count = in.in_signed(-2, 30);
        static constexpr std::uint32_t methods[] = {1, 2, 3, 0, 7};
        method = in.pick(methods);
        window = in.in_signed(-3, 35);
        constituents = in.in(0, 6);
        const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
        // The outlier screening reads protein and moisture (elements 0 and 1).
        const std::uint32_t room = std::max<std::uint32_t>(constituents, 2);
        for (std::size_t r = 0; r < n; ++r) {
            auto o = std::make_unique<fuzz::output>();
            o->size(0, room, 0);
            o->error_count[0] = in.chance(5) ? in.in(1, 40) : 0;
            in.fill(o->percentages.data(), room);
            owned.push_back(std::move(o));
        }
        results.resize(n);
        for (auto &s : statistics) {
            s.resize(constituents);
            for (double &v : s) v = fuzz::output::pattern;
        }
        scalars[0] = scalars[1] = fuzz::output::pattern;
    }

    void run() {
        for (std::size_t r = 0; r < owned.size(); ++r) results[r] = *owned[r]->wire();
        sample.constituent_count = &constituents;
        record.means = statistics[0].data();
        record.medians = statistics[1].data();
        record.minima = statistics[2].data();
        record.maxima = statistics[3].data();
        record.standard_deviations = statistics[4].data();
        record.kernel_temperature = &scalars[0];
        record.hectolitre_weight = &scalars[1];
        run_benchtop_output(&count, &method, &window, &sample, results.data(), &record);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario a(data, size);
    scenario b(data, size);
    a.run();
    b.run();
    for (std::size_t s = 0; s < a.statistics.size(); ++s) {
        fuzz::check_same_array(a.statistics[s], b.statistics[s], "statistics");
    }
    fuzz::check_same_array(a.scalars, b.scalars, "kernel temperature and weight");
    fuzz::check_untouched(a.scalars, "kernel temperature and weight");

    for (std::size_t r = 0; r < a.owned.size(); ++r) {
        fuzz::check_same_output(*a.owned[r], *b.owned[r], "two runs");
        const unsigned char flag = a.owned[r]->outlier_flag[0];
        FUZZ_CHECK(flag == 0 || flag == 1, "result %zu has outlier flag %u", r, flag);
        if (a.window <= 0) FUZZ_CHECK(flag == 0, "result %zu flagged without screening", r);
    }
    for (std::uint32_t c = 0; c < a.constituents; ++c) {
        std::vector<double> kept;
        for (const auto &o : a.owned) {
            if (o->outlier_flag[0] == 0) kept.push_back(o->percentages[c]);
        }
        if (kept.empty()) {
            for (const auto &s : a.statistics) {
                FUZZ_CHECK(fuzz::same_bits(s[c], fuzz::output::pattern),
                           "statistics of constituent %u written without values", c);
            }
            continue;
        }
        bool ordinary = true;
        for (double v : kept) ordinary = ordinary && std::isfinite(v) && std::fabs(v) < 1e300;
        if (!ordinary) continue;
        const double median = a.statistics[1][c];
        const double lo = a.statistics[2][c];
        const double hi = a.statistics[3][c];
        FUZZ_CHECK(lo <= median && median <= hi, "constituent %u: min %a median %a max %a", c,
                   lo, median, hi);
        const double sd = a.statistics[4][c];
        FUZZ_CHECK(!(sd < 0.0), "constituent %u: standard deviation %a", c, sd);
    }
    return 0;
}

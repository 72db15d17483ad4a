// run_find_outliers over series of -3 to 40 results (some with errors), each
// test method and others, moving-mean windows from -4 to past the series,
// percentages of every kind.
//
// Invariants: with a count of 0 or less nothing is written; otherwise every
// outlier flag is 0 or 1, 1 for every result with errors; with fewer than
// five error-free results or a method other than 1, 2, 3 every error-free
// result keeps 0; nothing else of a result is written; records decoded from
// the same input give the same bits.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

struct scenario {
    std::int32_t count = 0, window = 0;
    std::uint32_t method = 0;
    std::vector<std::unique_ptr<fuzz::output>> owned;
    fuzz::buffer<analysis_output> results;

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        count = in.in_signed(-3, 40);
        static constexpr std::uint32_t methods[] = {1, 2, 3, 1, 2, 3, 0, 4, 0xffffffffu};
        method = in.pick(methods);
        window = in.in_signed(-4, 45);
        const std::uint32_t constituents = in.in(2, 4);
        const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
        const bool some_errors = in.chance(2);
        for (std::size_t r = 0; r < n; ++r) {
            auto o = std::make_unique<fuzz::output>();
            o->size(0, constituents, 0);
            o->error_count[0] = some_errors && in.chance(4) ? in.in(1, 40) : 0;
            in.fill(o->percentages.data(), constituents);
            owned.push_back(std::move(o));
        }
        // Series with a trend and a spike, where the detrending matters.
        if (n > 0 && in.chance(2)) {
            const double base = in.value();
            const double slope = in.value();
            for (std::size_t r = 0; r < n; ++r) {
                for (std::size_t c = 0; c < 2; ++c) {
                    owned[r]->percentages[c] = base + slope * static_cast<double>(r);
                }
            }
            owned[in.in(0, static_cast<std::uint32_t>(n - 1))]->percentages[in.in(0, 1)] =
                in.value();
        }
        results.resize(n);
    }

    void run() {
        for (std::size_t r = 0; r < owned.size(); ++r) results[r] = *owned[r]->wire();
        run_find_outliers(&count, &method, &window, results.data());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario a(data, size);
    scenario b(data, size);
    a.run();
    b.run();

    std::size_t error_free = 0;
    for (const auto &o : a.owned) error_free += o->error_count[0] == 0 ? 1 : 0;
    const bool tested = error_free >= 5 && a.method >= 1 && a.method <= 3;
    for (std::size_t r = 0; r < a.owned.size(); ++r) {
        fuzz::check_same_output(*a.owned[r], *b.owned[r], "two runs");
        const fuzz::output &o = *a.owned[r];
        const unsigned char flag = o.outlier_flag[0];
        FUZZ_CHECK(flag == 0 || flag == 1, "result %zu has outlier flag %u", r, flag);
        if (o.error_count[0] != 0) FUZZ_CHECK(flag == 1, "result %zu with errors kept", r);
        if (!tested && o.error_count[0] == 0) {
            FUZZ_CHECK(flag == 0, "result %zu flagged without a test", r);
        }
        fuzz::check_untouched(o.milligrams, "milligrams");
    }
    return 0;
}

// run_benchtop_kernel_temperature_test and check_kernel_temperature over
// batches of -2 to 10 measurements whose readings lie in, at and outside the
// usable ranges, into output records that already hold up to 40 codes.
//
// Invariants: the kernel temperature is NaN or a usable kernel reading
// (-40 .. 80); every output keeps its codes and flag bytes and gets the
// same codes appended, a subsequence of 10910, 10920, 10930 (fewer only
// where its list is full); the entry and the check give the same bits.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

// One decoded batch with all the storage its calls read and write. Both library calls write their
// results in place, so the harness builds two scenarios from the same bytes and gives each call
// its own. Construction only decodes; wire() must run before a call to set the pointers.
struct scenario {
    std::int32_t count = 0;
    std::vector<std::unique_ptr<fuzz::hardware>> readings;
    fuzz::buffer<sample_input> samples;
    std::vector<std::unique_ptr<fuzz::output>> owned;
    fuzz::buffer<analysis_output> outputs;
    fuzz::limits limits;
    // Cell 0 receives the kernel temperature and cell 1 the hectolitre weight.
    fuzz::buffer<double> result_values{2};
    benchtop_result result{};

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        // The first byte picks the count as -2 + byte % 13: byte 0, or an empty input, gives -2,
        // and byte 15 gives 0.
        count = in.in_signed(-2, 10);
        // Only the array sizes are clamped to zero; the library is still handed the negative
        // count.
        const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
        static constexpr double edges[] = {-99.0, -99.5, 60.0, 60.5, -40.0, -40.5,
                                           80.0, 80.5, 20.0, fuzz::NaN};
        for (std::size_t i = 0; i < n; ++i) {
            auto h = std::make_unique<fuzz::hardware>();
            h->decode(in);
            // Placed after decode() so the edge values replace decoded readings. Slots may repeat,
            // so four placements can change fewer than four readings.
            const std::uint32_t placed = in.in(0, 4);
            for (std::uint32_t k = 0; k < placed; ++k) {
                h->kernel_temperatures[in.in(0, ORVANE_KERNEL_TEMPERATURE_COUNT - 1)] =
                    in.pick(edges);
            }
            readings.push_back(std::move(h));
            auto o = std::make_unique<fuzz::output>();
            o->decode_existing_codes(in);
            owned.push_back(std::move(o));
        }
        samples.resize(n);
        outputs.resize(n);
        limits.decode(in, 0, 1);
        // A preset in both cells lets the check after the calls tell whether the second was
        // written.
        result_values[0] = result_values[1] = fuzz::output::pattern;
    }

    void wire() {
        // Runs over the records built, not count, so a zero or negative count wires no elements
        // but still gets its result pointers.
        for (std::size_t i = 0; i < owned.size(); ++i) {
            samples[i] = sample_input{};
            samples[i].sample_hardware = readings[i]->wire();
            outputs[i] = *owned[i]->wire();
        }
        result.kernel_temperature = &result_values[0];
        result.hectolitre_weight = &result_values[1];
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario a(data, size);
    scenario b(data, size);
    std::vector<std::vector<std::uint32_t>> before;
    std::vector<std::array<unsigned char, ORVANE_FLAG_BYTES>> flags_before;
    // Taken before the calls, since codes are appended to these same lists. Only a's are kept; b
    // is covered by the comparison with a.
    for (const auto &o : a.owned) {
        before.push_back(o->codes());
        std::array<unsigned char, ORVANE_FLAG_BYTES> f{};
        for (int i = 0; i < ORVANE_FLAG_BYTES; ++i) f[i] = o->error_flags[i];
        flags_before.push_back(f);
    }
    a.wire();
    b.wire();
    // The two functions take the limits and the result in opposite order.
    check_kernel_temperature(&a.count, a.samples.data(), a.outputs.data(), a.limits.wire(),
                             &a.result);
    run_benchtop_kernel_temperature_test(&b.count, b.samples.data(), b.outputs.data(), &b.result,
                                         b.limits.wire());
    fuzz::check_same_array(a.result_values, b.result_values, "results");
    for (std::size_t i = 0; i < a.owned.size(); ++i) {
        fuzz::check_same_output(*a.owned[i], *b.owned[i], "entry and check");
    }

    const double t = a.result_values[0];
    // NaN is tested first because both range comparisons are false for it.
    FUZZ_CHECK(std::isnan(t) || (t >= -40.0 && t <= 80.0), "kernel temperature %a", t);
    FUZZ_CHECK(fuzz::same_bits(a.result_values[1], fuzz::output::pattern),
               "hectolitre weight written");

    // The codes appended to the longest list that had room for all three.
    std::vector<std::uint32_t> appended;
    // Stays false until an output with room for three more codes has been seen.
    bool known = false;
    for (std::size_t i = 0; i < a.owned.size(); ++i) {
        const fuzz::output &o = *a.owned[i];
        // The count is held to the capacity before codes() reads the list.
        FUZZ_CHECK(o.error_count[0] <= ORVANE_ERROR_CAPACITY, "error_count %u", o.error_count[0]);
        const std::vector<std::uint32_t> after = o.codes();
        for (std::size_t k = 0; k < before[i].size(); ++k) {
            FUZZ_CHECK(after[k] == before[i][k], "output %zu: code %zu changed", i, k);
        }
        for (int f = 0; f < ORVANE_FLAG_BYTES; ++f) {
            FUZZ_CHECK(o.error_flags[f] == flags_before[i][f], "output %zu: flags changed", i);
        }
        // The codes past the old length: a list going from 5 codes to 7 yields the last two.
        const std::vector<std::uint32_t> added(after.begin() + before[i].size(), after.end());
        // Starting at 0 lets any first code through; after that each must be larger, so 10910,
        // 10930 passes while a repeat or 10930, 10910 fails.
        std::uint32_t previous = 0;
        for (std::uint32_t code : added) {
            FUZZ_CHECK(code == 10910 || code == 10920 || code == 10930, "appended %u", code);
            FUZZ_CHECK(code > previous, "appended %u after %u", code, previous);
            previous = code;
        }
        // A list with two free slots could cut three codes down to two, so only lists with at
        // least three free are compared with each other.
        if (before[i].size() + 3 <= ORVANE_ERROR_CAPACITY) {
            if (known) {
                FUZZ_CHECK(added == appended, "output %zu got other codes than the others", i);
            }
            appended = added;
            known = true;
        }
    }
    // Judged only on lists that had room; when there was none, or no outputs at all, nothing is
    // required.
    if (std::isnan(t)) FUZZ_CHECK(!known || appended.empty(), "codes without a temperature");
    return 0;
}

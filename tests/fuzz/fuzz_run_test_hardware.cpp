// run_test_hardware on decoded readings and limits, into an output record
// that already holds up to 40 codes and any flag bits (the entry does not
// clear it).
//
// Invariants: the codes already there stay; every code appended is a
// hardware code whose flag bit was clear before; no flag bit is cleared;
// the list never grows past 40; a second call appends nothing and changes
// nothing (every test it could fail now has its bit set); records decoded
// from the same input give the same bits.
#include <cstdint>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

struct scenario {
    fuzz::hardware readings;
    std::uint32_t pixel_count = 1, constituent_count = 0;
    sample_input reference{};
    fuzz::limits limits;
    fuzz::output out;

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        readings.decode(in);
        limits.decode(in, 0, 1);
        out.size(1, 0, 0);
        out.decode_existing_codes(in);
    }

    void run() {
        // The reference role reads only the reference hardware here.
        reference.pixel_count = &pixel_count;
        reference.constituent_count = &constituent_count;
        reference.reference_hardware = readings.wire();
        run_test_hardware(&reference, out.wire(), limits.wire());
    }
};

bool hardware_code(std::uint32_t code) {
    return (code >= 90001 && code <= 90004) || (code >= 10110 && code <= 10442);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario a(data, size);
    scenario b(data, size);
    const std::vector<std::uint32_t> before = a.out.codes();
    const fuzz::buffer<unsigned char> &flags = a.out.error_flags;
    unsigned char flags_before[ORVANE_FLAG_BYTES];
    for (int i = 0; i < ORVANE_FLAG_BYTES; ++i) flags_before[i] = flags[i];

    a.run();
    b.run();
    fuzz::check_same_output(a.out, b.out, "two runs");

    const std::vector<std::uint32_t> after = a.out.codes();
    FUZZ_CHECK(a.out.error_count[0] <= ORVANE_ERROR_CAPACITY, "error_count %u",
               a.out.error_count[0]);
    FUZZ_CHECK(after.size() >= before.size(), "codes were removed");
    for (std::size_t i = 0; i < before.size(); ++i) {
        FUZZ_CHECK(after[i] == before[i], "code %zu changed from %u to %u", i, before[i],
                   after[i]);
    }
    for (int i = 0; i < ORVANE_FLAG_BYTES; ++i) {
        FUZZ_CHECK((flags[i] & flags_before[i]) == flags_before[i], "flag byte %d lost bits", i);
    }
    for (std::size_t i = before.size(); i < after.size(); ++i) {
        const std::uint32_t code = after[i];
        FUZZ_CHECK(hardware_code(code) && fuzz::catalogued(code), "appended %u", code);
        const int bit = orvane::code_bit(code);
        FUZZ_CHECK(nth_bit_in_array(bit, flags_before) == 0,
                   "appended %u although its bit %d was set", code, bit);
        FUZZ_CHECK(fuzz::flag_set(a.out, bit), "appended %u without setting bit %d", code, bit);
        for (std::size_t j = before.size(); j < i; ++j) {
            FUZZ_CHECK(after[j] != code, "appended %u twice", code);
        }
    }

    // Once more: every code it raised is now flagged, so it adds nothing.
    a.run();
    fuzz::check_same_output(a.out, b.out, "a repeated call");
    return 0;
}

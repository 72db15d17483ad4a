// Invariants the harnesses check after a call, beyond "no crash and no
// sanitizer report": the error list, the flag bits and bit-for-bit
// determinism.
//
// A failed check prints what failed and aborts, which libFuzzer records as
// a crash with its input and the replay driver turns into a failed test.
#ifndef ORVANE_FUZZ_CHECKS_H
#define ORVANE_FUZZ_CHECKS_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_records.h"
#include "internal/codes.h"
#include "orvane.h"

#define FUZZ_CHECK(condition, ...)                                                    \
    do {                                                                              \
        if (!(condition)) {                                                           \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n  ", __FILE__, __LINE__, \
                         #condition);                                                 \
            std::fprintf(stderr, __VA_ARGS__);                                        \
            std::fprintf(stderr, "\n");                                               \
            std::abort();                                                             \
        }                                                                             \
    } while (0)

namespace fuzz {

inline std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline bool same_bits(double a, double b) { return bits_of(a) == bits_of(b); }

// The same number, or both NaN. For results a harness computes itself: the
// sign and payload of a NaN made from two NaN operands depend on the order
// the compiler gives the operands, which is free for + and *.
inline bool same_value(double a, double b) {
    return same_bits(a, b) || (std::isnan(a) && std::isnan(b));
}

inline bool catalogued(std::uint32_t code) {
    for (const orvane::code_entry &entry : orvane::code_catalogue) {
        if (entry.code == code) return true;
    }
    return false;
}

inline bool flag_set(const output &out, int bit) {
    return nth_bit_in_array(bit, out.error_flags.data()) != 0;
}

// The list of a record that the call cleared first: every code catalogued
// and raised at most once, every code's flag bit set, and no flag bit set
// without a code of the list that owns it (none of bits 38..47, which no
// code owns).
inline void check_fresh_error_list(const output &out) {
    const std::uint32_t count = out.error_count[0];
    FUZZ_CHECK(count <= ORVANE_ERROR_CAPACITY, "error_count %u", count);
    const std::vector<std::uint32_t> codes = out.codes();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        FUZZ_CHECK(catalogued(codes[i]), "code %u at %zu is not in the catalogue", codes[i], i);
        for (std::size_t j = 0; j < i; ++j) {
            FUZZ_CHECK(codes[j] != codes[i], "code %u raised twice (at %zu and %zu)", codes[i],
                       j, i);
        }
        const int bit = orvane::code_bit(codes[i]);
        if (bit >= 0) FUZZ_CHECK(flag_set(out, bit), "code %u without its bit %d", codes[i], bit);
    }
    for (int bit = 0; bit < 8 * ORVANE_FLAG_BYTES; ++bit) {
        if (!flag_set(out, bit)) continue;
        bool owned = false;
        for (std::uint32_t code : codes) owned = owned || orvane::code_bit(code) == bit;
        FUZZ_CHECK(owned, "flag bit %d set without a code of the list", bit);
    }
}

// Codes in the order of the stages that raise them: rank(code) must not
// decrease along the list. rank returns 0 for a code the entry never raises.
template <typename Rank>
inline void check_stage_order(const output &out, Rank rank, const char *entry) {
    int previous = 0;
    for (std::uint32_t code : out.codes()) {
        const int r = rank(code);
        FUZZ_CHECK(r > 0, "%s raised %u, which none of its stages raises", entry, code);
        FUZZ_CHECK(r >= previous, "%s raised %u after a code of a later stage", entry, code);
        previous = r;
    }
}

// Two outputs hold the same bits in every field.
inline void check_same_output(output &a, output &b, const char *what) {
    auto da = a.doubles();
    auto db = b.doubles();
    for (std::size_t f = 0; f < da.size(); ++f) {
        FUZZ_CHECK(da[f]->size() == db[f]->size(), "%s: sizes differ", what);
        for (std::size_t i = 0; i < da[f]->size(); ++i) {
            FUZZ_CHECK(same_bits((*da[f])[i], (*db[f])[i]),
                       "%s: double field %zu element %zu differs: %a and %a", what, f, i,
                       (*da[f])[i], (*db[f])[i]);
        }
    }
    FUZZ_CHECK(a.accepted_scan_count[0] == b.accepted_scan_count[0], "%s: accepted_scan_count",
               what);
    FUZZ_CHECK(a.error_count[0] == b.error_count[0], "%s: error_count %u and %u", what,
               a.error_count[0], b.error_count[0]);
    FUZZ_CHECK(std::memcmp(a.errors.data(), b.errors.data(),
                           sizeof(std::uint32_t) * ORVANE_ERROR_CAPACITY) == 0,
               "%s: error lists differ", what);
    FUZZ_CHECK(std::memcmp(a.error_flags.data(), b.error_flags.data(), ORVANE_FLAG_BYTES) == 0,
               "%s: flag bytes differ", what);
    FUZZ_CHECK(a.outlier_flag[0] == b.outlier_flag[0], "%s: outlier flags differ", what);
}

template <typename T>
inline void check_same_array(const buffer<T> &a, const buffer<T> &b, const char *what) {
    FUZZ_CHECK(a.size() == b.size(), "%s: sizes differ", what);
    FUZZ_CHECK(std::memcmp(a.data(), b.data(), sizeof(T) * a.size()) == 0, "%s differ", what);
}

inline void check_untouched(const buffer<double> &values, const char *what) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        FUZZ_CHECK(same_bits(values[i], output::pattern), "%s[%zu] was written: %a", what, i,
                   values[i]);
    }
}

inline void check_cleared(const buffer<double> &values, const char *what) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        FUZZ_CHECK(same_bits(values[i], 0.0), "%s[%zu] is not the +0 of the clearing: %a", what,
                   i, values[i]);
    }
}

}  // namespace fuzz

#endif

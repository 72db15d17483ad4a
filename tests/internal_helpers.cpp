// Helpers the library shares between its units but does not export.
#include <algorithm>

#include "fixtures.h"
#include "internal/codes.h"
#include "internal/text.h"
#include "internal/toolkit.h"

using fixtures::NaN;
using fixtures::output_record;

// Checks small shared routines directly: descending comparison and sorting, the median, exact text
// matching, and the raising of codes into an output record. Raising a code touches two places, a
// bounded list and a set of flag bits, and the tests read both back to show where they differ. The
// last test walks the code catalogue itself, where flag bits and codes must be unique.
TEST(QsortCompare, DescendingWithNaNEqualToEverything) {
    struct row {
        double a, b;
        int expected;
    };
    // A positive result puts the first value after the second, so 3 against 5 gives 1. NaN ties
    // with both 3 and 5, which do not tie with each other, so these results alone fix no place for
    // a NaN in a sort.
    const row rows[] = {{3, 5, 1}, {5, 3, -1}, {2, 2, 0}, {NaN, 1, 0}, {1, NaN, 0},
                        {-0.0, 0.0, 0}};
    for (const row &r : rows) EXPECT_EQ(orvane::qsort_compare(&r.a, &r.b), r.expected);
}

TEST(SortDescending, OrdersAsTheComparatorWithNaNLast) {
    std::vector<double> v = {1, 5, 3};
    orvane::sort_descending(v.data(), 3);
    EXPECT_EQ(v, (std::vector<double>{5, 3, 1}));

    // Large inputs with NaN scattered through them: numbers descending, then
    // every NaN (the comparator is a strict weak ordering, so this is defined).
    std::vector<double> big(5000);
    for (std::size_t i = 0; i < big.size(); ++i) {
        // 1013 is prime and does not divide 7919, so the values run through all 1013 residues
        // before repeating; 5000 elements therefore include duplicates.
        big[i] = (i % 97 == 0) ? NaN : static_cast<double>((i * 7919) % 1013) - 500.0;
    }
    orvane::sort_descending(big.data(), static_cast<int32_t>(big.size()));
    const auto first_nan = std::find_if(big.begin(), big.end(), [](double x) { return std::isnan(x); });
    EXPECT_TRUE(std::is_sorted(big.begin(), first_nan, std::greater<>()));
    EXPECT_TRUE(std::all_of(first_nan, big.end(), [](double x) { return std::isnan(x); }));
    // Multiples of 97 below 5000 run from 0 to 4947, which makes 52; another count would mean
    // values were lost or overwritten.
    EXPECT_EQ(big.end() - first_nan, 52);
}

TEST(Median, InPlaceRuleAndEmpty) {
    std::vector<double> v = {4, 1, 3, 2};
    // With an even count the middle pair, 2 and 3, is averaged.
    EXPECT_EQ(orvane::median_in_place(v.data(), 4), 2.5);
    EXPECT_TRUE(std::isnan(orvane::median_in_place(nullptr, 0)));
}

TEST(Texts, CompareWholeTexts) {
    EXPECT_TRUE(orvane::text_is("sbc", "sbc"));
    for (const char *other : {"sbc ", "SBC", "sb", "", "sbcd"}) {
        EXPECT_FALSE(orvane::text_is(other, "sbc")) << '"' << other << '"';
    }
    // A one-byte text is never read past its terminator.
    const char short_text[1] = {'\0'};
    EXPECT_FALSE(orvane::text_is(short_text, "gpr"));
}

TEST(RaiseCode, AppendsAndSetsTheCodesBit) {
    output_record out;
    orvane::raise_code(out.get(), 30200);
    orvane::raise_code(out.get(), 50300);  // no flag bit
    orvane::raise_code(out.get(), 10330);
    EXPECT_EQ(out.codes(), (std::vector<uint32_t>{30200, 50300, 10330}));
    EXPECT_TRUE(out.flag(21));
    EXPECT_TRUE(out.flag(37));
    EXPECT_TRUE(orvane::code_flagged(out.get(), 30200));
    // 50300 is in the list yet reads as not flagged, so being listed is not enough.
    EXPECT_FALSE(orvane::code_flagged(out.get(), 50300));
    EXPECT_FALSE(orvane::code_flagged(out.get(), 90001));
}

TEST(RaiseCode, AFullListDropsTheCodeButSetsItsBit) {
    // 42 slots: the library may use 40; the two beyond must stay untouched.
    std::array<uint32_t, ORVANE_ERROR_CAPACITY + 2> errors{};
    // 7 is none of the codes raised here, so a write past the capacity would show.
    errors.fill(7);
    output_record out;
    out.record.errors = errors.data();
    // Repeats are appended, not merged, so one code can fill the list.
    for (int i = 0; i < ORVANE_ERROR_CAPACITY; ++i) orvane::raise_code(out.get(), 50200);
    orvane::raise_code(out.get(), 90004);
    orvane::raise_code(out.get(), 80010);
    EXPECT_EQ(out.error_count, static_cast<uint32_t>(ORVANE_ERROR_CAPACITY));
    EXPECT_EQ(errors[ORVANE_ERROR_CAPACITY - 1], 50200u);
    EXPECT_EQ(errors[ORVANE_ERROR_CAPACITY], 7u);
    EXPECT_EQ(errors[ORVANE_ERROR_CAPACITY + 1], 7u);
    EXPECT_TRUE(out.flag(3));
    EXPECT_TRUE(out.flag(36));
}

TEST(CodeCatalogue, BitsAreUniqueAndInRange) {
    std::vector<int> bits;
    std::vector<uint32_t> codes;
    for (const auto &entry : orvane::code_catalogue) {
        codes.push_back(entry.code);
        EXPECT_GE(entry.code, 10000u);
        EXPECT_LE(entry.code, 99999u);
        if (entry.bit >= 0) {
            EXPECT_LE(entry.bit, 37) << entry.code;
            bits.push_back(entry.bit);
        }
    }
    std::sort(bits.begin(), bits.end());
    EXPECT_EQ(bits.size(), 38u) << "bits 0..37 each belong to exactly one code";
    // Once sorted, 38 bits equal to their indexes leave no gap or duplicate: a second 5 would land
    // at index 6.
    for (int i = 0; i < static_cast<int>(bits.size()); ++i) EXPECT_EQ(bits[i], i);
    EXPECT_EQ(codes.size(), 45u);
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
}

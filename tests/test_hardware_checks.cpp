// Hardware checks: NaN readings, limits with their flag gating, drift since
// the reference, and run_test_hardware.
#include <map>

#include "fixtures.h"

using fixtures::Inf;
using fixtures::limits_record;
using fixtures::measurement_record;
using fixtures::NaN;
using fixtures::output_record;
using codes = std::vector<std::uint32_t>;

namespace {

// The flag bit of every hardware code, written out independently of the
// library's catalogue.
const std::map<std::uint32_t, int> hardware_bits = {
    {90001, 0},  {90002, 1},  {90003, 2},  {90004, 3},  {10110, 4},  {10120, 5},
    {10210, 6},  {10220, 7},  {10310, 8},  {10320, 9},  {10330, 37}, {10410, 10},
    {10420, 11}, {10431, 32}, {10432, 34}, {10441, 33}, {10442, 35}, {10510, 12},
    {10610, 13}, {10710, 14}, {10810, 15},
};

// Exactly the bits of `raised` are set in out.
void expect_bits_of(const output_record &out, const codes &raised, const std::string &name) {
    // Starts with every bit expected clear, so a bit the library sets without reason fails as
    // well. The .at lookup throws for a code that has no entry in the map, instead of quietly
    // treating it as bit 0. For {10330} only element 37 becomes true.
    std::vector<bool> expected(48, false);
    for (std::uint32_t code : raised) expected[hardware_bits.at(code)] = true;
    // Walks all 48 bits, past the highest one in the map (37), and names the row and the bit on a
    // mismatch, since the rows share this one check.
    for (int bit = 0; bit < 48; ++bit) EXPECT_EQ(out.flag(bit), expected[bit]) << name << ", bit " << bit;
}

using readings = std::array<double, 6>;
// Baseline for the tables: each value lies strictly between 0 and 100, and reading 2 at 30 is
// below the warning edge of 80, so a row's codes come only from the readings it changes.
constexpr readings inside{10.0, 20.0, 30.0, 40.0, 50.0, 50.0};

// Copies the baseline and overwrites the listed indices, so with({{2, 90}}) gives 10, 20, 90, 40,
// 50, 50. The index is not checked and must be 0 to 5; if one is listed twice, the later value
// stays.
readings with(std::initializer_list<std::pair<int, double>> changes) {
    readings r = inside;
    for (const auto &[i, v] : changes) r[i] = v;
    return r;
}

}  // namespace

// run_test_hardware on a fresh output: check_hw_nan, then check_hw_limits.
// Default limits: readings 0, 1, 3, 4, 5 within 0 .. 100; reading 2 within
// 0 .. 100 with its warning band above 80.
TEST(HardwareChecks, NanAndLimitTestsTable) {
    // One table row. A null change_limits keeps the fixture's default limits; otherwise a lambda
    // without captures, which converts to this plain function pointer, edits them. The order of
    // expected matters, because it is compared as a list.
    struct row {
        const char *name;
        readings values;
        void (*change_limits)(limits_record &);
        codes expected;
    };
    // The rows pin which comparisons are strict: 0, 100 and the warning edge of 80 raise nothing,
    // while 80.001 raises 10330. Above the maximum, reading 2 gives 10320 in place of the warning,
    // not both.
    const row rows[] = {
        {"all inside", inside, nullptr, {}},
        {"readings equal to their lower limits", {0, 0, 0, 0, 0, 0}, nullptr, {}},
        {"readings equal to their upper limits", {100, 100, 100, 100, 100, 100}, nullptr, {}},
        {"reading 0 below", with({{0, -0.5}}), nullptr, {10110}},
        {"reading 0 above", with({{0, 100.5}}), nullptr, {10120}},
        {"reading 1 below", with({{1, -1}}), nullptr, {10210}},
        {"reading 1 above", with({{1, 101}}), nullptr, {10220}},
        {"reading 2 below", with({{2, -1}}), nullptr, {10310}},
        {"reading 2 equal to the warning edge", with({{2, 80}}), nullptr, {}},
        {"reading 2 just above the warning edge", with({{2, 80.001}}), nullptr, {10330}},
        {"reading 2 above its maximum: not a warning", with({{2, 101}}), nullptr, {10320}},
        {"reading 2 infinite", with({{2, Inf}}), nullptr, {10320}},
        {"reading 3 below", with({{3, -1}}), nullptr, {10410}},
        {"reading 3 above", with({{3, 101}}), nullptr, {10420}},
        {"readings 4 and 5 below", with({{4, -1}, {5, -1}}), nullptr, {10431, 10432}},
        {"readings 4 and 5 above", with({{4, 101}, {5, 101}}), nullptr, {10441, 10442}},
        {"reading 5 NaN: nothing at all", with({{5, NaN}}), nullptr, {}},
        {"reading 4 NaN: nothing at all", with({{4, NaN}}), nullptr, {}},
        {"reading 1 NaN: no limit code", with({{1, NaN}}), nullptr, {90002}},
        {"readings 0 to 3 NaN", with({{0, NaN}, {1, NaN}, {2, NaN}, {3, NaN}}), nullptr,
         {90001, 90002, 90003, 90004}},
        {"an infinity is not NaN", with({{0, -Inf}}), nullptr, {10110}},
        {"NaN codes first, then the limits reading by reading",
         with({{0, NaN}, {1, 200}, {2, 90}, {3, NaN}, {4, -1}, {5, 101}}), nullptr,
         {90001, 90004, 10220, 10330, 10431, 10442}},
        {"limits in the wrong order raise both", with({{0, 50}}),
         [](limits_record &l) {
             // With the minimum at 60 and the maximum at 40, a reading of 50 is both below the one
             // and above the other, so both codes are expected, the lower-limit code first.
             l.hw_reading_0_min = 60;
             l.hw_reading_0_max = 40;
         },
         {10110, 10120}},
        {"warning edge above the maximum: the band is empty", with({{2, 110}}),
         [](limits_record &l) { l.hw_reading_2_warning = 105; }, {10320}},
        {"all limits NaN", {-1e300, 1e300, -1e300, 1e300, -1e300, 1e300},
         [](limits_record &l) { l.set_all_limits(NaN); }, {}},
        {"all limits NaN, a NaN reading still counts", with({{0, NaN}}),
         [](limits_record &l) { l.set_all_limits(NaN); }, {90001}},
    };
    // Each row builds its own record, limits and output. A shared output would carry flag bits
    // over, and those switch later tests off.
    for (const row &r : rows) {
        measurement_record rec(8, 0, 0);
        // The limit tests read the reference-time readings, so the row's values go there and
        // sample_hardware keeps what the fixture gave it.
        rec.reference_hardware.readings = r.values;
        limits_record limits;
        if (r.change_limits) r.change_limits(limits);
        output_record out(8, 4);
        run_test_hardware(rec.get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
        // The list comparison covers the codes and their order; this one covers the flag bits,
        // which are stored separately and could disagree with the list.
        expect_bits_of(out, r.expected, r.name);
    }
}

// Shows that the flag bits make run_test_hardware repeatable: a code raised by the first call has
// its bit set, so the second call skips that test and the list stays the same.
TEST(HardwareChecks, RunTwiceListsEachCodeOnce) {
    measurement_record rec(8, 0, 0);
    // Four failures of different kinds: a NaN (90001), the warning band (10330), a value below its
    // minimum (10410) and one above its maximum (10442).
    rec.reference_hardware.readings = with({{0, NaN}, {2, 90}, {3, -1}, {5, 101}});
    limits_record limits;
    output_record out(8, 4);
    run_test_hardware(rec.get(), out.get(), limits.get());
    run_test_hardware(rec.get(), out.get(), limits.get());
    EXPECT_EQ(out.codes(), (codes{90001, 10330, 10410, 10442}));

    // A new failure on the same record is still added, after the others.
    rec.reference_hardware.readings[1] = 101;
    // Only 10220 is new. It lands at the end although reading 1 comes before readings 2, 3 and 5,
    // because reading order holds within one call and not across calls.
    run_test_hardware(rec.get(), out.get(), limits.get());
    EXPECT_EQ(out.codes(), (codes{90001, 10330, 10410, 10442, 10220}));
}

TEST(HardwareChecks, RunAppendsToTheListItIsGiven) {
    measurement_record rec(8, 0, 0);
    rec.reference_hardware.readings[0] = -1;
    limits_record limits;
    output_record out(8, 4);
    // The code and the count are set together, so the record already holds one entry. The call has
    // to continue at index 1 and leave entry 0 alone.
    out.errors[0] = 30200;
    out.error_count = 1;
    run_test_hardware(rec.get(), out.get(), limits.get());
    EXPECT_EQ(out.codes(), (codes{30200, 10110}));
}

// A set bit switches exactly its own test off, whoever set it.
TEST(HardwareChecks, TestsWhoseBitIsSetAreSkipped) {
    measurement_record rec(8, 0, 0);
    // Each changed reading fails one test: 90001 (bit 0), 10210 (bit 6), 10330 (bit 37) and 10441
    // (bit 33). The same record serves both halves, so only the preset bits differ.
    rec.reference_hardware.readings = with({{0, NaN}, {1, -1}, {2, 90}, {4, 101}});
    limits_record limits;
    output_record out(8, 4);
    // The flags of a new output start clear, so one flip sets each bit. These are the bits of all
    // four failing tests, hence the empty list.
    for (int bit : {0, 6, 37, 33}) flipbit_in_array(bit, out.error_flags.data());
    run_test_hardware(rec.get(), out.get(), limits.get());
    EXPECT_EQ(out.codes(), codes{});

    // The bits of the neighbouring tests do not gate these.
    output_record other(8, 4);
    // These bits belong to other tests of the same or adjacent readings: 90002, 10220, 10310,
    // 10320 and 10431. A check that gated by reading, and not by code, would lose entries here.
    for (int bit : {1, 7, 8, 9, 32}) flipbit_in_array(bit, other.error_flags.data());
    run_test_hardware(rec.get(), other.get(), limits.get());
    EXPECT_EQ(other.codes(), (codes{90001, 10210, 10330, 10441}));
}

TEST(HardwareChecks, CheckHwNanLooksAtReadingsZeroToThreeOnly) {
    fixtures::hardware_record hw;
    // The negated NaN shows that the sign does not matter. The NaNs at 4 and 5 must leave no code,
    // so only readings 0 and 2 report, and a repeated call adds nothing.
    hw.readings = {NaN, 1.0, -NaN, 2.0, NaN, NaN};
    output_record out;
    check_hw_nan(hw.get(), out.get());
    EXPECT_EQ(out.codes(), (codes{90001, 90003}));
    check_hw_nan(hw.get(), out.get());
    EXPECT_EQ(out.codes(), (codes{90001, 90003}));
}

// Reference-time readings (reference_hardware) against the current ones
// (sample_hardware); default drift limits 5, ranges 0 .. 100.
TEST(HardwareChecks, DriftSinceTheReferenceTable) {
    // The reference-time value decides whether a reading is tested at all, and the change is then
    // compared with the drift limit. The range test therefore applies to then and not to now.
    struct row {
        const char *name;
        readings then, now;
        void (*change_limits)(limits_record &);
        codes expected;
    };
    // From 10 to 16 is a change of 6, above the limit of 5, and raises 10510; from 10 to 15 is
    // exactly 5 and passes. A NaN in either reading or in the limit makes the comparison false, so
    // nothing is raised.
    const row rows[] = {
        {"unchanged", inside, inside, nullptr, {}},
        {"reading 0 moved by more than its limit", inside, with({{0, 16}}), nullptr, {10510}},
        {"moved down counts as well", inside, with({{0, 4}}), nullptr, {10510}},
        {"moved by exactly the limit", inside, with({{0, 15}}), nullptr, {}},
        {"reference-time value below its range", with({{0, -1}}), with({{0, 50}}), nullptr, {}},
        {"reference-time value equal to its lower limit", with({{0, 0}}), with({{0, 50}}), nullptr,
         {}},
        {"reference-time value equal to its upper limit", with({{1, 100}}), with({{1, 50}}),
         nullptr, {}},
        {"current value out of range, reference-time value in range", inside, with({{1, 500}}),
         nullptr, {10610}},
        {"reading 2 in its warning band still has a range up to the maximum", with({{2, 90}}),
         with({{2, 80}}), nullptr, {10710}},
        {"readings 4 and 5 have no drift test", inside, with({{4, 0}, {5, 99}}), nullptr, {}},
        {"all four in reading order", inside, with({{0, 30}, {1, 0}, {2, 50}, {3, 60}}), nullptr,
         {10510, 10610, 10710, 10810}},
        {"NaN current reading", inside, with({{3, NaN}}), nullptr, {}},
        {"NaN reference-time reading", with({{3, NaN}}), inside, nullptr, {}},
        {"drift limit 0: any change of an in-range reading", inside, with({{3, 40.000001}}),
         [](limits_record &l) { l.hw_reading_3_drift = 0; }, {10810}},
        {"drift limit 0: an unchanged reading passes", inside, inside,
         [](limits_record &l) { l.hw_reading_3_drift = 0; }, {}},
        {"NaN drift limit", inside, with({{2, 99}}),
         [](limits_record &l) { l.hw_reading_2_drift = NaN; }, {}},
    };
    for (const row &r : rows) {
        measurement_record rec(8, 0, 0);
        // The two sets must not be swapped: reading 1 going from 20 to 500 raises 10610, while the
        // reverse would start out of range and raise nothing.
        rec.reference_hardware.readings = r.then;
        rec.sample_hardware.readings = r.now;
        limits_record limits;
        if (r.change_limits) r.change_limits(limits);
        output_record out(8, 4);
        check_hw_stability(rec.get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
        expect_bits_of(out, r.expected, r.name);
    }
}

// Unlike the tests in run_test_hardware, check_hw_stability does not look at the flag bit first,
// so a caller that runs it twice gets the code twice.
TEST(HardwareChecks, DriftIsRaisedEachTimeWhateverItsBit) {
    measurement_record rec(8, 0, 0);
    rec.sample_hardware.readings[0] = 50;
    limits_record limits;
    output_record out(8, 4);
    check_hw_stability(rec.get(), out.get(), limits.get());
    check_hw_stability(rec.get(), out.get(), limits.get());
    EXPECT_EQ(out.codes(), (codes{10510, 10510}));
    // Bit 12 is still set after two raises, so raising a code sets its bit and does not toggle it.
    EXPECT_TRUE(out.flag(12));
}

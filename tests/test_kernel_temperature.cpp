// The kernel temperature test of a benchtop batch.
#include "side_fixtures.h"

using fixtures::NaN;
using fixtures::same_bits;
using side_fixtures::benchtop_record;
using side_fixtures::measurement_batch;
using side_fixtures::output_batch;

namespace {

// Kernel temperature readings of one measurement: [0] reference, [1..16]
// kernels. Unlisted kernels read the same as the reference.
struct readings {
    // Fills every entry of the measurement, the kernels included, so an unlisted kernel has a
    // difference of 0 and cannot be chosen.
    double reference;
    // Here j runs from 1 to 16; an entry for 0 would replace the reference itself.
    std::vector<std::pair<int, double>> kernels;  // (j, reading)
};

// Everything one call needs, with limits that make the codes easy to work out: 0 to 40 for the
// temperature and 10 for the difference.
struct batch {
    measurement_batch samples;
    output_batch outputs;
    fixtures::limits_record limits;
    benchtop_record result{1};

    explicit batch(const std::vector<readings> &measurements)
        : samples(measurements.size(), 1), outputs(measurements.size(), 1) {
        for (std::size_t i = 0; i < measurements.size(); ++i) {
            auto &t = samples[i].sample_hardware.kernel_temperatures;
            // The fill has to come before the listed kernels, or it would overwrite them.
            t.fill(measurements[i].reference);
            for (auto [j, v] : measurements[i].kernels) t[j] = v;
            // The reference-time readings are not this test's.
            samples[i].reference_hardware.kernel_temperatures.fill(-500.0);
        }
        limits.kernel_temperature_min = 0.0;
        limits.kernel_temperature_max = 40.0;
        limits.kernel_temperature_difference_limit = 10.0;
    }

    // Taken from the outputs, which the constructor sizes like the samples, so one count is valid
    // for both arrays.
    std::int32_t count() { return outputs.count(); }

    void run() {
        // The count is passed by address, so it needs a variable of its own.
        std::int32_t n = count();
        check_kernel_temperature(&n, samples.get(), outputs.get(), limits.get(), result.get());
    }

    // Through the entry, which takes the result before the limits.
    void run_entry() {
        std::int32_t n = count();
        run_benchtop_kernel_temperature_test(&n, samples.get(), outputs.get(), result.get(),
                                             limits.get());
    }
};

}  // namespace

TEST(KernelTemperature, Choices) {
    using codes = std::vector<std::uint32_t>;
    // One batch with the temperature it should report and the codes it should raise. An expected
    // NaN means that no kernel qualified.
    struct choice_case {
        const char *name;
        std::vector<readings> measurements;
        double expected;
        codes raised;  // in every output record
    };
    // The reported value is the usable kernel farthest from its own reference, over the whole
    // batch. With reference 20, kernels 25 and 14 differ by 5 and 6, so 14 wins. On equal
    // differences the first one found stays: 26 and 14 are both 6 away, and kernel 4 comes before
    // kernel 9 even though the row lists it second.
    const choice_case cases[] = {
        {"references below -99 are not usable", {{-100, {{1, 20}}}, {-100, {{5, 30}}}}, NaN, {}},
        {"the larger difference of two kernels", {{20, {{1, 25}, {2, 14}}}}, 14, {}},
        {"kernels of 85 and -41 are passed over", {{20, {{1, 85}, {2, -41}, {3, 22}}}}, 22, {}},
        {"a kernel of 80 is usable", {{20, {{1, 80}}}}, 80, {10920, 10930}},
        {"a kernel of -40 is usable", {{20, {{16, -40}}}}, -40, {10910, 10930}},
        {"a reference of -99 is usable", {{-99, {{1, -20}}}}, -20, {10910, 10930}},
        {"a reference of 60 is usable", {{60, {{1, 5}}}}, 5, {10930}},
        {"a reference of -99.5 is not", {{-99.5, {{1, 5}}}, {20, {{2, 21}}}}, 21, {}},
        {"a reference of 60.5 is not", {{60.5, {{1, 5}}}, {20, {{2, 21}}}}, 21, {}},
        {"a NaN reference is not", {{NaN, {{1, 5}}}, {20, {{2, 21}}}}, 21, {}},
        {"a NaN kernel is passed over", {{20, {{1, NaN}, {2, 26}}}}, 26, {}},
        {"ties: the earlier measurement", {{20, {{1, 26}}}, {20, {{1, 14}}}}, 26, {}},
        {"ties: the earlier kernel", {{20, {{9, 26}, {4, 14}}}}, 14, {}},
        {"every kernel equal to its reference", {{20, {}}, {30, {}}}, NaN, {}},
        {"below the minimum", {{5, {{1, -2}}}, {5, {}}, {5, {}}}, -2, {10910}},
        {"above the maximum", {{35, {{1, 41}}}}, 41, {10920}},
        {"equal to the minimum: no code", {{10, {{1, 0}}}, {35, {{1, 40}}}}, 0, {}},
        {"equal to the maximum: no code", {{35, {{1, 40}}}}, 40, {}},
        {"too far from its reference", {{20, {{1, 31}}}}, 31, {10930}},
        {"the difference equal to its limit", {{20, {{1, 30}}}}, 30, {}},
        {"a skipped measurement still gets the codes", {{-100, {}}, {20, {{1, 45}}}}, 45,
         {10920, 10930}},
    };
    for (const choice_case &c : cases) {
        // Each case runs through both functions, which take the result and the limits in opposite
        // order, and both must give the same outcome. A new batch per pass is needed because codes
        // are appended to the lists.
        for (bool entry : {false, true}) {
            batch b(c.measurements);
            entry ? b.run_entry() : b.run();
            EXPECT_TRUE(same_bits(b.result.kernel_temperature, c.expected)) << c.name;
            // The codes describe the batch as a whole, so each output gets the same list,
            // including that of a measurement whose reference was unusable.
            for (std::size_t i = 0; i < b.outputs.size(); ++i) {
                EXPECT_EQ(b.outputs[i].codes(), c.raised) << c.name << ", output " << i;
                // These codes have no flag bit.
                for (unsigned char f : b.outputs[i].error_flags) EXPECT_EQ(f, 0) << c.name;
            }
            // Nothing else of the result record is written.
            EXPECT_TRUE(same_bits(b.result.hectolitre_weight, -1.0));
            EXPECT_TRUE(same_bits(b.result.means[0], -1.0));
        }
    }
}

TEST(KernelTemperature, AllThreeCodesInOrderAfterEarlierOnes) {
    // Limits that cannot both hold: every reading is below the minimum and
    // above the maximum at once.
    batch b({{0, {{1, 30}}}, {0, {}}});
    // The chosen kernel reads 30: below 35, above 25, and 30 away from its reference of 0 where 10
    // is allowed. All three codes follow, in the order 10910, 10920, 10930.
    b.limits.kernel_temperature_min = 35.0;
    b.limits.kernel_temperature_max = 25.0;
    // Only output 0 starts with a code, which shows that each list is continued from its own
    // count.
    b.outputs[0].errors[0] = 30300;
    b.outputs[0].error_count = 1;
    b.run();
    EXPECT_EQ(b.outputs[0].codes(), (std::vector<std::uint32_t>{30300, 10910, 10920, 10930}));
    EXPECT_EQ(b.outputs[1].codes(), (std::vector<std::uint32_t>{10910, 10920, 10930}));

    // NaN limits switch the tests off; the temperature is still reported.
    batch quiet({{0, {{1, 30}}}});
    // Comparisons with NaN are false, so no limit can be broken, while choosing the kernel does
    // not depend on these limits.
    quiet.limits.kernel_temperature_min = NaN;
    quiet.limits.kernel_temperature_max = NaN;
    quiet.limits.kernel_temperature_difference_limit = NaN;
    quiet.run();
    EXPECT_TRUE(same_bits(quiet.result.kernel_temperature, 30.0));
    EXPECT_TRUE(quiet.outputs[0].codes().empty());
}

TEST(KernelTemperature, FullListsStayWithinTheirCapacity) {
    batch b({{0, {{1, 30}}}, {0, {}}});
    // The same limits as in the test before, so three codes are due for each output, more than
    // either list can take.
    b.limits.kernel_temperature_min = 35.0;
    b.limits.kernel_temperature_max = 25.0;
    // Output 0 is full; output 1 has room for one more code.
    for (std::uint32_t i = 0; i < ORVANE_ERROR_CAPACITY; ++i) b.outputs[0].errors[i] = 50000 + i;
    b.outputs[0].error_count = ORVANE_ERROR_CAPACITY;
    // The bound i + 1 leaves the last slot free, matching the count of capacity minus one set
    // below.
    for (std::uint32_t i = 0; i + 1 < ORVANE_ERROR_CAPACITY; ++i) {
        b.outputs[1].errors[i] = 50000 + i;
    }
    b.outputs[1].error_count = ORVANE_ERROR_CAPACITY - 1;
    // Both outputs start with equal flag bytes, so this one copy serves to check both.
    const auto flags_before = b.outputs[0].error_flags;
    b.run();
    EXPECT_EQ(b.outputs[0].error_count, ORVANE_ERROR_CAPACITY);
    EXPECT_EQ(b.outputs[0].errors[ORVANE_ERROR_CAPACITY - 1], 50000u + ORVANE_ERROR_CAPACITY - 1);
    EXPECT_EQ(b.outputs[1].error_count, ORVANE_ERROR_CAPACITY);
    // The first code due takes the last slot; 10920 and 10930 no longer fit and are dropped, and
    // the count stays at the capacity.
    EXPECT_EQ(b.outputs[1].errors[ORVANE_ERROR_CAPACITY - 1], 10910u);
    // Nothing was written past the lists (the flag bytes follow them).
    EXPECT_EQ(b.outputs[0].error_flags, flags_before);
    EXPECT_EQ(b.outputs[1].error_flags, flags_before);
}

TEST(KernelTemperature, EmptyBatchOnlyClearsTheTemperature) {
    batch b({{20, {{1, 45}}}});
    // A count of zero or less reads no measurement. With a count of 1 this batch would report 45
    // and raise codes, so any use of the data would show.
    for (std::int32_t n : {0, -3}) {
        // Set again for each count, so the NaN has to come from this call and not from the
        // previous one.
        b.result.kernel_temperature = 12.0;
        check_kernel_temperature(&n, b.samples.get(), b.outputs.get(), b.limits.get(),
                                 b.result.get());
        EXPECT_TRUE(same_bits(b.result.kernel_temperature, NaN)) << n;
        EXPECT_TRUE(b.outputs[0].codes().empty()) << n;
    }
}

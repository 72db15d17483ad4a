// Combining the bias corrections of two analyses into a calibration.
#include "side_fixtures.h"

using fixtures::NaN;
using fixtures::same_bits;
using side_fixtures::gpr_bias_record;
using side_fixtures::intercept_source;

namespace {

using combine_fn = void (*)(const sbc_constituent *, const sbc_constituent *, sample_input *);
// The table tests run each case through both functions with the same arguments, so one set of
// expected values has to hold for either of them.
constexpr combine_fn both_entries[] = {calculate_combine_iba, combine_iba};

// A "sbc" target of k constituents whose bias values start at -7 and -9.
struct sbc_target {
    fixtures::measurement_record sample;
    explicit sbc_target(std::uint32_t k) : sample(1, 0, 0, k) {
        // No case expects -7 or -9 as a computed result, so an entry the call left alone can be
        // told from one it wrote.
        for (auto &c : sample.constituents) {
            c.bias_slope = -7.0;
            c.bias_intercept = -9.0;
        }
    }
    // Copies the values out in constituent order, so that same_values can compare them element by
    // element with the expected list.
    std::vector<double> intercepts() const {
        std::vector<double> v;
        for (const auto &c : sample.constituents) v.push_back(c.bias_intercept);
        return v;
    }
    std::vector<double> slopes() const {
        std::vector<double> v;
        for (const auto &c : sample.constituents) v.push_back(c.bias_slope);
        return v;
    }
};

::testing::AssertionResult same_values(const std::vector<double> &got,
                                       const std::vector<double> &expected) {
    // The sizes come first because the loop uses the index of got on expected as well.
    if (got.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < got.size(); ++i) {
        // With == a NaN would differ from itself, and the expected NaN intercept could never
        // match.
        if (!same_bits(got[i], expected[i])) {
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << got[i] << " and " << expected[i] << " differ";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(CombineAnalyses, LinearModelTargets) {
    struct sbc_case {
        const char *name;
        std::string method;
        std::uint32_t k;
        // The first two lists are the intercepts of the sources, the last two what the target must
        // hold after the call.
        std::vector<double> first, second, intercepts, slopes;
    };
    // In the first case 0.5 + 0.25 gives 0.75, -1 + 1 gives 0 and 2 + 0 gives 2. These sums are
    // exact in binary, so comparing bits is no stricter than the arithmetic allows.
    const sbc_case cases[] = {
        {"sums and unit slopes", "sbc", 3, {0.5, -1, 2}, {0.25, 1, 0}, {0.75, 0, 2}, {1, 1, 1}},
        {"NaN intercepts add up to NaN", "sbc", 2, {NaN, 1}, {1, 2}, {NaN, 3}, {1, 1}},
        {"no constituents: unchanged", "sbc", 0, {1}, {2}, {}, {}},
        {"another method: unchanged", "xyz", 2, {1, 1}, {2, 2}, {-9, -9}, {-7, -7}},
        {"a trailing blank is another method", "sbc ", 2, {1, 1}, {2, 2}, {-9, -9}, {-7, -7}},
        {"capitals are another method", "SBC", 2, {1, 1}, {2, 2}, {-9, -9}, {-7, -7}},
    };
    for (const sbc_case &c : cases) {
        for (combine_fn combine : both_entries) {
            // A new target for each function: the second one must start from -7 and -9 too, not
            // from what the first one stored.
            sbc_target target(c.k);
            target.sample.method = c.method;
            intercept_source first(c.first), second(c.second);
            combine(first.get(), second.get(), target.sample.get());
            EXPECT_TRUE(same_values(target.intercepts(), c.intercepts)) << c.name;
            EXPECT_TRUE(same_values(target.slopes(), c.slopes)) << c.name;
            // The sources are only read.
            EXPECT_TRUE(same_values(first.intercepts, c.first)) << c.name;
            // The slopes of the sources are NaN throughout, so a target slope of 1 cannot have
            // been calculated from them.
            EXPECT_TRUE(same_values(first.slopes, std::vector<double>(c.first.size(), NaN)));
        }
    }
}

TEST(CombineAnalyses, EveryOneOfManyConstituents) {
    // More constituents than an 8-bit index reaches: all of them, and the
    // call ends.
    constexpr std::uint32_t k = 300;
    // An 8-bit counter would wrap from 255 to 0 and never reach 300, so the loop would not end.
    sbc_target target(k);
    std::vector<double> a(k), b(k), expected(k);
    for (std::uint32_t i = 0; i < k; ++i) {
        a[i] = 0.5 * i;
        b[i] = 1.0;
        // The sums run from 1.0 at index 0 to 149.5 + 1.0 = 150.5 at index 299, a different value
        // at each index, so a result stored in the wrong place shows.
        expected[i] = a[i] + b[i];
    }
    intercept_source first(a), second(b);
    combine_iba(first.get(), second.get(), target.sample.get());
    EXPECT_TRUE(same_values(target.intercepts(), expected));
    EXPECT_TRUE(same_values(target.slopes(), std::vector<double>(k, 1.0)));
}

TEST(CombineAnalyses, SecondSourceReadAfterTheFirstStore) {
    // The second source is the target itself: it holds the first source's
    // intercept by the time it is read, so the result doubles it.
    sbc_target target(2);
    sample_input *sample = target.sample.get();
    intercept_source first({0.5, -3.0});
    combine_iba(first.get(), sample->sbc_constituents, sample);
    // The call stores 0.5, reads it back through the second source and adds it: 1.0. Reading both
    // sources before the store would give 0.5 - 9 = -8.5 instead.
    EXPECT_TRUE(same_values(target.intercepts(), {1.0, -6.0}));
    EXPECT_TRUE(same_values(target.slopes(), {1.0, 1.0}));
}

TEST(CombineAnalyses, GprSecondSourceReadAfterTheFirstStore) {
    // The second source's intercepts are the calibration's own: each holds the
    // first source's value when it is read. Oil has no target and gets 0.
    fixtures::measurement_record sample(1, 0, 0, 0);
    sample.method = "gpr";
    gpr_bias_record calibration({"protein", "moisture", "carbohydrate"});
    sample.gpr = calibration.get();
    intercept_source first({0.5, -1.0, 2.0, 0.125});
    // Only the intercept pointers are filled in below, and they point into the calibration itself;
    // the other members keep their zero initial values.
    std::vector<sbc_constituent> second(4, sbc_constituent{});
    for (std::size_t c = 0; c < 4; ++c) second[c].bias_intercept = &calibration.bias_intercept[c];
    combine_iba(first.get(), second.data(), sample.get());
    // Protein becomes 0.5 + 0.5, moisture -1 - 1 and carbohydrate 2 + 2. The 0.125 that the first
    // source holds for oil must not appear.
    EXPECT_TRUE(same_values({calibration.bias_intercept.begin(), calibration.bias_intercept.end()},
                            {1.0, -2.0, 4.0, 0.0}));
    EXPECT_TRUE(same_values({calibration.bias_slope.begin(), calibration.bias_slope.end()},
                            {1, 1, 1, 1}));
}

TEST(CombineAnalyses, GprTargets) {
    struct gpr_case {
        const char *name;
        std::vector<std::string> targets;  // of the first constituent model
        // When false, the model count is set to 0 while the target names stay in the record, so a
        // call that ignored the count would still find protein.
        bool has_models;
        std::vector<double> intercepts;
    };
    // Sources at positions 0 to 3: protein, moisture, carbohydrate, oil.
    const std::vector<double> a = {0.5, -1.0, 2.0, 0.125}, b = {0.25, 1.0, 0.5, 0.125};
    std::vector<std::string> many(300, "ash");
    many[299] = "oil";
    // With all four names the sums are 0.5 + 0.25, -1 + 1, 2 + 0.5 and 0.125 + 0.125. Intercepts
    // are listed by source position, whatever the order of the targets.
    const gpr_case cases[] = {
        {"all four", {"protein", "moisture", "carbohydrate", "oil"}, true, {0.75, 0, 2.5, 0.25}},
        {"protein and moisture only", {"protein", "moisture"}, true, {0.75, 0, 0, 0}},
        {"names, not positions, decide", {"oil", "protein"}, true, {0.75, 0, 0, 0.25}},
        {"names compared whole", {"Protein", "oil ", "moist", "carbohydrates"}, true,
         {0, 0, 0, 0}},
        {"no targets", {}, true, {0, 0, 0, 0}},
        {"no constituent models: no model is read", {"protein"}, false, {0, 0, 0, 0}},
        {"a name beyond target 255", many, true, {0, 0, 0, 0.25}},
    };
    for (const gpr_case &c : cases) {
        for (combine_fn combine : both_entries) {
            fixtures::measurement_record sample(1, 0, 0, 0);
            sample.method = "gpr";
            gpr_bias_record calibration(c.targets);
            calibration.constituent_model_count = c.has_models ? 1 : 0;
            sample.gpr = calibration.get();
            intercept_source first(a), second(b);
            combine(first.get(), second.get(), sample.get());
            // The record starts with intercepts of -9 and slopes of -7, so the zeros of unmatched
            // constituents are values the call wrote, and so are their unit slopes.
            EXPECT_TRUE(same_values({calibration.bias_intercept.begin(),
                                     calibration.bias_intercept.end()},
                                    c.intercepts))
                << c.name;
            EXPECT_TRUE(same_values({calibration.bias_slope.begin(), calibration.bias_slope.end()},
                                    {1, 1, 1, 1}))
                << c.name;
        }
    }
}

// The method differs from "gpr" by a trailing newline alone. If it were accepted, protein would
// get 1 + 1 = 2 and the slopes would become 1.
TEST(CombineAnalyses, GprCalibrationOfAnotherMethodIsLeftAlone) {
    fixtures::measurement_record sample(1, 0, 0, 0);
    sample.method = "gpr\n";
    gpr_bias_record calibration({"protein"});
    sample.gpr = calibration.get();
    intercept_source first({1, 1, 1, 1}), second({1, 1, 1, 1});
    combine_iba(first.get(), second.get(), sample.get());
    EXPECT_TRUE(same_values({calibration.bias_intercept.begin(), calibration.bias_intercept.end()},
                            {-9, -9, -9, -9}));
    EXPECT_TRUE(same_values({calibration.bias_slope.begin(), calibration.bias_slope.end()},
                            {-7, -7, -7, -7}));
}

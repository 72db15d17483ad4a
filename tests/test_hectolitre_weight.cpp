// Hectolitre weight from mass and volume, by grain and unit.
#include "side_fixtures.h"

using fixtures::Inf;
using fixtures::NaN;
using fixtures::same_bits;

TEST(HectolitreWeight, GrainAndUnitTables) {
    // One table row. The volume is passed by pointer and may be rewritten, so volume_after holds
    // what the caller should find in it. For grain_switch only an empty text counts as off.
    struct weight_case {
        const char *name;
        double mass, volume;
        const char *grain;
        const char *grain_switch;
        const char *unit;
        double expected;
        double volume_after;
    };
    // Expected values follow the calculation step by step, (mass / volume) * factor + offset and
    // then the unit factor, so that they round the same way and can be compared bit by bit. With
    // the switch off the factor is 0.1 without an offset: 7500 / 1 gives 750 whatever the grain.
    const weight_case cases[] = {
        {"default coefficients", 7500, 1, "wheat", "", "kg_hl", 750.0, 1},
        {"wheat", 7500, 1, "wheat", "y", "kg_hl", (7500.0 / 1.0) * 0.1002 + 0.53, 1},
        {"wheat in US bushels", 7500, 1, "wheat", "y", "lb_bu_usa",
         ((7500.0 / 1.0) * 0.1002 + 0.53) * 0.7717, 1},
        {"barley in imperial bushels", 6500, 1, "barley", "y", "lb_bu_imperial",
         ((6500.0 / 1.0) * 0.1036 + -2.22) * 0.765, 1},
        {"oat", 520, 0.8, "oat", "1", "kg_hl", (520.0 / 0.8) * 0.1013 + -0.61, 0.8},
        {"rye", 7100, 1, "rye", "1", "kg_hl", (7100.0 / 1.0) * 0.1017 + -0.08, 1},
        {"any non-zero switch byte", 7100, 1, "rye", "\x01", "kg_hl",
         (7100.0 / 1.0) * 0.1017 + -0.08, 1},
        {"default in US bushels", 7500, 1, "rye", "", "lb_bu_usa", 750.0 * 0.7717, 1},
        {"capital W is another grain", 7500, 1, "Wheat", "y", "kg_hl", 750.0, 1},
        {"a longer text is another grain", 7500, 1, "wheats", "y", "kg_hl", 750.0, 1},
        {"an unknown unit is kg/hl", 7500, 1, "wheat", "y", "lb_bu",
         (7500.0 / 1.0) * 0.1002 + 0.53, 1},
        {"a negative volume becomes 1", 7500, -2, "wheat", "y", "kg_hl",
         (7500.0 / 1.0) * 0.1002 + 0.53, 1},
        {"a zero volume stays", 7500, 0, "wheat", "", "kg_hl", Inf, 0},
        {"negative zero is not negative", 7500, -0.0, "wheat", "", "kg_hl", -Inf, -0.0},
        {"zero over zero", 0, 0, "wheat", "", "kg_hl", NaN, 0},
        {"NaN mass", NaN, 1, "wheat", "y", "kg_hl", NaN, 1},
        {"NaN volume is not replaced", 7500, NaN, "wheat", "y", "kg_hl", NaN, NaN},
    };
    for (const weight_case &c : cases) {
        side_fixtures::benchtop_record result(1);
        // A copy, because the call may write to it: -2 comes back as 1, while 0, -0.0 and NaN come
        // back unchanged.
        double volume = c.volume;
        calculate_hectolitre_weight(&c.mass, &volume, c.grain, c.grain_switch, c.unit,
                                    result.get());
        // 0 / 0 gives the processor's NaN, whose sign is not the library's.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(result.hectolitre_weight)) << c.name;
        } else {
            EXPECT_TRUE(same_bits(result.hectolitre_weight, c.expected)) << c.name;
        }
        // Compared by bits, since == would take -0.0 for 0.0 and would never match a NaN.
        EXPECT_TRUE(same_bits(volume, c.volume_after)) << c.name;
        // Nothing else of the record is written.
        EXPECT_TRUE(same_bits(result.kernel_temperature, -1.0)) << c.name;
        EXPECT_TRUE(same_bits(result.means[0], -1.0)) << c.name;
    }
}

TEST(HectolitreWeight, TheDecimalValues) {
    side_fixtures::benchtop_record result(1);
    const double mass = 7500.0;
    double volume = 1.0;
    // 7500 * 0.1002 is 751.5, and the offset 0.53 makes 752.03. This checks the table's formula
    // against a plain decimal, with a small tolerance because the steps round.
    calculate_hectolitre_weight(&mass, &volume, "wheat", "on", "kg_hl", result.get());
    EXPECT_TRUE(fixtures::close_to(result.hectolitre_weight, 752.03, 1e-15));
    // The factors are kept as given (a pound per bushel is not exactly
    // 0.7717 or 0.765 kilograms per hectolitre).
    calculate_hectolitre_weight(&mass, &volume, "wheat", "on", "lb_bu_usa", result.get());
    EXPECT_TRUE(fixtures::close_to(result.hectolitre_weight, 752.03 * 0.7717, 1e-15));
}

TEST(HectolitreWeight, ZeroSwitchReadsNoGrain) {
    side_fixtures::benchtop_record result(1);
    const double mass = 7500.0;
    double volume = 1.0;
    // With an empty switch the grain has no influence, so a null pointer is accepted for it and
    // the default 750 results.
    calculate_hectolitre_weight(&mass, &volume, nullptr, "", "kg_hl", result.get());
    EXPECT_TRUE(same_bits(result.hectolitre_weight, 750.0));
}

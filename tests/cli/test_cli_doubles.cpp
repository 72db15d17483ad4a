// Doubles cross the file boundary without loss: what the host writes reads
// back to the same bits, through JSON and through CSV text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "json_io.h"

using namespace orvane_cli;

namespace {

// Comparing representations rather than values matters here: == calls 0.0 and -0.0 equal and a NaN
// unequal to itself. memcpy reads the representation without breaking the aliasing rules.
std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double from_bits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Written into a JSON document and read back as the file readers read.
double through_json(double value) {
    ordered_json document;
    // json_double gives a string for NaN and the infinities, which JSON numbers cannot express, so
    // number() has to accept those spellings as well as plain numbers.
    document["x"] = json_double(value);
    const std::string text = document.dump(2);
    const std::string file = "round-trip";
    const json parsed = parse_json_text(text, file);
    return Node(parsed, file).at("x").number();
}

// value() throws when the parser refuses the text, so a spelling that format_double writes but
// parse_double_text rejects fails the test.
double through_text(double value) { return parse_double_text(format_double(value)).value(); }

void expect_round_trip(double value) {
    SCOPED_TRACE(format_double(value));
    // Only being a NaN is required, not the same bits: the text "NaN" has no room for a sign or
    // payload.
    if (std::isnan(value)) {
        EXPECT_TRUE(std::isnan(through_json(value)));
        EXPECT_TRUE(std::isnan(through_text(value)));
        return;
    }
    EXPECT_EQ(bits(through_json(value)), bits(value));
    EXPECT_EQ(bits(through_text(value)), bits(value));
}

TEST(Doubles, EveryClassRoundTrips) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Some literals are rounded before the test sees them: 9007199254740993.0 is 2^53 + 1 and is
    // stored as 9007199254740992, and 5e-324 * 3 is three times the smallest subnormal.
    const double values[] = {
        0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3.0, 2.0 / 3.0, 12.05, 1e21, 1e22, 123456789012345678.0,
        std::numeric_limits<double>::denorm_min(),   // smallest subnormal
        -std::numeric_limits<double>::denorm_min(),
        from_bits(0x000fffffffffffffULL),            // largest subnormal
        std::numeric_limits<double>::min(),          // smallest normal
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 9007199254740993.0, 5e-324 * 3,
        inf, -inf, std::numeric_limits<double>::quiet_NaN()};
    for (double v : values) expect_round_trip(v);
}

TEST(Doubles, RandomBitPatternsRoundTrip) {
    // The fixed seed gives the same patterns on each run, so a failure can be repeated.
    std::mt19937_64 random(20241222);
    for (int i = 0; i < 20000; ++i) {
        const double v = from_bits(random());
        // Patterns whose exponent bits are all ones, about 1 in 2048, are infinities or NaNs;
        // EveryClassRoundTrips covers those.
        if (!std::isfinite(v)) continue;
        const double json_back = through_json(v);
        const double text_back = through_text(v);
        ASSERT_EQ(bits(json_back), bits(v)) << format_double(v);
        ASSERT_EQ(bits(text_back), bits(v)) << format_double(v);
    }
}

TEST(Doubles, SpellingOfSpecialValues) {
    EXPECT_EQ(json_double(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(json_double(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(json_double(-std::numeric_limits<double>::infinity()), "-Infinity");
    EXPECT_EQ(format_double(-std::numeric_limits<double>::infinity()), "-Infinity");
    EXPECT_EQ(format_double(-0.0), "-0");
    EXPECT_EQ(format_double(0.1), "0.1");
    EXPECT_EQ(format_double(5e-324), "5e-324");
    // A NaN read from a file is the default quiet NaN.
    const std::string file = "nan";
    const json parsed = parse_json_text(R"({"x": "NaN"})", file);
    EXPECT_EQ(bits(Node(parsed, file).at("x").number()), 0x7ff8000000000000ULL);
}

// 9007199254740993 lies halfway between two doubles and goes to the even one, 9007199254740992.
// 2.2250738585072011e-308 lies just below the midpoint of the largest subnormal and the smallest
// normal, so it goes down. 18446744073709551616 is 2^64, one past the largest unsigned 64-bit
// integer. 1e-400 underflows to zero and is accepted.
TEST(Doubles, NumbersAreReadWithCorrectRounding) {
    // Decimal texts that are not the shortest forms still name the nearest
    // double; integers beyond 2^53 and beyond 64 bits are numbers too.
    const struct {
        const char *text;
        double expected;
    } cases[] = {
        {"0.1000000000000000055511151231257827", 0.1},
        {"2.2250738585072011e-308", from_bits(0x000fffffffffffffULL)},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"9007199254740993", 9007199254740992.0},
        {"18446744073709551616", 18446744073709551616.0},
        {"-0.0", -0.0},
        {"1e-400", 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = "numbers";
        const json parsed = parse_json_text(std::string("{\"x\": ") + c.text + "}", file);
        // Comparing bits also catches "-0.0" being read as 0.0.
        EXPECT_EQ(bits(Node(parsed, file).at("x").number()), bits(c.expected));
    }
}

// The whole text must be a number, so a leading space or trailing character refuses it. Overflow
// is refused too: 1e400 does not become infinity.
TEST(Doubles, TextThatIsNotADoubleIsRefused) {
    for (const char *text : {"", "nan", "inf", "1.0x", " 1", "1e400", "Infinity "}) {
        EXPECT_FALSE(parse_double_text(text).has_value()) << text;
    }
}

}  // namespace

// The version text, the output record's clearing, flag bits and printing.
#include "fixtures.h"

using fixtures::captured_stdout;
using fixtures::output_record;

TEST(Version, EmptyTextBecomesTheVersion) {
    char text[16];
    // The filler marks the bytes beyond the text, and the terminator at index 0 makes an empty
    // string to append to. The five characters land in 0 to 4, the terminator in 5, and index 6
    // must still hold x.
    std::memset(text, 'x', sizeof text);
    text[0] = '\0';
    get_version(text);
    EXPECT_STREQ(text, "2.2.0");
    EXPECT_EQ(text[5], '\0');
    EXPECT_EQ(text[6], 'x') << "writes nothing beyond the terminator";
}

// Calls add up, so the caller's buffer must have room: here 1 + 5 + 5 characters and the
// terminator take 12 of the 32 bytes.
TEST(Version, AppendsToWhatIsThere) {
    char text[32] = "v";
    get_version(text);
    EXPECT_STREQ(text, "v2.2.0");
    get_version(text);
    EXPECT_STREQ(text, "v2.2.02.2.0");
}

// Bit b lives in byte b / 8 under the mask 0x80 >> (b % 8): bit 37 is in byte 4, and 0x80 >> 5 is
// 0x04.
TEST(FlagBits, AddressingFromTheMostSignificantBit) {
    struct row {
        int32_t bit;
        int byte;
        unsigned char mask;
    };
    const row rows[] = {{0, 0, 0x80}, {7, 0, 0x01}, {8, 1, 0x80}, {9, 1, 0x40},
                        {37, 4, 0x04}, {47, 5, 0x01}};
    for (const row &r : rows) {
        unsigned char flags[ORVANE_FLAG_BYTES] = {};
        flipbit_in_array(r.bit, flags);
        for (int b = 0; b < ORVANE_FLAG_BYTES; ++b) {
            EXPECT_EQ(flags[b], b == r.byte ? r.mask : 0) << "bit " << r.bit << ", byte " << b;
        }
        EXPECT_EQ(nth_bit_in_array(r.bit, flags), 1) << "bit " << r.bit;
        for (int32_t other = 0; other < 48; ++other) {
            if (other != r.bit) {
                EXPECT_EQ(nth_bit_in_array(other, flags), 0) << other;
            }
        }
    }
}

// Despite its name, flipbit_in_array sets the bit; a toggle would clear it on the second call. Bit
// 12 is in byte 1 with mask 0x80 >> 4 = 0x08.
TEST(FlagBits, SettingTwiceLeavesTheBitSet) {
    unsigned char flags[ORVANE_FLAG_BYTES] = {};
    flipbit_in_array(12, flags);
    flipbit_in_array(12, flags);
    EXPECT_EQ(flags[1], 0x08);
    EXPECT_EQ(nth_bit_in_array(12, flags), 1);
}

TEST(FlagBits, BitsOutsideTheArrayAreIgnored) {
    // Two spare bytes: a stray write for bit 48 or 55 would land in byte 6, inside this buffer,
    // where the loop below sees it.
    unsigned char flags[ORVANE_FLAG_BYTES + 2] = {};
    for (int32_t bit : {-1, -8, 48, 55, 1000}) {
        flipbit_in_array(bit, flags);
        EXPECT_EQ(nth_bit_in_array(bit, flags), 0) << bit;
    }
    for (unsigned char byte : flags) EXPECT_EQ(byte, 0);
    // With each byte at 0xff, reading byte 6 for bit 48 would return 1, so a 0 must come from a
    // range check.
    std::memset(flags, 0xff, sizeof flags);
    EXPECT_EQ(nth_bit_in_array(48, flags), 0);
    EXPECT_EQ(nth_bit_in_array(-1, flags), 0);
}

TEST(PrintErrors, PrintsNothingForAnEmptyList) {
    output_record out;
    EXPECT_EQ(captured_stdout([&] { print_errors(out.get()); }), "");
}

TEST(PrintErrors, EachCodeIsFollowedByABlank) {
    output_record out;
    out.errors[0] = 30200;
    out.errors[1] = 60110;
    out.errors[2] = 99999;  // beyond error_count: not printed
    out.error_count = 2;
    EXPECT_EQ(captured_stdout([&] { print_errors(out.get()); }), "Errors: 30200 60110 \n");
}

namespace {

// The record points at the two counts in this same object, so a copy would still point at its
// source; keep the object in place and alive while the record is in use.
struct measurement_sizes {
    uint32_t pixel_count;
    uint32_t constituent_count;
    sample_input record{};
    measurement_sizes(uint32_t n, uint32_t c) : pixel_count(n), constituent_count(c) {
        record.pixel_count = &pixel_count;
        record.constituent_count = &constituent_count;
    }
};

}  // namespace

// The input's counts, 5 pixels and 3 constituents, bound the clearing; the output's spare elements
// at index 5 and 3 keep their -1.0.
TEST(InitializeOutput, ClearsWhatItOwnsAndLeavesTheRest) {
    measurement_sizes input(5, 3);
    output_record out(6, 4, 2);  // one spare element each, to see the bounds
    for (auto &e : out.errors) e = 12345;
    out.error_count = 17;
    out.error_flags = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    initialize_output_structure(&input.record, out.get(), ORVANE_ERROR_CAPACITY);

    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(out.dark_spectrum[p], 0.0) << p;
        EXPECT_EQ(out.reference_spectrum[p], 0.0) << p;
        EXPECT_EQ(out.sample_spectrum[p], 0.0) << p;
    }
    EXPECT_EQ(out.dark_spectrum[5], -1.0);
    EXPECT_EQ(out.sample_spectrum[5], -1.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out.milligrams[i], 0.0);
        EXPECT_EQ(out.percentages[i], 0.0);
    }
    EXPECT_EQ(out.milligrams[3], -1.0);
    EXPECT_EQ(out.percentages[3], -1.0);
    EXPECT_EQ(out.total_milligrams, 0.0);
    EXPECT_EQ(out.error_count, 0u);
    for (auto e : out.errors) EXPECT_EQ(e, 0u);
    for (auto f : out.error_flags) EXPECT_EQ(f, 0);
    // Not the clearing's business:
    EXPECT_EQ(out.flow_rate, -1.0);
    EXPECT_EQ(out.accepted_scan_count, 7u);
    EXPECT_EQ(out.accepted_scan_percentage, -1.0);
    EXPECT_EQ(out.outlier_flag, 9);
    for (double v : out.scan_percentages) EXPECT_EQ(v, -1.0);
    for (double v : out.running_averages) EXPECT_EQ(v, -1.0);
}

// A capacity of 3 clears indices 0 to 2 and leaves index 3 at 5.
TEST(InitializeOutput, CapacityBoundsTheClearedCodes) {
    measurement_sizes input(0, 0);
    output_record out;
    for (auto &e : out.errors) e = 5;
    initialize_output_structure(&input.record, out.get(), 3);
    EXPECT_EQ(out.errors[2], 0u);
    EXPECT_EQ(out.errors[3], 5u);
}

// The total is cleared even without constituents; the output has one result slot so that a stray
// write would show.
TEST(InitializeOutput, NoConstituentsLeavesResultsUntouched) {
    measurement_sizes input(2, 0);
    output_record out(2, 1);
    initialize_output_structure(&input.record, out.get(), ORVANE_ERROR_CAPACITY);
    EXPECT_EQ(out.milligrams[0], -1.0);
    EXPECT_EQ(out.percentages[0], -1.0);
    EXPECT_EQ(out.total_milligrams, 0.0);
}

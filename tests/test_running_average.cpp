// The robust running average of a history of results.
#include <cmath>

#include "side_fixtures.h"

using fixtures::Inf;
using fixtures::NaN;
using fixtures::same_bits;

namespace {

// Runs the calculation (and, on a second output, its entry) over a history of
// rows x constituents values and returns the averages of the calculation.
std::vector<double> averages(const std::vector<double> &history, std::uint32_t rows,
                             std::uint32_t constituents, double z_limit) {
    fixtures::measurement_record sample(1, 0, 0, constituents);
    sample.history_row_count = rows;
    fixtures::limits_record limits(constituents);
    limits.running_average_z_limit = z_limit;
    fixtures::output_record output(1, constituents), entry(1, constituents);
    calculate_running_average(history.data(), sample.get(), output.get(), limits.get());
    run_average(history.data(), sample.get(), entry.get(), limits.get());
    for (std::uint32_t j = 0; j < constituents; ++j) {
        EXPECT_TRUE(same_bits(entry.running_averages[j], output.running_averages[j])) << j;
    }
    return output.running_averages;
}

}  // namespace

TEST(RunningAverage, OneConstituentCases) {
    const double half_root_two = (3.0 - 2.0) / std::sqrt(2.0);  // |z| of 1 and 3
    struct average_case {
        const char *name;
        std::vector<double> values;
        double z_limit;
        double expected;
    };
    const average_case cases[] = {
        {"no rows", {}, 2.0, NaN},
        {"nothing above 0.1", {0.1, 0.05, NaN}, 2.0, NaN},
        {"one value kept among dropped ones", {NaN, 0.05, 7.5, 0.1}, 2.0, 7.5},
        {"one value: no limit applies", {7.5}, 0.0, 7.5},
        {"positive infinity passes", {-1.0, Inf}, 2.0, Inf},
        {"close values: the plain mean", {12.0, 12.1, 12.05}, 2.0, ((12.0 + 12.1) + 12.05) / 3.0},
        {"close values: no limit applies", {12.0, 12.1, 12.05}, 0.0,
         ((12.0 + 12.1) + 12.05) / 3.0},
        {"the 30 has z = 1.789 and is dropped", {10, 10, 10, 10, 30}, 1.5, 10.0},
        {"a wider limit keeps the 30", {10, 10, 10, 10, 30}, 1.8, 14.0},
        {"dropped values do not count", {10, NaN, 10, 0.0, 10, 10, 30}, 1.5, 10.0},
        {"a limit of 0 drops every value", {10, 10, 10, 10, 30}, 0.0, NaN},
        {"a NaN limit drops every value", {10, 10, 10, 10, 30}, NaN, NaN},
        {"|z| equal to the limit is dropped", {1.0, 3.0}, half_root_two, NaN},
        {"|z| just below the limit is kept", {1.0, 3.0}, std::nextafter(half_root_two, 1.0), 2.0},
    };
    for (const average_case &c : cases) {
        const auto rows = static_cast<std::uint32_t>(c.values.size());
        EXPECT_TRUE(same_bits(averages(c.values, rows, 1, c.z_limit)[0], c.expected)) << c.name;
    }
}

TEST(RunningAverage, ColumnsOfARowMajorHistory) {
    // Four rows of three constituents: each column is averaged on its own.
    const std::vector<double> history = {
        10.0, 0.05, 5.0,   //
        10.0, NaN,  5.0,   //
        10.0, 0.0,  5.1,   //
        30.0, 0.1,  5.05,  //
    };
    const auto result = averages(history, 4, 3, 1.0);
    EXPECT_TRUE(same_bits(result[0], 10.0));  // s = 10, the 30 has z = 1.5
    EXPECT_TRUE(std::isnan(result[1]));
    EXPECT_TRUE(same_bits(result[2], (((5.0 + 5.0) + 5.1) + 5.05) / 4.0));
    // The NaN of an empty column is the default quiet NaN.
    EXPECT_EQ(fixtures::bits_of(result[1]), 0x7ff8000000000000u);

    // No constituents: nothing is written.
    fixtures::measurement_record sample(1, 0, 0, 0);
    sample.history_row_count = 4;
    fixtures::limits_record limits(0);
    fixtures::output_record output(1, 1);
    calculate_running_average(history.data(), sample.get(), output.get(), limits.get());
    EXPECT_TRUE(same_bits(output.running_averages[0], -1.0));
}

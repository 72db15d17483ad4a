// Quality checks and the error list of the output record.
//
// The exported functions defined here are declared in orvane.h, inside
// extern "C"; their definitions take that linkage from the declarations.
// Every check reports through raise_code, in the order its tests run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "internal/codes.h"
#include "internal/scratch.h"
#include "internal/text.h"
#include "internal/toolkit.h"
#include "orvane.h"

namespace orvane {

void raise_code(analysis_output *output, std::uint32_t code) noexcept {
    std::uint32_t &count = *output->error_count;
    if (count < ORVANE_ERROR_CAPACITY) {
        output->errors[count] = code;
        count = count + 1;
    }
    const int bit = code_bit(code);
    if (bit >= 0) flipbit_in_array(bit, output->error_flags);
}

bool code_flagged(const analysis_output *output, std::uint32_t code) noexcept {
    const int bit = code_bit(code);
    return bit >= 0 && nth_bit_in_array(bit, output->error_flags) != 0;
}

}  // namespace orvane

void print_errors(const analysis_output *output) {
    const std::uint32_t count = *output->error_count;
    if (count == 0) return;
    std::fputs("Errors: ", stdout);
    for (std::uint32_t i = 0; i < count; ++i) std::printf("%u ", output->errors[i]);
    std::fputc('\n', stdout);
}

// ---------------------------------------------------------------------------
// Hardware checks
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Reference checks
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Sample spectrum checks
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Result checks
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Kernel temperature test
// ---------------------------------------------------------------------------

namespace {

// Readings outside these ranges (or NaN) come from a missing or faulty
// sensor and take no part in the test; the ends are usable.
bool usable_reference_reading(double t) { return t >= -99.0 && t <= 60.0; }
bool usable_kernel_reading(double t) { return t >= -40.0 && t <= 80.0; }

void raise_in_batch(std::int32_t count, analysis_output *outputs, std::uint32_t code) {
    for (std::int32_t i = 0; i < count; ++i) orvane::raise_code(&outputs[i], code);
}

}  // namespace

void check_kernel_temperature(const int32_t *count, const sample_input *samples,
                              analysis_output *outputs, const check_limits *limits,
                              benchtop_result *result) {
    *result->kernel_temperature = std::numeric_limits<double>::quiet_NaN();
    const std::int32_t n = *count;
    if (n <= 0) return;

    // The kernel reading of the batch farthest from its own reference
    // reading; strict, so ties keep the first and an equal reading never wins.
    double largest = 0.0;
    double chosen = std::numeric_limits<double>::quiet_NaN();
    for (std::int32_t i = 0; i < n; ++i) {
        const double *t = samples[i].sample_hardware->kernel_temperatures;
        if (!usable_reference_reading(t[0])) continue;
        for (int j = 1; j < ORVANE_KERNEL_TEMPERATURE_COUNT; ++j) {
            if (!usable_kernel_reading(t[j])) continue;
            const double difference = std::fabs(t[0] - t[j]);
            if (difference > largest) {
                largest = difference;
                chosen = t[j];
            }
        }
    }
    *result->kernel_temperature = chosen;
    if (std::isnan(chosen)) return;

    // Every measurement of the batch shares the verdict, also those whose
    // readings were not usable.
    if (*limits->kernel_temperature_min > chosen) raise_in_batch(n, outputs, 10910);
    if (chosen > *limits->kernel_temperature_max) raise_in_batch(n, outputs, 10920);
    if (largest > *limits->kernel_temperature_difference_limit) raise_in_batch(n, outputs, 10930);
}

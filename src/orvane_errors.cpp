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

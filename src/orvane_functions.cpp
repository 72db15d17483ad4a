// Measurement processing and the clearing of the output record.
#include <cstdint>

#include "orvane.h"

extern "C" {

void initialize_output_structure(const sample_input *input, analysis_output *output,
                                 uint32_t capacity) {
    const uint32_t n = *input->pixel_count;
    const uint32_t c = *input->constituent_count;
    for (uint32_t p = 0; p < n; ++p) output->dark_spectrum[p] = 0.0;
    for (uint32_t p = 0; p < n; ++p) output->reference_spectrum[p] = 0.0;
    for (uint32_t p = 0; p < n; ++p) output->sample_spectrum[p] = 0.0;
    *output->total_milligrams = 0.0;
    for (uint32_t i = 0; i < c; ++i) output->milligrams[i] = 0.0;
    for (uint32_t i = 0; i < c; ++i) output->percentages[i] = 0.0;
    *output->error_count = 0;
    for (uint32_t i = 0; i < capacity; ++i) output->errors[i] = 0;
    for (int i = 0; i < ORVANE_FLAG_BYTES; ++i) output->error_flags[i] = 0;
}

}  // extern "C"

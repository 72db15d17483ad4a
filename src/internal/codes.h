// The catalogue of error codes and the one way to raise them.
#ifndef ORVANE_INTERNAL_CODES_H
#define ORVANE_INTERNAL_CODES_H

#include <cstdint>

#include "orvane.h"

namespace orvane {

struct code_entry {
    std::uint32_t code;
    int bit;  // flag bit 0..47 of analysis_output::error_flags, or -1: none
};

// Every code the library raises, with its flag bit (bits 38..47 are unused).
inline constexpr code_entry code_catalogue[] = {
    {10110, 4},  {10120, 5},  {10210, 6},  {10220, 7},  {10310, 8},  {10320, 9},
    {10330, 37}, {10410, 10}, {10420, 11}, {10431, 32}, {10432, 34}, {10441, 33},
    {10442, 35}, {10510, 12}, {10610, 13}, {10710, 14}, {10810, 15}, {10910, -1},
    {10920, -1}, {10930, -1}, {20110, 16}, {20120, 17}, {20310, 18}, {20320, 19},
    {30100, 20}, {30110, -1}, {30200, 21}, {30300, 30}, {30310, 31}, {40110, 22},
    {40120, 23}, {50100, 24}, {50200, -1}, {50300, -1}, {60110, 25}, {60120, 26},
    {70110, 27}, {70120, 28}, {70130, -1}, {80000, 29}, {80010, 36}, {90001, 0},
    {90002, 1},  {90003, 2},  {90004, 3},
};

// The flag bit of a code, or -1 when it has none (or is not catalogued).
constexpr int code_bit(std::uint32_t code) noexcept {
    for (const code_entry &entry : code_catalogue) {
        if (entry.code == code) return entry.bit;
    }
    return -1;
}

// Appends code to the error list and sets its flag bit. The list holds
// ORVANE_ERROR_CAPACITY codes: once it is full a further code is dropped,
// but its flag bit is still set.
void raise_code(analysis_output *output, std::uint32_t code) noexcept;

// True when the flag bit of code is already set in output.
bool code_flagged(const analysis_output *output, std::uint32_t code) noexcept;

}  // namespace orvane

#endif

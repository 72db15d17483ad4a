/*
 * Turns numeric diagnostic codes into English text, tells whether a code is known, and lists the
 * known ones. The wording is in a table here, while the codes themselves and their bits come from
 * the library's catalogue. A compile-time check holds the two tables to the same set of codes, so
 * a lookup may walk either one. The tables are constant and the lookups are linear scans that keep
 * no state between calls.
 */
#include "codes_text.h"

#include "internal/codes.h"

namespace orvane_cli {

namespace {

struct Meaning {
    std::uint32_t code;
    const char *text;
};

// Lookups compare codes one by one, so the order of rows does not affect them. A code added to or
// removed from the catalogue needs the same change here, or the build stops at the assertion
// below.
constexpr Meaning meanings[] = {
    {10110, "hardware reading 0 is below its lower limit"},
    {10120, "hardware reading 0 is above its upper limit"},
    {10210, "hardware reading 1 is below its lower limit"},
    {10220, "hardware reading 1 is above its upper limit"},
    {10310, "hardware reading 2 is below its lower limit"},
    {10320, "hardware reading 2 is above its upper limit"},
    {10330, "hardware reading 2 is in its warning band just below the upper limit"},
    {10410, "hardware reading 3 is below its lower limit"},
    {10420, "hardware reading 3 is above its upper limit"},
    {10431, "hardware reading 4 is below the lower limit of readings 4 and 5"},
    {10432, "hardware reading 5 is below the lower limit of readings 4 and 5"},
    {10441, "hardware reading 4 is above the upper limit of readings 4 and 5"},
    {10442, "hardware reading 5 is above the upper limit of readings 4 and 5"},
    {10510, "hardware reading 0 has drifted since the reference by more than its limit"},
    {10610, "hardware reading 1 has drifted since the reference by more than its limit"},
    {10710, "hardware reading 2 has drifted since the reference by more than its limit"},
    {10810, "hardware reading 3 has drifted since the reference by more than its limit"},
    {10910, "the kernel temperature of the run is below its lower limit"},
    {10920, "the kernel temperature of the run is above its upper limit"},
    {10930, "the kernel temperature differs too much from its reference reading"},
    {20110, "the dark spectrum is too low in the window"},
    {20120, "the dark spectrum is too high in the window"},
    {20310, "the reference spectrum peak is too low in the window"},
    {20320, "the reference spectrum peak is too high in the window"},
    {30100, "a spike in the reference spectrum: a pixel stands out from its neighbours"},
    {30110, "the reference scans differ too much in shape from one another"},
    {30200, "a spike in the sample spectrum: a pixel stands out from its neighbours"},
    {30300, "no sample scan was accepted"},
    {30310, "too few sample scans were accepted"},
    {40110, "the vendral spectrum peak is too low: too little grain in the beam"},
    {40120, "the vendral spectrum peak is too high"},
    {50100, "the vendral spectrum is too rough: it departs from its smoothed form"},
    {50200, "non-finite pixels that cannot be repaired"},
    {50300, "isolated non-finite pixels were repaired by interpolation"},
    {60110, "the total milligrams are below their lower limit"},
    {60120, "the total milligrams are above their upper limit"},
    {70110, "a constituent percentage is below its lower limit"},
    {70120, "a constituent percentage is above its upper limit"},
    {70130, "a constituent percentage is missing (NaN)"},
    {80000, "blockage: the current and stored spectra hardly change"},
    {80010, "blockage: the total milligrams are above the blockage limit"},
    {90001, "hardware reading 0 is missing (NaN)"},
    {90002, "hardware reading 1 is missing (NaN)"},
    {90003, "hardware reading 2 is missing (NaN)"},
    {90004, "hardware reading 3 is missing (NaN)"},
};

// Gives null when no row has the code; callers must test for it before using the text.
constexpr const char *find_meaning(std::uint32_t code) {
    for (const Meaning &m : meanings) {
        if (m.code == code) return m.text;
    }
    return nullptr;
}

// Counts through the whole table instead of stopping at the first match, so that a repeated row
// shows: two rows for 10110 give 2, which tables_agree rejects.
constexpr int meaning_count(std::uint32_t code) {
    int count = 0;
    for (const Meaning &m : meanings) count += m.code == code ? 1 : 0;
    return count;
}

constexpr bool catalogued(std::uint32_t code) {
    for (const orvane::code_entry &entry : orvane::code_catalogue) {
        if (entry.code == code) return true;
    }
    return false;
}

// Both tables name the same codes: every code of the catalogue has exactly
// one meaning, and no meaning belongs to a code the library does not raise.
constexpr bool tables_agree() {
    // Catches a catalogued code with no row (count 0) or with several (count 2 or more).
    for (const orvane::code_entry &entry : orvane::code_catalogue) {
        if (meaning_count(entry.code) != 1) return false;
    }
    // The reverse direction: a row for a code outside the catalogue is never looked at by the loop
    // above.
    for (const Meaning &m : meanings) {
        if (!catalogued(m.code)) return false;
    }
    return true;
}
static_assert(tables_agree(), "every catalogued code needs exactly one meaning");

}  // namespace

// An unknown code is not an error here: it comes back with the fallback text, which replaces the
// null from find_meaning. The bit is asked of the library in either case.
CodeInfo code_info(std::uint32_t code) {
    const char *text = find_meaning(code);
    return {code, orvane::code_bit(code), text ? text : "unknown code"};
}

bool is_known_code(std::uint32_t code) { return catalogued(code); }

// The list follows the catalogue's order, not that of the meanings, and the assertion ensures that
// no entry carries the fallback text.
std::vector<CodeInfo> all_codes() {
    std::vector<CodeInfo> codes;
    for (const orvane::code_entry &entry : orvane::code_catalogue) {
        codes.push_back(code_info(entry.code));
    }
    return codes;
}

}  // namespace orvane_cli

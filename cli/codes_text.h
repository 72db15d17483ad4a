// The quality codes as the host shows them: the flag bit comes from the
// library's own catalogue, the meaning is a line of text kept here.
#ifndef ORVANE_CLI_CODES_TEXT_H
#define ORVANE_CLI_CODES_TEXT_H

#include <cstdint>
#include <vector>

namespace orvane_cli {

struct CodeInfo {
    std::uint32_t code;
    int bit;              // flag bit 0..47, or -1 when the code has none
    const char *meaning;  // one line; "unknown code" for a code not in the catalogue
};

CodeInfo code_info(std::uint32_t code);
// Whether the catalogue holds the code.
bool is_known_code(std::uint32_t code);
// Every code of the catalogue, in its order.
std::vector<CodeInfo> all_codes();

}  // namespace orvane_cli

#endif

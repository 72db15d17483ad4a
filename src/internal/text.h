// Texts that select behaviour are compared whole, including the terminating
// NUL, and case-sensitively: only the exact text matches, and a shorter text
// is never read past its end.
#ifndef ORVANE_INTERNAL_TEXT_H
#define ORVANE_INTERNAL_TEXT_H

#include <cstring>

namespace orvane {

inline bool text_is(const char *text, const char *expected) noexcept {
    return std::strcmp(text, expected) == 0;
}

}  // namespace orvane

#endif

// The version and the entry points the host calls.
//
// The exported functions defined here are declared in orvane.h, inside
// extern "C"; their definitions take that linkage from the declarations.
#include <cstdio>
#include <cstring>

#include "orvane.h"

namespace {

constexpr int version_major = 2;
constexpr int version_minor = 2;
constexpr int version_patch = 0;

// Appends the decimal form of number to text.
void append_number(char *text, int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    std::strcat(text, digits);
}

}  // namespace

void get_version(char *text) {
    append_number(text, version_major);
    std::strcat(text, ".");
    append_number(text, version_minor);
    std::strcat(text, ".");
    append_number(text, version_patch);
}

// ---------------------------------------------------------------------------
// Pipelines
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Side entries: thin front doors that forward their arguments
// ---------------------------------------------------------------------------

#if defined(_WIN32)
// The library needs no set-up when loaded and no clean-up when unloaded.
extern "C" int __stdcall DllMain(void *instance, unsigned long reason, void *reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
#endif

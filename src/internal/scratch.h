// Scratch memory of a call: automatic storage on the calling thread's stack.
//
// The library allocates no heap memory. Every scratch array is carved from
// the stack frame of the function that declares it and is gone when that
// function returns, so ORVANE_SCRATCH must be used at function scope (never
// inside a loop body, where each pass would take more stack) and its pointer
// must not be returned. Arrays are suitably aligned for any scalar type.
#ifndef ORVANE_INTERNAL_SCRATCH_H
#define ORVANE_INTERNAL_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_MSC_VER)
#include <malloc.h>
#define ORVANE_ALLOCA(bytes) _alloca(bytes)
#else
#define ORVANE_ALLOCA(bytes) __builtin_alloca(bytes)
#endif

namespace orvane {

// Number of elements to reserve for a count that may be zero or negative:
// at least one, so that the pointer is always valid to form.
template <typename Count>
constexpr std::size_t scratch_elements(Count count) noexcept {
    return count > 0 ? static_cast<std::size_t>(count) : std::size_t{1};
}

}  // namespace orvane

// T *p = ORVANE_SCRATCH(T, count): room for `count` values of T (at least
// one), uninitialised.
#define ORVANE_SCRATCH(T, count) \
    static_cast<T *>(ORVANE_ALLOCA(sizeof(T) * ::orvane::scratch_elements(count)))

#endif

// Pixel windows of the records count from 1; the toolkit's index windows
// count from 0. The conversion is signed, so that arithmetic around the
// ends of a spectrum (first - 1, n - 2, ...) cannot wrap.
#ifndef ORVANE_INTERNAL_WINDOW_H
#define ORVANE_INTERNAL_WINDOW_H

#include <algorithm>
#include <cstdint>

namespace orvane {

constexpr std::int64_t pixel_index(std::uint32_t pixel) noexcept {
    return std::int64_t{pixel} - 1;
}

// A record's window clamped to a spectrum of n pixels, as indices counted
// from 0: first = min(max(first_pixel, 1), n) - 1 and
// last = min(last_pixel, n) - 1, in 64-bit arithmetic, so a last_pixel of
// 2^32 - 1 is a pixel far beyond the spectrum and never -1. A window inside
// the spectrum comes out as it went in; a reversed one stays reversed (its
// readers read pixel first alone). With no pixels there is nothing to read:
// `readable` is false and the window is empty.
struct index_window {
    std::int64_t first;
    std::int64_t last;
    bool readable;
};

constexpr index_window clamped_window(std::uint32_t first_pixel, std::uint32_t last_pixel,
                                      std::int64_t n) noexcept {
    // The toolkit counts in int32_t: no spectrum it reads is longer.
    n = std::min<std::int64_t>(n, INT32_MAX);
    if (n <= 0) return {0, -1, false};
    const std::int64_t first = std::min<std::int64_t>(std::max<std::int64_t>(first_pixel, 1), n);
    const std::int64_t last = std::min<std::int64_t>(last_pixel, n);
    return {first - 1, last - 1, true};
}

}  // namespace orvane

#endif

// Pixel windows of the records count from 1; the toolkit's index windows
// count from 0. The conversion is signed, so that arithmetic around the
// ends of a spectrum (first - 1, n - 2, ...) cannot wrap.
#ifndef ORVANE_INTERNAL_WINDOW_H
#define ORVANE_INTERNAL_WINDOW_H

#include <cstdint>

namespace orvane {

constexpr std::int64_t pixel_index(std::uint32_t pixel) noexcept {
    return std::int64_t{pixel} - 1;
}

}  // namespace orvane

#endif

// Independent sums side by side in SIMD lanes, with the widest instruction
// set the processor offers chosen at each call. Every lane keeps one sum of
// its own, starts it at 0.0 and adds its terms in index order with separate
// multiplications and additions (no fused operations), so each path gives
// the bits of the scalar loop; the paths differ only in how many sums run at
// once.
#ifndef ORVANE_INTERNAL_LANES_H
#define ORVANE_INTERNAL_LANES_H

#include <cstdint>

namespace orvane {

enum class lane_path : int {
    scalar,    // one sum at a time: the reference
    baseline,  // two lanes, on any processor the compiler builds for
    avx2,      // four lanes
    avx512,    // eight lanes
};

inline constexpr lane_path all_lane_paths[] = {lane_path::scalar, lane_path::baseline,
                                               lane_path::avx2, lane_path::avx512};

// True when this build has the path and the processor (and its operating
// system) can run it. The scalar path is always available.
bool lane_path_available(lane_path path) noexcept;

// The widest available path, asked of the processor at each call.
lane_path widest_lane_path() noexcept;

// t[j] = sum over k = first .. last of d[k] * S[k m + j], for j = first ..
// last (S row-major with m columns); other entries of t are not touched.
// path must be available.
void column_sums(lane_path path, std::int32_t m, std::int32_t first, std::int32_t last,
                 const double *d, const double *S, double *t) noexcept;

}  // namespace orvane

#endif

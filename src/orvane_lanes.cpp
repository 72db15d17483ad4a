// Sums side by side in SIMD lanes (see internal/lanes.h).
//
// The wide paths are compiled for their instruction sets function by
// function (target attributes) and chosen at each call from what the
// processor reports, so one build runs everywhere. The bodies are written
// once with the compiler's vector types: a vector operation acts on each
// lane as the scalar operation would, and -ffp-contract=off keeps every
// multiplication and addition separate. On Windows the wide paths are left
// out: the compiler there does not align the stack for 32- and 64-byte
// spills.
#include "internal/lanes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#define ORVANE_LANES_VECTORS 1
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define ORVANE_LANES_X86 1
#endif
#endif

namespace {

inline std::ptrdiff_t at(std::int32_t row, std::int32_t row_length, std::int32_t column) {
    return static_cast<std::ptrdiff_t>(row) * row_length + column;
}

// The reference: one column at a time.
inline void scalar_column(std::int32_t m, std::int32_t first, std::int32_t last, const double *d,
                          const double *S, double *t, std::int32_t j) noexcept {
    double sum = 0.0;
    for (std::int32_t k = first; k <= last; ++k) sum = sum + d[k] * S[at(k, m, j)];
    t[j] = sum;
}

#if defined(ORVANE_LANES_VECTORS)
#define ORVANE_INLINE inline __attribute__((always_inline))

// U vectors of W lanes: the columns j0 .. j0 + U W - 1, each lane its own
// sum over k in ascending order.
template <int W, int U>
ORVANE_INLINE void column_block(std::int32_t m, std::int32_t first, std::int32_t last,
                                const double *d, const double *S, double *t,
                                std::int32_t j0) noexcept {
    typedef double vec __attribute__((vector_size(W * sizeof(double))));
    const vec zero = {};  // +0.0 in every lane
    vec sum[U];
    for (int u = 0; u < U; ++u) sum[u] = zero;
    for (std::int32_t k = first; k <= last; ++k) {
        const double dk = d[k];
        const double *row = S + at(k, m, j0);
        for (int u = 0; u < U; ++u) {
            vec s;
            std::memcpy(&s, row + u * W, sizeof s);
            sum[u] = sum[u] + dk * s;
        }
    }
    for (int u = 0; u < U; ++u) std::memcpy(t + j0 + u * W, &sum[u], sizeof sum[u]);
}

// Columns first .. last in blocks of U W, then of W, then narrower.
template <int W, int U>
ORVANE_INLINE void column_sums_in(std::int32_t m, std::int32_t first, std::int32_t last,
                                  const double *d, const double *S, double *t) noexcept {
    std::int32_t j = first;
    const std::int64_t end = std::int64_t{last} + 1;
    for (; j + U * W <= end; j += U * W) column_block<W, U>(m, first, last, d, S, t, j);
    for (; j + W <= end; j += W) column_block<W, 1>(m, first, last, d, S, t, j);
    if constexpr (W > 2) {
        for (; j + W / 2 <= end; j += W / 2) column_block<W / 2, 1>(m, first, last, d, S, t, j);
    }
    if constexpr (W > 4) {
        for (; j + 2 <= end; j += 2) column_block<2, 1>(m, first, last, d, S, t, j);
    }
    for (; j < end; ++j) scalar_column(m, first, last, d, S, t, j);
}

void column_sums_baseline(std::int32_t m, std::int32_t first, std::int32_t last,
                          const double *d, const double *S, double *t) noexcept {
    column_sums_in<2, 4>(m, first, last, d, S, t);
}
#endif

#if defined(ORVANE_LANES_X86)
__attribute__((target("avx2"))) void column_sums_avx2(std::int32_t m, std::int32_t first,
                                                       std::int32_t last, const double *d,
                                                       const double *S, double *t) noexcept {
    column_sums_in<4, 4>(m, first, last, d, S, t);
}

__attribute__((target("avx512f"))) void column_sums_avx512(std::int32_t m, std::int32_t first,
                                                           std::int32_t last, const double *d,
                                                           const double *S,
                                                           double *t) noexcept {
    column_sums_in<8, 4>(m, first, last, d, S, t);
}
#endif

}  // namespace

namespace orvane {

bool lane_path_available(lane_path path) noexcept {
    switch (path) {
        case lane_path::scalar:
            return true;
        case lane_path::baseline:
#if defined(ORVANE_LANES_VECTORS)
            return true;
#else
            return false;
#endif
        case lane_path::avx2:
#if defined(ORVANE_LANES_X86)
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
        case lane_path::avx512:
#if defined(ORVANE_LANES_X86)
            return __builtin_cpu_supports("avx512f");
#else
            return false;
#endif
    }
    return false;
}

lane_path widest_lane_path() noexcept {
    if (lane_path_available(lane_path::avx512)) return lane_path::avx512;
    if (lane_path_available(lane_path::avx2)) return lane_path::avx2;
    if (lane_path_available(lane_path::baseline)) return lane_path::baseline;
    return lane_path::scalar;
}

void column_sums(lane_path path, std::int32_t m, std::int32_t first, std::int32_t last,
                 const double *d, const double *S, double *t) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_X86)
        case lane_path::avx512:
            column_sums_avx512(m, first, last, d, S, t);
            return;
        case lane_path::avx2:
            column_sums_avx2(m, first, last, d, S, t);
            return;
#endif
#if defined(ORVANE_LANES_VECTORS)
        case lane_path::baseline:
            column_sums_baseline(m, first, last, d, S, t);
            return;
#endif
        default:
            break;
    }
    for (std::int32_t j = first; j <= last; ++j) scalar_column(m, first, last, d, S, t, j);
}

}  // namespace orvane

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
#include "internal/scratch.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__GNUC__)
#define ORVANE_LANES_VECTORS 1
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define ORVANE_LANES_X86 1
#endif
#endif
// The square roots from approximations (see root_fused) take inline
// assembly on vectors, which only GCC accepts in functions without the
// path's target; a build by clang takes every root from the divider.
#if defined(ORVANE_LANES_X86) && !defined(__clang__)
#define ORVANE_LANES_ROOTS 1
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

// W doubles side by side.
template <int W>
struct lanes_of;
template <>
struct lanes_of<2> {
    typedef double type __attribute__((vector_size(16)));
};
template <>
struct lanes_of<4> {
    typedef double type __attribute__((vector_size(32)));
};
template <>
struct lanes_of<8> {
    typedef double type __attribute__((vector_size(64)));
};
// Twice the widest registers: the compiler splits each operation in two
// independent halves, which hides the latency of long chains.
template <>
struct lanes_of<16> {
    typedef double type __attribute__((vector_size(128)));
};

// U vectors of W lanes: the columns j0 .. j0 + U W - 1, each lane its own
// sum over k in ascending order.
template <int W, int U>
ORVANE_INLINE void column_block(std::int32_t m, std::int32_t first, std::int32_t last,
                                const double *d, const double *S, double *t,
                                std::int32_t j0) noexcept {
    typedef typename lanes_of<W>::type vec;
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

// ---------------------------------------------------------------------------
// The smoothing spline of several spectra side by side: apply_smoothing's
// operations, lane by lane, on spectra interleaved point by point.
// ---------------------------------------------------------------------------

#include "internal/spline.h"

namespace {

#if defined(ORVANE_LANES_VECTORS)
// A vector of the lanes at p, and its store back (no alignment needed).
template <class V>
ORVANE_INLINE void load_lanes(V &x, const double *p) noexcept {
    std::memcpy(&x, p, sizeof x);
}

template <class V>
ORVANE_INLINE void store_lanes(double *p, const V &x) noexcept {
    std::memcpy(p, &x, sizeof x);
}

// An 8 x 8 block of doubles transposed in registers: c[j][l] = r[l][j].
ORVANE_INLINE void transpose_block8(const lanes_of<8>::type *r, lanes_of<8>::type *c) noexcept {
    typedef lanes_of<8>::type vec;
    vec t[8], u[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    // u[0]: columns 0 and 4 of rows 0-3; u[1]: 2, 6; u[2]: 1, 5; u[3]: 3, 7.
    c[0] = __builtin_shufflevector(u[0], u[4], 0, 1, 2, 3, 8, 9, 10, 11);
    c[4] = __builtin_shufflevector(u[0], u[4], 4, 5, 6, 7, 12, 13, 14, 15);
    c[2] = __builtin_shufflevector(u[1], u[5], 0, 1, 2, 3, 8, 9, 10, 11);
    c[6] = __builtin_shufflevector(u[1], u[5], 4, 5, 6, 7, 12, 13, 14, 15);
    c[1] = __builtin_shufflevector(u[2], u[6], 0, 1, 2, 3, 8, 9, 10, 11);
    c[5] = __builtin_shufflevector(u[2], u[6], 4, 5, 6, 7, 12, 13, 14, 15);
    c[3] = __builtin_shufflevector(u[3], u[7], 0, 1, 2, 3, 8, 9, 10, 11);
    c[7] = __builtin_shufflevector(u[3], u[7], 4, 5, 6, 7, 12, 13, 14, 15);
}

// The value of new point k (segment s) in every lane, or its old one where
// it has no segment.
template <int L, class V>
ORVANE_INLINE V smoothed_value(std::int32_t k, std::int32_t s, const double *t, const double *h,
                               const double *Q, const double *C, const double *Y, const V &a0,
                               const double *const *out) noexcept {
    V value;
    if (s < 0) {
        double lanes[L];
        for (int l = 0; l < L; ++l) lanes[l] = out[l][k];
        load_lanes(value, lanes);
        return value;
    }
    const auto at = [](std::int32_t i) { return static_cast<std::size_t>(i) * L; };
    V b, a, cs, ds;
    load_lanes(b, Q + at(s));
    if (s == 0) {
        a = a0;
    } else {
        V b_after;
        load_lanes(b_after, Q + at(s + 1));
        a = (b_after - b) / (3.0 * h[s]);
    }
    load_lanes(cs, C + at(s));
    load_lanes(ds, Y + at(s));
    const double tk = t[k];
    value = ((a * tk * tk * tk + b * tk * tk) + tk * cs) + ds;
    return value;
}

// Blocks: the spectra go into and out of their interleaved order eight
// points at a time through transpose_block8 (for eight lanes where the
// registers hold them whole), else value by value. interleaved, where not
// null, receives the results in the interleaved order as well.
template <int L, bool Blocks>
ORVANE_INLINE void smooth_lanes(const orvane::smoothing_plan &plan, double *const *out,
                                double *work, double *interleaved) noexcept {
    typedef typename lanes_of<L>::type vec;
    constexpr bool blocks = Blocks && L == 8;
    const std::int32_t n = plan.n;
    const std::int32_t last = n - 2;
    const double mu = plan.mu;
    const double *h = plan.h;
    const double *r = plan.r;
    const double *u = plan.u;
    const double *v = plan.v;
    const double *w = plan.w;
    // Y: the values, then the smoothed values d; Q: right side, then the
    // quadratic coefficients b; C: the linear coefficients. Point i of
    // every lane is at [i L, i L + L).
    double *Y = work;
    double *Q = work + static_cast<std::size_t>(n) * L;
    double *C = Q + static_cast<std::size_t>(n) * L;
    const auto at = [](std::int32_t i) { return static_cast<std::size_t>(i) * L; };
    std::int32_t first_single = 0;
    if constexpr (blocks) {
        for (; first_single + 8 <= n; first_single += 8) {
            vec rows[8], points[8];
            for (int l = 0; l < 8; ++l) load_lanes(rows[l], out[l] + first_single);
            transpose_block8(rows, points);
            for (int j = 0; j < 8; ++j) store_lanes(Y + at(first_single + j), points[j]);
        }
    }
    for (std::int32_t i = first_single; i < n; ++i) {
        for (int l = 0; l < L; ++l) Y[at(i) + l] = out[l][i];
    }

    // Right-hand side and forward substitution.
    vec y_here, y_next, slope_before;
    load_lanes(y_here, Y + at(0));
    load_lanes(y_next, Y + at(1));
    slope_before = ((y_next - y_here) * 3.0) / h[0];
    const vec zero = {};
    double v1 = 0.0, w1 = 0.0, w2 = 0.0;
    vec z1 = zero, z2 = zero;
    for (std::int32_t i = 1; i <= last; ++i) {
        y_here = y_next;
        load_lanes(y_next, Y + at(i + 1));
        const vec slope = ((y_next - y_here) * 3.0) / h[i];
        const vec rhs = slope - slope_before;
        slope_before = slope;
        const vec z_i = (rhs - v1 * z1) - w2 * z2;
        const vec q_i = z_i / u[i];
        store_lanes(Q + at(i), q_i);
        w2 = w1;
        w1 = w[i];
        v1 = v[i];
        z2 = z1;
        z1 = z_i;
    }

    // Back substitution and the smoothed values.
    store_lanes(Q + at(0), zero);
    store_lanes(Q + at(n - 1), zero);
    vec q2 = zero, q1, q;
    load_lanes(q1, Q + at(last));
    q1 = q1 - v[last] * q2;
    store_lanes(Q + at(last), q1);
    for (std::int32_t i = last - 1; i >= 1; --i) {
        load_lanes(q, Q + at(i));
        q = (q - v[i] * q1) - w[i] * q2;
        store_lanes(Q + at(i), q);
        const double f = -(r[i] + r[i + 1]);
        vec y1;
        load_lanes(y1, Y + at(i + 1));
        const vec d = y1 - ((r[i] * q + f * q1) + r[i + 1] * q2) * mu;
        store_lanes(Y + at(i + 1), d);
        q2 = q1;
        q1 = q;
    }
    const double h0 = h[0];
    const double f1 = -(r[0] + r[1]);
    vec b1, b2, y0, y1;
    load_lanes(b1, Q + at(1));
    load_lanes(b2, Q + at(2));
    load_lanes(y0, Y + at(0));
    load_lanes(y1, Y + at(1));
    const vec d1_for_slope = y1 - (f1 * b1 + r[1] * b2) * mu;
    const vec d0 = y0 - mu * r[0] * b1;
    const vec d1 = y1 - ((0.0 + f1 * b1) + r[1] * b2) * mu;
    store_lanes(Y + at(0), d0);
    store_lanes(Y + at(1), d1);
    const vec a0 = b1 / (3.0 * h0);
    vec c = (d1_for_slope - d0) / h0 - h0 * b1 / 3.0;
    store_lanes(C + at(0), c);
    vec b_before = zero;
    for (std::int32_t j = 1; j <= last; ++j) {
        vec b;
        load_lanes(b, Q + at(j));
        c = (b + b_before) * h[j - 1] + c;
        store_lanes(C + at(j), c);
        b_before = b;
    }

    // The values at the new points; a point without a segment keeps its value.
    const double *t = plan.t;
    const std::int32_t *segment = plan.segment;
    std::int32_t k = 0;
    if constexpr (blocks) {
        for (; k + 8 <= n; k += 8) {
            vec points[8], rows[8];
            for (int j = 0; j < 8; ++j) {
                points[j] = smoothed_value<L>(k + j, segment[k + j], t, h, Q, C, Y, a0, out);
                if (interleaved != nullptr) store_lanes(interleaved + at(k + j), points[j]);
            }
            transpose_block8(points, rows);
            for (int l = 0; l < 8; ++l) store_lanes(out[l] + k, rows[l]);
        }
    }
    for (; k < n; ++k) {
        const vec value = smoothed_value<L>(k, segment[k], t, h, Q, C, Y, a0, out);
        if (interleaved != nullptr) store_lanes(interleaved + at(k), value);
        double lanes[L];
        store_lanes(lanes, value);
        for (int l = 0; l < L; ++l) out[l][k] = lanes[l];
    }
}

template <int L>
void smooth_lanes_baseline(const orvane::smoothing_plan &plan, double *const *out,
                           double *work, double *interleaved) noexcept {
    smooth_lanes<L, false>(plan, out, work, interleaved);
}
#endif

#if defined(ORVANE_LANES_X86)
template <int L>
__attribute__((target("avx2"))) void smooth_lanes_avx2(const orvane::smoothing_plan &plan,
                                                       double *const *out, double *work,
                                                       double *interleaved) noexcept {
    smooth_lanes<L, false>(plan, out, work, interleaved);
}

template <int L>
__attribute__((target("avx512f"))) void smooth_lanes_avx512(const orvane::smoothing_plan &plan,
                                                           double *const *out, double *work,
                                                           double *interleaved) noexcept {
    smooth_lanes<L, true>(plan, out, work, interleaved);
}
#endif

// The results of L spectra into their interleaved order, value by value.
inline void interleave_results(std::int32_t L, std::int32_t n, const double *const *out,
                               double *interleaved) noexcept {
    if (interleaved == nullptr) return;
    for (std::int32_t k = 0; k < n; ++k) {
        for (std::int32_t l = 0; l < L; ++l) {
            interleaved[static_cast<std::size_t>(k) * static_cast<std::size_t>(L) + l] = out[l][k];
        }
    }
}

template <int L>
void smooth_lanes_on(orvane::lane_path path, const orvane::smoothing_plan &plan,
                     double *const *out, double *work, double *interleaved) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_X86)
        case orvane::lane_path::avx512:
            smooth_lanes_avx512<L>(plan, out, work, interleaved);
            return;
        case orvane::lane_path::avx2:
            smooth_lanes_avx2<L>(plan, out, work, interleaved);
            return;
#endif
#if defined(ORVANE_LANES_VECTORS)
        case orvane::lane_path::baseline:
            smooth_lanes_baseline<L>(plan, out, work, interleaved);
            return;
#endif
        default:
            break;
    }
    for (int l = 0; l < L; ++l) orvane::apply_smoothing(plan, out[l], work);
    interleave_results(L, plan.n, out, interleaved);
}

}  // namespace

namespace orvane {

void apply_smoothing_lanes(lane_path path, const smoothing_plan &plan, double *const *out,
                           double *work, double *interleaved) noexcept {
    const std::int32_t lanes = smoothing_lane_count(plan.n);
    if (plan.n <= 2) {
        interleave_results(lanes, plan.n, out, interleaved);
        return;
    }
    switch (lanes) {
        case 8:
            smooth_lanes_on<8>(path, plan, out, work, interleaved);
            return;
        case 4:
            smooth_lanes_on<4>(path, plan, out, work, interleaved);
            return;
        case 2:
            smooth_lanes_on<2>(path, plan, out, work, interleaved);
            return;
        default:
            apply_smoothing(plan, out[0], work);
            interleave_results(1, plan.n, out, interleaved);
            return;
    }
}

}  // namespace orvane

// ---------------------------------------------------------------------------
// Column sums of several vectors against one matrix: each row block of the
// matrix is loaded once for all of them.
// ---------------------------------------------------------------------------

namespace {

#if defined(ORVANE_LANES_VECTORS)
// Columns j0 .. j0 + U W - 1 of the sums of `Count` vectors: each element of
// a vector is broadcast once for the U column blocks of its row, and each
// row of the matrix is loaded once for every vector.
template <int W, int U, int Count>
ORVANE_INLINE void many_block(std::int32_t m, std::int32_t first, std::int32_t last,
                              const double *const *d, const double *S, double *const *t,
                              std::int32_t j0) noexcept {
    typedef typename lanes_of<W>::type vec;
    const vec zero = {};
    const double *dc[Count];
    for (int c = 0; c < Count; ++c) dc[c] = d[c];
    vec sum[U][Count];
    for (int u = 0; u < U; ++u) {
        for (int c = 0; c < Count; ++c) sum[u][c] = zero;
    }
    const double *row = S + at(first, m, j0);
    for (std::int32_t k = first; k <= last; ++k, row += m) {
        vec s[U];
        for (int u = 0; u < U; ++u) load_lanes(s[u], row + u * W);
        for (int c = 0; c < Count; ++c) {
            const double dk = dc[c][k];
            for (int u = 0; u < U; ++u) sum[u][c] = sum[u][c] + dk * s[u];
        }
    }
    for (int u = 0; u < U; ++u) {
        for (int c = 0; c < Count; ++c) store_lanes(t[c] + j0 + u * W, sum[u][c]);
    }
}

// Columns first .. last in blocks of U W, then of W; the columns left over
// after them go as one block of W that ends at last and so overlaps columns
// already summed (a column's sum is the same whichever block forms it).
// Windows narrower than W go in narrower blocks.
template <int W, int U, int Count>
ORVANE_INLINE void many_sums_in(std::int32_t m, std::int32_t first, std::int32_t last,
                                const double *const *d, const double *S,
                                double *const *t) noexcept {
    std::int32_t j = first;
    const std::int64_t end = std::int64_t{last} + 1;
    if constexpr (U > 1) {
        for (; j + U * W <= end; j += U * W) many_block<W, U, Count>(m, first, last, d, S, t, j);
    }
    for (; j + W <= end; j += W) many_block<W, 1, Count>(m, first, last, d, S, t, j);
    if (j < end && end - first >= W) {
        many_block<W, 1, Count>(m, first, last, d, S, t, static_cast<std::int32_t>(end - W));
        return;
    }
    if constexpr (W > 2) {
        for (; j + W / 2 <= end; j += W / 2) {
            many_block<W / 2, 1, Count>(m, first, last, d, S, t, j);
        }
    }
    if constexpr (W > 4) {
        for (; j + 2 <= end; j += 2) many_block<2, 1, Count>(m, first, last, d, S, t, j);
    }
    for (; j < end; ++j) {
        for (int c = 0; c < Count; ++c) scalar_column(m, first, last, d[c], S, t[c], j);
    }
}

template <int W, int U>
ORVANE_INLINE void many_sums_count(int count, std::int32_t m, std::int32_t first,
                                   std::int32_t last, const double *const *d, const double *S,
                                   double *const *t) noexcept {
    // Up to eight vectors at once; more go eight by eight.
    while (count > 0) {
        switch (count > 8 ? 8 : count) {
            case 8: many_sums_in<W, U, 8>(m, first, last, d, S, t); break;
            case 7: many_sums_in<W, U, 7>(m, first, last, d, S, t); break;
            case 6: many_sums_in<W, U, 6>(m, first, last, d, S, t); break;
            case 5: many_sums_in<W, U, 5>(m, first, last, d, S, t); break;
            case 4: many_sums_in<W, U, 4>(m, first, last, d, S, t); break;
            case 3: many_sums_in<W, U, 3>(m, first, last, d, S, t); break;
            case 2: many_sums_in<W, U, 2>(m, first, last, d, S, t); break;
            default: many_sums_in<W, U, 1>(m, first, last, d, S, t); break;
        }
        d += 8;
        t += 8;
        count -= 8;
    }
}

void many_sums_baseline(int count, std::int32_t m, std::int32_t first, std::int32_t last,
                        const double *const *d, const double *S, double *const *t) noexcept {
    many_sums_count<2, 1>(count, m, first, last, d, S, t);
}
#endif

#if defined(ORVANE_LANES_X86)
__attribute__((target("avx2"))) void many_sums_avx2(int count, std::int32_t m,
                                                     std::int32_t first, std::int32_t last,
                                                     const double *const *d, const double *S,
                                                     double *const *t) noexcept {
    many_sums_count<4, 1>(count, m, first, last, d, S, t);
}

__attribute__((target("avx512f"))) void many_sums_avx512(int count, std::int32_t m,
                                                         std::int32_t first, std::int32_t last,
                                                         const double *const *d,
                                                         const double *S,
                                                         double *const *t) noexcept {
    many_sums_count<8, 2>(count, m, first, last, d, S, t);
}
#endif

}  // namespace

namespace orvane {

void column_sums_many(lane_path path, int count, std::int32_t m, std::int32_t first,
                      std::int32_t last, const double *const *d, const double *S,
                      double *const *t) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_X86)
        case lane_path::avx512:
            many_sums_avx512(count, m, first, last, d, S, t);
            return;
        case lane_path::avx2:
            many_sums_avx2(count, m, first, last, d, S, t);
            return;
#endif
#if defined(ORVANE_LANES_VECTORS)
        case lane_path::baseline:
            many_sums_baseline(count, m, first, last, d, S, t);
            return;
#endif
        default:
            break;
    }
    for (int c = 0; c < count; ++c) column_sums(lane_path::scalar, m, first, last, d[c], S, t[c]);
}

}  // namespace orvane

// ---------------------------------------------------------------------------
// Distances of training rows to a feature vector: the rows go into lanes
// (a block of W rows x W features is transposed in registers), each lane
// summing its row's squares in feature order.
// ---------------------------------------------------------------------------

namespace {

#if defined(ORVANE_LANES_VECTORS)
template <int W>
struct transpose;

template <>
struct transpose<2> {
    typedef lanes_of<2>::type vec;
    static ORVANE_INLINE void apply(const vec *r, vec *c) noexcept {
        c[0] = __builtin_shufflevector(r[0], r[1], 0, 2);
        c[1] = __builtin_shufflevector(r[0], r[1], 1, 3);
    }
};

template <>
struct transpose<4> {
    typedef lanes_of<4>::type vec;
    static ORVANE_INLINE void apply(const vec *r, vec *c) noexcept {
        const vec t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
        const vec t1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
        const vec t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
        const vec t3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
        c[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        c[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        c[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        c[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
};

template <>
struct transpose<8> {
    typedef lanes_of<8>::type vec;
    static ORVANE_INLINE void apply(const vec *r, vec *c) noexcept { transpose_block8(r, c); }
};

// The ARD element without a division (see ard_quotient in lanes.h), lane by
// lane. With y = RN(1/l) and y_low = RN(RN(1 - l y) y) (1 - l y is exact),
// the quotient Q = d / l is formed as
//   q1 = RN(d y + RN(d y_low)), r1 = d - l q1 (exact), q = RN(q1 + r1 y).
// Why: scale d and l into [1, 2) by powers of two (exact while every value
// stays normal), so Q is in (1/2, 2); u = 2^-53, and y = (1 + e) / l with
// |e| = l |y - 1/l| <= l 2^-54 < u.
// - A quotient within one ulp of Q is needed first. RN(d y) is not one in
//   general: Q e may come near one ulp of Q for Q just below 1 and d near 2, and
//   its rounding adds half an ulp (1.5 ulp); the correction below from such
//   a quotient can land on the wrong side of a midpoint. One correction
//   step from RN(d y) (two more fused operations) gives a quotient within
//   one ulp; the low part of the reciprocal gives one in a single fused
//   operation: y + y_low = (1 + e') / l with |e'| <= 2^-105 + 2^-106, and
//   RN(d y_low) is off by at most 2^-106 Q, so d y + RN(d y_low) is within
//   2^-104 Q of Q and its rounding q1 is one of the two doubles around Q
//   (Q itself when Q is a double).
// - r1 = d - l q1 is exact: with g the spacing of the doubles around Q,
//   d and l q1 are multiples of 2^-52 g and |r1| = l |Q - q1| < 2 g, so r1
//   has at most 53 significant bits.
// - RN(Q) is q1 or its neighbour q* on Q's side, the midpoint being
//   m = q1 + g/2 (towards Q). Q is past m exactly when |r1| / l > g / 2,
//   i.e. with R = |r1| / (2^-52 g) and L = 2^52 l (integers, L in [2^52,
//   2^53)) when 2 R > L; Q = m is impossible (a product l m has more
//   significant bits than d). The fma rounds q1 + r1 y once, past m
//   exactly when 2 R > L' = 2^52 / y (an exact tie needs y a power of two,
//   l = 1, where e = 0). |L' - L| = 2^52 |1 - l y| / y <= l / (4 y) < 1 for
//   l < 2, so no integer 2 R lies between L and L': both tests agree.
//   And q1 + r1 y stays within (1 + u) g of q1, short of the midpoint
//   beyond q*, so q = RN(Q).
// The limits: every length scale within [2^-400, 2^400] keeps y normal and
// y_low normal or zero. Where |Q| >= 2^-538 (and nothing overflows), d is
// at least 2^-938, q1, q and RN(d y_low) are normal (or the last is 0)
// and the spacing 2^-52 g of r1 is at least 2^-1042, so the argument holds
// unscaled. Where |Q| < 2^-538 both RN(Q) and q (within a few ulp of Q plus
// 2^-674 from roundings in the subnormal range times y <= 2^400) are below
// 2^-537.5, so both square to +0 and add nothing. An overflow leaves q1
// infinite (then q is NaN: inf - inf) or q infinite, and the row's sum is
// not finite; such a row is summed again by divisions, as is a row with an
// infinite or NaN element. d = -0 gives q = +0, whose square is that of -0.
//
// The quotient from y alone (ard_quotient_close): where |e| = |l y - 1| <=
// 2^-54 (fma(y, l, -1) is exact), q0 = RN(d y) is already one of the two
// doubles around Q, and the correction above from it gives RN(Q) without
// the low part. Scaled as above with Q in [1, 2), g = 2^-52 and a <= Q <= b
// the doubles around Q (a = b = Q when Q is a double): d y = Q (1 + e), so
// |d y - Q| <= 2^-54 Q.
// - Not below a: for a > 1 the double under a is a - g and d y >= Q -
//   2^-53 > a - g/2; for a = 1 (Q < 1 + g) the double under 1 is 1 - g/2,
//   the midpoint 1 - 2^-54, and d y >= Q (1 - 2^-54) >= 1 - 2^-54, equal
//   only for Q = 1, where the tie goes to 1 (even).
// - Not above b: for b < 2 the double over b is b + g and d y <= b (1 +
//   2^-54) < b + g/2; for b = 2 (Q in (2 - g, 2)) the double over it is
//   2 + 2g, and d y < 2 + g/2.
// From q0 in {a, b} the argument for q1 carries over unchanged (r1 exact,
// the midpoint test, the bound on the fma's rounding). So do the limits:
// for |Q| >= 2^-538, d y is at least 2^-538 (1 - 2^-54) and q0 normal; below,
// q0 is within 2^-54 |Q| plus one subnormal rounding of Q, so q is again
// below 2^-537.5 and squares to +0, as RN(Q) does; an overflow or a row with
// an infinite or NaN element leaves the sum not finite, and d = -0 gives
// q = +-0. This is ard_quotient with y_low taken as 0, so a feature that
// passes may keep y_low = 0 in the four-operation form as well. For l in
// [1, 2) the error |e| is spread over [0, 2^-54 l]: from about half of the
// length scales (l near 2) to all of them (l near 1) pass.
#if defined(ORVANE_LANES_X86)
template <class V>
ORVANE_INLINE V fma_lanes(V a, V b, V c) noexcept {
    constexpr int W = sizeof(V) / sizeof(double);
    V r;
#pragma GCC unroll 16
    for (int k = 0; k < W; ++k) r[k] = __builtin_fma(a[k], b[k], c[k]);
    return r;
}

template <class V>
ORVANE_INLINE V ard_quotient_lanes(V d, double l, double y, double y_low) noexcept {
    V minus_l, vy;
    for (int k = 0; k < static_cast<int>(sizeof(V) / sizeof(double)); ++k) {
        minus_l[k] = -l;
        vy[k] = y;
    }
    const V q1 = fma_lanes(d, vy, d * y_low);
    const V r1 = fma_lanes(minus_l, q1, d);
    return fma_lanes(r1, vy, q1);
}

// ard_quotient_close lane by lane (see above).
template <class V>
ORVANE_INLINE V ard_quotient_close_lanes(V d, double l, double y) noexcept {
    V minus_l, vy;
    for (int k = 0; k < static_cast<int>(sizeof(V) / sizeof(double)); ++k) {
        minus_l[k] = -l;
        vy[k] = y;
    }
    const V q0 = d * vy;
    const V r = fma_lanes(minus_l, q0, d);
    return fma_lanes(r, vy, q0);
}
#endif

// The features whose quotients come from the reciprocals at the share
// Share (see ard_divided_sixteenths): every stride-th one (j a multiple of
// the stride) within the whole blocks of W features; the features after
// those blocks divide. 0: no such share.
template <int Share>
inline constexpr std::uint32_t ard_reciprocal_stride = Share == 8 ? 2 : Share == 12 ? 4 : 0;

// How many features of d take the reciprocals on the lanes of W.
template <int W, int Share>
constexpr std::uint32_t ard_reciprocal_count(std::uint32_t d) noexcept {
    constexpr std::uint32_t stride = ard_reciprocal_stride<Share>;
    if constexpr (stride == 0) {
        (void)d;
        return 0;
    } else {
        return d / W * W / stride;
    }
}

// Whether the lanes of W may form the ARD quotients of theta from the
// reciprocals, Share sixteenths of them still dividing (see
// ard_divided_sixteenths): fused multiply-add on the processor and every
// length scale within the limits.
template <int W, int Share>
ORVANE_INLINE bool ard_fast(std::uint32_t d, const double *theta) noexcept {
#if defined(ORVANE_LANES_X86)
    if constexpr (W >= 4 && ard_reciprocal_stride<Share> != 0) {
        // AVX-512F has fused multiply-add; an AVX2 processor may lack it.
        if (W == 4 && !__builtin_cpu_supports("fma")) return false;
        for (std::uint32_t j = 0; j < d; ++j) {
            const double l = theta[j] < 0.0 ? -theta[j] : theta[j];
            if (!(l >= orvane::ard_scale_min && l <= orvane::ard_scale_max)) return false;
        }
        return true;
    }
#endif
    (void)d;
    (void)theta;
    return false;
}

// The reciprocals of those features and their low parts, formed once for a
// call: with n = ard_reciprocal_count, y[i] = RN(1 / theta[j]) and y[n + i]
// = ard_reciprocal_low for feature j = i stride (room holds 2 n <= d
// values). The blocks of rows then divide only in the slots that divide.
template <int W, int Share>
ORVANE_INLINE const double *ard_reciprocals(std::uint32_t d, const double *theta,
                                            double *y) noexcept {
    constexpr std::uint32_t stride = ard_reciprocal_stride<Share>;
    const std::uint32_t n = ard_reciprocal_count<W, Share>(d);
    std::uint32_t i = 0;
#if defined(ORVANE_LANES_X86)
    typedef typename lanes_of<W>::type vec;
    const vec one = vec{} + 1.0;
    for (; i + W <= n; i += W) {
        vec l;
        for (int k = 0; k < W; ++k) l[k] = theta[(i + static_cast<std::uint32_t>(k)) * stride];
        const vec high = one / l;
        store_lanes(y + i, high);
        store_lanes(y + n + i, vec(fma_lanes(vec{} - l, high, one) * high));
    }
#endif
    for (; i < n; ++i) {
        y[i] = 1.0 / theta[i * stride];
        y[n + i] = orvane::ard_reciprocal_low(theta[i * stride], y[i]);
    }
    return y;
}

// The reciprocals for an ARD call on the lanes of W where they form the
// quotients (ard_fast, ard_divided_sixteenths still dividing), on the
// stack of the calling function; else null.
#define ORVANE_ARD_RECIPROCALS(W, ard, d, theta)                                              \
    ((ard) && ard_fast<W, ard_divided_sixteenths<W>>((d), (theta))                           \
         ? ard_reciprocals<W, ard_divided_sixteenths<W>>(                                    \
               (d), (theta),                                                                 \
               ORVANE_SCRATCH(double, (2 * std::size_t(ard_reciprocal_count<                  \
                                                     W, ard_divided_sixteenths<W>>(d)))))    \
         : nullptr)
// The same in room (d values; the call divides where it is null).
#define ORVANE_ARD_RECIPROCALS_IN(W, Share, ard, d, theta, room)                   \
    ((ard) && (room) != nullptr && ard_fast<W, Share>((d), (theta))               \
         ? ard_reciprocals<W, Share>((d), (theta), (room))                        \
         : nullptr)

// The ARD distance of one row by divisions, as the scalar path forms it.
[[gnu::noinline]] double ard_distance_divided(std::uint32_t d, const double *theta,
                                              const double *x, const double *f) noexcept {
    double sum = 0.0;
    for (std::uint32_t j = 0; j < d; ++j) {
        const double q = (x[j] - f[j]) / theta[j];
        sum = sum + q * q;
    }
    return sum;
}

// The share of the ARD elements that still divide where the quotients come
// from the reciprocals, in sixteenths: the divider works beside the
// multiply-add pipes, so a mix beats either alone. A multiple of 4 puts
// every feature in a block on one method for all its rows (features 1, 3
// of each 4 divide at 8/16; 1, 2, 3 of each 4 at 12/16), so a feature's
// reciprocal is read for all the rows of a block at once; 4/16, 6/16, 7/16
// and 10/16 were no faster on AVX2. Measured at 2000 x 64 against the
// isotropic kernel sum, with the reciprocals formed per block of rows: AVX2
// 2.0x dividing all, 1.7x to 1.9x by the reciprocals all, 1.5x to 1.65x
// at 8/16; AVX-512 on a processor whose divider takes 8 lanes at about
// 3.3 cycles, 1.2x to 1.5x dividing all, 1.35x to 1.45x at 12/16. With
// the reciprocals formed once per call, on a processor whose divider takes
// 4 or 8 lanes in about 4 cycles: AVX2 at 8/16 1.55x (squared exponential)
// and 1.6x (Matern 5/2), the ARD distance sums 1.85x the isotropic ones;
// AVX-512 at 12/16 the distance sums 1.3x to 1.38x the isotropic ones,
// 1.41x to 1.44x dividing all. 16/16: every element divides, and the call
// forms no reciprocals. On AVX-512 a quarter of them by the reciprocals was
// at best a few per cent faster than dividing all, within the noise, and
// the reciprocals on the stack of the kernel sums made the stack of an ARD
// prediction depend on whether a lane takes the scalar exp; so that path
// divides (the kernel sums now keep them in their room).
//
// The kernel sums (see kernel_rows_in) take the same share. On AVX-512 12/16 with
// the distance sums inline, beside the exps of the block before, paid a
// little at 2000 x 64 (0.89x to 0.96x the time for Matern 5/2, 0.93x to
// 1.01x for squared exponential against dividing all, in two runs; 14/16
// and 10/16 no better), but the inline sums made the stack of an ARD
// prediction depend on whether a lane takes the scalar exp (in a build
// with the sanitizers), and 12/16 with a call of their own was no faster:
// so that path divides. On AVX2 8/16 stays best: inline 1.02x to 1.04x;
// 7/16 (and 6/16 for the kernels that take a square root per row, whose
// vsqrtpd runs on the divider) 1.03x to 1.06x, as the multiply-add pipes
// are as busy as the divider there. So the share is one per path, whatever
// the kernel (and only 8/16 and 12/16 have a layout of reciprocals, see
// ard_reciprocal_stride).
template <int W>
inline constexpr int ard_divided_sixteenths = W >= 8 ? 16 : 8;

// Whether element `slot` of a block (its elements in order) divides: the
// dividing ones spread evenly over each sixteen.
template <int Share>
constexpr bool ard_slot_divides(int slot) noexcept {
    return (slot * Share) / 16 != ((slot + 1) * Share) / 16;
}

// The element q / l of a feature, from its reciprocal y[at] and low part
// y[n + at] (see ard_reciprocals) where Fast and the slot does not divide.
template <int W, bool Fast, int Share = ard_divided_sixteenths<W>>
ORVANE_INLINE typename lanes_of<W>::type ard_element(typename lanes_of<W>::type q, double l,
                                                     const double *y, int at, std::uint32_t n,
                                                     int slot) noexcept {
#if defined(ORVANE_LANES_X86)
    if constexpr (Fast && W >= 4 && ard_reciprocal_stride<Share> != 0) {
        if (!ard_slot_divides<Share>(slot)) return ard_quotient_lanes(q, l, y[at], y[n + at]);
    }
#endif
    (void)y;
    (void)at;
    (void)n;
    (void)slot;
    return q / l;
}

// The reciprocals of the block of W features from j on (of those that take
// them, the first; see ard_reciprocals), where Fast.
template <int W, bool Fast, int Share>
ORVANE_INLINE const double *ard_block_reciprocals(const double *recip, std::uint32_t j) noexcept {
    if constexpr (Fast && ard_reciprocal_stride<Share> != 0) {
        return recip + j / ard_reciprocal_stride<Share>;
    } else {
        (void)recip;
        (void)j;
        return nullptr;
    }
}

// The place of feature k of a block among those of the block that take
// the reciprocals.
template <int Share>
constexpr int ard_reciprocal_place(int k) noexcept {
    return ard_reciprocal_stride<Share> != 0 ? k / static_cast<int>(ard_reciprocal_stride<Share>)
                                             : 0;
}

// Rows whose ARD sum from the reciprocals is not finite, summed again by
// divisions: lane l of s is row `first + l` of X.
template <int W>
ORVANE_INLINE void ard_mend_rows(std::uint32_t d, const double *theta, const double *X,
                                 const double *f, typename lanes_of<W>::type &s) noexcept {
    // s - s is +0 for a finite sum, NaN otherwise
    const typename lanes_of<W>::type zero_or_nan = s - s;
    std::uint64_t bits[W];
    std::memcpy(bits, &zero_or_nan, sizeof bits);
    std::uint64_t any = 0;
#pragma GCC unroll 16
    for (int l = 0; l < W; ++l) any |= bits[l];
    if (any == 0) [[likely]] return;
    for (int l = 0; l < W; ++l) {
        if (bits[l] != 0) {
            s[l] = ard_distance_divided(d, theta, X + static_cast<std::size_t>(l) * d, f);
        }
    }
}

// Adds features first .. last - 1 of G groups of W consecutive rows from X
// to s[g], the sums of rows g W .. g W + W - 1: W features at a time while
// they fit before last, then (with tail) one at a time up to d. Fast: the
// ARD quotients from the reciprocals where the element's slot does not
// divide.
template <int W, int G, bool Ard, bool Fast = false, int Share = ard_divided_sixteenths<W>>
ORVANE_INLINE void distance_sums_part(std::uint32_t d, const double *theta, const double *X,
                                      const double *f, typename lanes_of<W>::type (&s)[G],
                                      std::uint32_t first, std::uint32_t last, bool tail,
                                      const double *recip = nullptr) noexcept {
    typedef typename lanes_of<W>::type vec;
    const auto row = [X, d](int i) { return X + static_cast<std::size_t>(i) * d; };
    const std::uint32_t n = ard_reciprocal_count<W, Share>(d);
    std::uint32_t j = first;
    for (; j + W <= last; j += W) {
        const double *y = ard_block_reciprocals<W, Fast, Share>(recip, j);
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            vec r[W], c[W];
#pragma GCC unroll 8
            for (int i = 0; i < W; ++i) load_lanes(r[i], row(g * W + i) + j);
            transpose<W>::apply(r, c);
#pragma GCC unroll 8
            for (int k = 0; k < W; ++k) {
                vec q = c[k] - f[j + k];
                if constexpr (Ard) {
                    q = ard_element<W, Fast, Share>(q, theta[j + k], y,
                                                    ard_reciprocal_place<Share>(k), n, g * W + k);
                }
                s[g] = s[g] + q * q;
            }
        }
    }
    if (!tail) return;
    for (; j < d; ++j) {
        for (int g = 0; g < G; ++g) {
            vec x;
            for (int i = 0; i < W; ++i) x[i] = row(g * W + i)[j];
            vec q = x - f[j];
            if constexpr (Ard) q = q / theta[j];  // the features after the blocks divide
            s[g] = s[g] + q * q;
        }
    }
}

// The ARD sums by the reciprocals (from 0), and a row whose sum is then not
// finite again by divisions: a function of its own for each path
// (ard_fast_sums), so that its frame does not add to that of the kernel
// sums, whose rare calls (the scalar exp) go deeper.
template <int W, int G, int Share>
ORVANE_INLINE void ard_fast_sums_in(std::uint32_t d, const double *theta, const double *X,
                                    const double *f, typename lanes_of<W>::type (&s)[G],
                                    const double *recip) noexcept {
    // The sums in registers of this function (s might alias X or f).
    typename lanes_of<W>::type sum[G];
    const typename lanes_of<W>::type zero = {};
    for (int g = 0; g < G; ++g) sum[g] = zero;
    distance_sums_part<W, G, true, true, Share>(d, theta, X, f, sum, 0, d, true, recip);
    for (int g = 0; g < G; ++g) {
        ard_mend_rows<W>(d, theta, X + static_cast<std::size_t>(g) * W * d, f, sum[g]);
        s[g] = sum[g];
    }
}
template <int W, int G, int Share>
struct ard_fast_sums {  // never fast (see ard_fast)
    static void run(std::uint32_t d, const double *theta, const double *X, const double *f,
                    typename lanes_of<W>::type (&s)[G], const double *) noexcept {
        distance_sums_part<W, G, true>(d, theta, X, f, s, 0, d, true);
    }
};
#if defined(ORVANE_LANES_X86)
template <int G, int Share>
struct ard_fast_sums<4, G, Share> {
    __attribute__((target("avx2,fma"), noinline)) static void run(
        std::uint32_t d, const double *theta, const double *X, const double *f,
        lanes_of<4>::type (&s)[G], const double *recip) noexcept {
        ard_fast_sums_in<4, G, Share>(d, theta, X, f, s, recip);
    }
};
template <int G, int Share>
struct ard_fast_sums<8, G, Share> {
    __attribute__((target("avx512f"), noinline)) static void run(
        std::uint32_t d, const double *theta, const double *X, const double *f,
        lanes_of<8>::type (&s)[G], const double *recip) noexcept {
        ard_fast_sums_in<8, G, Share>(d, theta, X, f, s, recip);
    }
};
#endif

// The whole sums of G groups of W consecutive rows from X, from 0; for the
// ARD distances by the reciprocals recip where not null (see
// ORVANE_ARD_RECIPROCALS), and a row whose sum is then not finite again by
// divisions.
template <int W, int G, bool Ard, int Share = ard_divided_sixteenths<W>>
ORVANE_INLINE void distance_sums(std::uint32_t d, const double *theta, const double *X,
                                 const double *f, typename lanes_of<W>::type (&s)[G],
                                 const double *recip = nullptr) noexcept {
    const typename lanes_of<W>::type zero = {};
    for (int g = 0; g < G; ++g) s[g] = zero;
    if constexpr (Ard) {
        if (recip != nullptr) {
            ard_fast_sums<W, G, Share>::run(d, theta, X, f, s, recip);
            return;
        }
    }
    distance_sums_part<W, G, Ard>(d, theta, X, f, s, 0, d, true);
}

template <int W, int G, bool Ard>
ORVANE_INLINE void distance_group(std::uint32_t d, const double *theta, const double *X,
                                  const double *f, double *out, const double *recip) noexcept {
    typename lanes_of<W>::type s[G];
    distance_sums<W, G, Ard>(d, theta, X, f, s, recip);
    for (int g = 0; g < G; ++g) store_lanes(out + g * W, s[g]);
}

template <int W, int G>
ORVANE_INLINE void distances_in(bool ard, std::uint32_t d, const double *theta, const double *X,
                                std::uint32_t rows, const double *f, double *out,
                                const double *recip) noexcept {
    constexpr std::uint32_t step = W * G;
    for (std::uint32_t i = 0; i + step <= rows; i += step) {
        const double *block = X + static_cast<std::size_t>(i) * d;
        if (ard) {
            distance_group<W, G, true>(d, theta, block, f, out + i, recip);
        } else {
            distance_group<W, G, false>(d, theta, block, f, out + i, nullptr);
        }
    }
}

void distances_baseline(bool ard, std::uint32_t d, const double *theta, const double *X,
                        std::uint32_t rows, const double *f, double *out) noexcept {
    distances_in<2, 4>(ard, d, theta, X, rows, f, out, ORVANE_ARD_RECIPROCALS(2, ard, d, theta));
}
#endif

#if defined(ORVANE_LANES_X86)
// The AVX2 paths that form ARD quotients are compiled with fused
// multiply-add, which they use only where the processor reports it (see
// ard_fast); with -ffp-contract=off the compiler forms none of its own.
__attribute__((target("avx2,fma"))) void distances_avx2(bool ard, std::uint32_t d,
                                                     const double *theta, const double *X,
                                                     std::uint32_t rows, const double *f,
                                                     double *out) noexcept {
    distances_in<4, 4>(ard, d, theta, X, rows, f, out, ORVANE_ARD_RECIPROCALS(4, ard, d, theta));
}

__attribute__((target("avx512f"))) void distances_avx512(bool ard, std::uint32_t d,
                                                         const double *theta, const double *X,
                                                         std::uint32_t rows, const double *f,
                                                         double *out) noexcept {
    distances_in<8, 2>(ard, d, theta, X, rows, f, out, ORVANE_ARD_RECIPROCALS(8, ard, d, theta));
}
#endif

}  // namespace

namespace orvane {

void row_distances(lane_path path, bool ard, std::uint32_t d, const double *theta, const double *X,
                   std::uint32_t rows, const double *f, double *out) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_X86)
        case lane_path::avx512:
            distances_avx512(ard, d, theta, X, rows, f, out);
            return;
        case lane_path::avx2:
            distances_avx2(ard, d, theta, X, rows, f, out);
            return;
#endif
#if defined(ORVANE_LANES_VECTORS)
        case lane_path::baseline:
            distances_baseline(ard, d, theta, X, rows, f, out);
            return;
#endif
        default:
            break;
    }
    for (std::uint32_t i = 0; i < rows; ++i) {
        const double *x = X + static_cast<std::size_t>(i) * d;
        double sum = 0.0;
        for (std::uint32_t j = 0; j < d; ++j) {
            double q = x[j] - f[j];
            if (ard) q = q / theta[j];
            sum = sum + q * q;
        }
        out[i] = sum;
    }
}

}  // namespace orvane

// ---------------------------------------------------------------------------
// The library's exp in lanes: crmath::exp's fast path with every operation
// lane by lane (double-double arithmetic, table of 2^(j/128)), and the
// scalar function itself for a lane whose argument is outside the fast
// path's range or whose rounding test fails, so every lane has the scalar
// function's bits.
// ---------------------------------------------------------------------------

#include "internal/cr_math.h"

namespace {

#if defined(ORVANE_LANES_VECTORS)
template <int W>
struct ints_of;
template <>
struct ints_of<2> {
    typedef std::int64_t type __attribute__((vector_size(16)));
    typedef std::uint64_t utype __attribute__((vector_size(16)));
};
template <>
struct ints_of<4> {
    typedef std::int64_t type __attribute__((vector_size(32)));
    typedef std::uint64_t utype __attribute__((vector_size(32)));
};
template <>
struct ints_of<8> {
    typedef std::int64_t type __attribute__((vector_size(64)));
    typedef std::uint64_t utype __attribute__((vector_size(64)));
};
template <>
struct ints_of<16> {
    typedef std::int64_t type __attribute__((vector_size(128)));
    typedef std::uint64_t utype __attribute__((vector_size(128)));
};

// True when any lane of m is not zero (a tree of shuffles, then lane 0).
ORVANE_INLINE bool any_lane(const ints_of<2>::type &m) noexcept { return (m[0] | m[1]) != 0; }
ORVANE_INLINE bool any_lane(const ints_of<4>::type &m) noexcept {
    const ints_of<4>::type a = m | __builtin_shufflevector(m, m, 2, 3, 0, 1);
    return (a[0] | a[1]) != 0;
}
ORVANE_INLINE bool any_lane(const ints_of<8>::type &m) noexcept {
    const ints_of<8>::type a = m | __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
    const ints_of<8>::type b = a | __builtin_shufflevector(a, a, 2, 3, 0, 1, 6, 7, 4, 5);
    return (b[0] | b[1]) != 0;
}
ORVANE_INLINE bool any_lane(const ints_of<16>::type &m) noexcept {
    const ints_of<16>::type a =
        m | __builtin_shufflevector(m, m, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    const ints_of<16>::type b =
        a | __builtin_shufflevector(a, a, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
    const ints_of<16>::type c =
        b | __builtin_shufflevector(b, b, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return (c[0] | c[1]) != 0;
}

// The integer and bit operations of crmath's fast paths for W doubles side
// by side, lane by lane (crmath has them for one double and for two).
template <int W>
struct wide_lane_ops {
    typedef typename lanes_of<W>::type V;
    using I = typename ints_of<W>::type;
    typedef typename ints_of<W>::utype U;
    static ORVANE_INLINE I bits(V d) noexcept {
        I b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    }
    static ORVANE_INLINE V of_bits(I b) noexcept {
        V d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
    static ORVANE_INLINE I low32(I b) noexcept {
        U u;
        std::memcpy(&u, &b, sizeof u);
        u = u << 32;
        I r;
        std::memcpy(&r, &u, sizeof r);
        return r >> 32;
    }
    static ORVANE_INLINE I at_least(I v, std::int64_t limit) noexcept { return (v >= limit) & 1; }
    // |v| < 2^51 exactly, by the bits of 2^52 + 2^51 + v (as crmath does)
    static ORVANE_INLINE V to_double(I v) noexcept {
        return of_bits(v + 0x4338000000000000) - 0x1.8p52;
    }
    static ORVANE_INLINE V row(const double (*table)[3], I index, int column) noexcept {
        std::int64_t at[W];
        std::memcpy(at, &index, sizeof at);
        V v;
#pragma GCC unroll 16
        for (int l = 0; l < W; ++l) v[l] = table[at[l]][column];
        return v;
    }
};

}  // namespace

namespace orvane::crmath::detail {
template <>
struct lane_ops<lanes_of<4>::type> : wide_lane_ops<4> {};
template <>
struct lane_ops<lanes_of<8>::type> : wide_lane_ops<8> {};
template <>
struct lane_ops<lanes_of<16>::type> : wide_lane_ops<16> {};
}  // namespace orvane::crmath::detail

namespace {

// crmath::exp of W arguments: its fast path (the same template) in every
// lane; a lane outside the fast path's range or failing its rounding test
// takes the scalar function, so every lane has the scalar function's bits.
template <int W>
ORVANE_INLINE void exp_block(const double *xp, double *out) noexcept {
    typedef typename lanes_of<W>::type vec;
    typedef typename ints_of<W>::type ivec;
    using L = orvane::crmath::detail::lane_ops<vec>;
    vec x;
    load_lanes(x, xp);
    const vec zero = {};
    const ivec magnitude = L::bits(x) & 0x7fffffffffffffff;
    // |x| in [2^-54, 707) (as bits), as the scalar exp tests it: the sign
    // bit of either difference is set for a lane outside. The tests are
    // integer and bit operations, which every path has in its lanes
    // (comparisons of sixteen lanes on AVX-512F alone go lane by lane).
    const ivec outside = (magnitude - 0x3c90000000000000) | (0x4086180000000000 - 1 - magnitude);
    ivec m;
    vec hi, lo;
    orvane::crmath::detail::exp_fast<vec, false>(x, zero, m, hi, lo);
    const vec err = hi * 0x1p-61;
    // The rounding test as bits: inside the range hi is a positive normal
    // number, so the two sums are equal exactly when their bits are.
    const ivec differ = L::bits(hi + (lo + err)) ^ L::bits(hi + (lo - err));
    const vec value = hi * L::of_bits((m + 1023) << 52);
    store_lanes(out, value);
    const ivec slow = (outside & std::numeric_limits<std::int64_t>::min()) | differ;
    if (!any_lane(slow)) return;
    std::int64_t slow_lanes[W];
    std::memcpy(slow_lanes, &slow, sizeof slow_lanes);
    for (int l = 0; l < W; ++l) {
        if (slow_lanes[l] != 0) out[l] = orvane::crmath::exp(xp[l]);
    }
}

template <int W>
ORVANE_INLINE void exp_in(std::uint32_t count, const double *x, double *out) noexcept {
    // Two registers of lanes at a time (count is a multiple of 16).
    for (std::uint32_t i = 0; i + 2 * W <= count; i += 2 * W) exp_block<2 * W>(x + i, out + i);
}

void exp_baseline(std::uint32_t count, const double *x, double *out) noexcept {
    exp_in<2>(count, x, out);
}
void covariances_baseline(orvane::lane_covariance form, const double *theta, std::uint32_t d,
                          std::uint32_t count, const double *distance, double *out) noexcept;
#endif

#if defined(ORVANE_LANES_X86)
__attribute__((target("avx2"))) void exp_avx2(std::uint32_t count, const double *x,
                                               double *out) noexcept;
__attribute__((target("avx512f"))) void exp_avx512(std::uint32_t count, const double *x,
                                                   double *out) noexcept;
__attribute__((target("avx2"))) void covariances_avx2(orvane::lane_covariance form,
                                                       const double *theta, std::uint32_t d,
                                                       std::uint32_t count,
                                                       const double *distance,
                                                       double *out) noexcept;
__attribute__((target("avx512f"))) void covariances_avx512(orvane::lane_covariance form,
                                                           const double *theta, std::uint32_t d,
                                                           std::uint32_t count,
                                                           const double *distance,
                                                           double *out) noexcept;
#endif

// The scalar formulas, for the scalar path.
double covariance_scalar(orvane::lane_covariance form, const double *theta, std::uint32_t d,
                         double r2) noexcept {
    using orvane::lane_covariance;
    using orvane::crmath::exp;
    constexpr double sqrt3 = 1.7320508075688772;
    constexpr double sqrt5 = 2.23606797749979;
    constexpr double five_thirds = 1.6666666666666667;
    switch (form) {
        case lane_covariance::squared_exp:
            return (theta[1] * theta[1]) * exp((-0.5 * r2) / (theta[0] * theta[0]));
        case lane_covariance::exp:
            return (theta[1] * theta[1]) * exp(-__builtin_sqrt(r2) / theta[0]);
        case lane_covariance::matern32: {
            const double t = (sqrt3 * __builtin_sqrt(r2)) / theta[0];
            return ((theta[1] * theta[1]) * (1.0 + t)) * exp(-t);
        }
        case lane_covariance::matern52: {
            const double l = theta[0];
            const double t = (sqrt5 * __builtin_sqrt(r2)) / l;
            return ((theta[1] * theta[1]) * ((1.0 + t) + (five_thirds * r2) / (l * l))) * exp(-t);
        }
        case lane_covariance::ard_squared_exp:
            return (theta[d] * theta[d]) * exp(-0.5 * r2);
        case lane_covariance::ard_exp:
            return (theta[d] * theta[d]) * exp(-__builtin_sqrt(r2));
        case lane_covariance::ard_matern32: {
            const double t = __builtin_sqrt(3.0 * r2);
            return ((theta[d] * theta[d]) * (1.0 + t)) * exp(-t);
        }
        case lane_covariance::ard_matern52: {
            const double t = __builtin_sqrt(5.0 * r2);
            return ((theta[d] * theta[d]) * ((1.0 + t) + (t * t) / 3.0)) * exp(-t);
        }
    }
    return 0.0;
}

}  // namespace

namespace orvane {

void exp_lanes(lane_path path, std::uint32_t count, const double *x, double *out) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_X86)
        case lane_path::avx512:
            exp_avx512(count, x, out);
            return;
        case lane_path::avx2:
            exp_avx2(count, x, out);
            return;
#endif
#if defined(ORVANE_LANES_VECTORS)
        case lane_path::baseline:
            exp_baseline(count, x, out);
            return;
#endif
        default:
            break;
    }
    for (std::uint32_t i = 0; i < count; ++i) out[i] = crmath::exp(x[i]);
}

void covariances(lane_path path, lane_covariance form, const double *theta, std::uint32_t d,
                 std::uint32_t count, const double *distance, double *out) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_X86)
        case lane_path::avx512:
            covariances_avx512(form, theta, d, count, distance, out);
            return;
        case lane_path::avx2:
            covariances_avx2(form, theta, d, count, distance, out);
            return;
#endif
#if defined(ORVANE_LANES_VECTORS)
        case lane_path::baseline:
            covariances_baseline(form, theta, d, count, distance, out);
            return;
#endif
        default:
            break;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = covariance_scalar(form, theta, d, distance[i]);
    }
}

}  // namespace orvane

// ---------------------------------------------------------------------------
// Distances of one block of rows to several feature vectors at once.
// ---------------------------------------------------------------------------

namespace {

#if defined(ORVANE_LANES_VECTORS)
template <int W, int Count, bool Ard, bool Fast = false>
ORVANE_INLINE void distance_group_many(std::uint32_t d, const double *theta, const double *X,
                                       const double *const *f, double *const *out,
                                       std::uint32_t at_row, const double *recip) noexcept {
    typedef typename lanes_of<W>::type vec;
    const vec zero = {};
    vec s[Count];
#pragma GCC unroll 8
    for (int c = 0; c < Count; ++c) s[c] = zero;
    const auto row = [X, d](int i) { return X + static_cast<std::size_t>(i) * d; };
    constexpr int share = ard_divided_sixteenths<W>;
    const std::uint32_t n = ard_reciprocal_count<W, share>(d);
    std::uint32_t j = 0;
    for (; j + W <= d; j += W) {
        const double *y = ard_block_reciprocals<W, Fast, share>(recip, j);
        vec r[W], cols[W];
#pragma GCC unroll 8
        for (int i = 0; i < W; ++i) load_lanes(r[i], row(i) + j);
        transpose<W>::apply(r, cols);
#pragma GCC unroll 8
        for (int k = 0; k < W; ++k) {
#pragma GCC unroll 8
            for (int c = 0; c < Count; ++c) {
                vec q = cols[k] - f[c][j + k];
                if constexpr (Ard) {
                    q = ard_element<W, Fast>(q, theta[j + k], y, ard_reciprocal_place<share>(k),
                                             n, c * W + k);
                }
                s[c] = s[c] + q * q;
            }
        }
    }
    for (; j < d; ++j) {
        vec x;
        for (int i = 0; i < W; ++i) x[i] = row(i)[j];
        for (int c = 0; c < Count; ++c) {
            vec q = x - f[c][j];
            if constexpr (Ard) q = q / theta[j];  // the features after the blocks divide
            s[c] = s[c] + q * q;
        }
    }
    if constexpr (Fast) {
        for (int c = 0; c < Count; ++c) ard_mend_rows<W>(d, theta, X, f[c], s[c]);
    }
#pragma GCC unroll 8
    for (int c = 0; c < Count; ++c) store_lanes(out[c] + at_row, s[c]);
}

template <int W, int Count>
ORVANE_INLINE void many_distances_in(bool ard, std::uint32_t d, const double *theta,
                                     const double *X, std::uint32_t rows, const double *const *f,
                                     double *const *out, const double *recip) noexcept {
    for (std::uint32_t i = 0; i + W <= rows; i += W) {
        const double *block = X + static_cast<std::size_t>(i) * d;
        if (recip != nullptr) {
            distance_group_many<W, Count, true, true>(d, theta, block, f, out, i, recip);
        } else if (ard) {
            distance_group_many<W, Count, true>(d, theta, block, f, out, i, nullptr);
        } else {
            distance_group_many<W, Count, false>(d, theta, block, f, out, i, nullptr);
        }
    }
}

template <int W>
ORVANE_INLINE void many_distances_count(bool ard, std::uint32_t d, const double *theta,
                                        const double *X, std::uint32_t rows, int count,
                                        const double *const *f, double *const *out,
                                        const double *recip) noexcept {
    switch (count) {
        case 8: many_distances_in<W, 8>(ard, d, theta, X, rows, f, out, recip); break;
        case 7: many_distances_in<W, 7>(ard, d, theta, X, rows, f, out, recip); break;
        case 6: many_distances_in<W, 6>(ard, d, theta, X, rows, f, out, recip); break;
        case 5: many_distances_in<W, 5>(ard, d, theta, X, rows, f, out, recip); break;
        case 4: many_distances_in<W, 4>(ard, d, theta, X, rows, f, out, recip); break;
        case 3: many_distances_in<W, 3>(ard, d, theta, X, rows, f, out, recip); break;
        case 2: many_distances_in<W, 2>(ard, d, theta, X, rows, f, out, recip); break;
        default: many_distances_in<W, 1>(ard, d, theta, X, rows, f, out, recip); break;
    }
}

void many_distances_baseline(bool ard, std::uint32_t d, const double *theta, const double *X,
                             std::uint32_t rows, int count, const double *const *f,
                             double *const *out) noexcept {
    many_distances_count<2>(ard, d, theta, X, rows, count, f, out,
                            ORVANE_ARD_RECIPROCALS(2, ard, d, theta));
}
#endif

#if defined(ORVANE_LANES_X86)
__attribute__((target("avx2,fma"))) void many_distances_avx2(bool ard, std::uint32_t d,
                                                          const double *theta, const double *X,
                                                          std::uint32_t rows, int count,
                                                          const double *const *f,
                                                          double *const *out) noexcept {
    many_distances_count<4>(ard, d, theta, X, rows, count, f, out,
                            ORVANE_ARD_RECIPROCALS(4, ard, d, theta));
}
__attribute__((target("avx512f"))) void many_distances_avx512(bool ard, std::uint32_t d,
                                                              const double *theta,
                                                              const double *X,
                                                              std::uint32_t rows, int count,
                                                              const double *const *f,
                                                              double *const *out) noexcept {
    many_distances_count<8>(ard, d, theta, X, rows, count, f, out,
                            ORVANE_ARD_RECIPROCALS(8, ard, d, theta));
}
#endif

}  // namespace

namespace orvane {

void row_distances_many(lane_path path, bool ard, std::uint32_t d, const double *theta,
                        const double *X, std::uint32_t rows, int count, const double *const *f,
                        double *const *out) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_X86)
        case lane_path::avx512:
            many_distances_avx512(ard, d, theta, X, rows, count, f, out);
            return;
        case lane_path::avx2:
            many_distances_avx2(ard, d, theta, X, rows, count, f, out);
            return;
#endif
#if defined(ORVANE_LANES_VECTORS)
        case lane_path::baseline:
            many_distances_baseline(ard, d, theta, X, rows, count, f, out);
            return;
#endif
        default:
            break;
    }
    for (int c = 0; c < count; ++c)
        row_distances(lane_path::scalar, ard, d, theta, X, rows, f[c], out[c]);
}

}  // namespace orvane

// ---------------------------------------------------------------------------
// The kernel sum over blocks of rows in one pass: the distances of a block,
// their covariances with the exp in the same lanes, and the weighted sum in
// row order, the values never leaving the registers but for that sum.
// ---------------------------------------------------------------------------

namespace {

#if defined(ORVANE_LANES_VECTORS)
// crmath::exp's fast path in the W lanes of x (as exp_block, in
// registers): the value of every lane, and in `slow` a lane not zero where
// the argument is outside the fast path's range or the rounding test fails
// (that lane's value is then not the function's: the caller takes the
// scalar function for it).
template <int W>
ORVANE_INLINE typename lanes_of<W>::type exp_vector_fast(typename lanes_of<W>::type x,
                                                         typename ints_of<W>::type &slow) noexcept {
    typedef typename lanes_of<W>::type vec;
    typedef typename ints_of<W>::type ivec;
    using L = orvane::crmath::detail::lane_ops<vec>;
    const vec zero = {};
    const ivec magnitude = L::bits(x) & 0x7fffffffffffffff;
    const ivec outside = (magnitude - 0x3c90000000000000) | (0x4086180000000000 - 1 - magnitude);
    ivec m;
    vec hi, lo;
    orvane::crmath::detail::exp_fast<vec, false>(x, zero, m, hi, lo);
    const vec err = hi * 0x1p-61;
    const ivec differ = L::bits(hi + (lo + err)) ^ L::bits(hi + (lo - err));
    slow = (outside & std::numeric_limits<std::int64_t>::min()) | differ;
    return hi * L::of_bits((m + 1023) << 52);
}

// exp_vector_fast for 4 lanes (the AVX2 path): exp_fast's operations on the
// values, in the same order, so the same hi and lo, the same error bound
// (2^-61 of the result) and the same rounding test; only the integer work
// and the table reads differ. j is the low 8 bits of the shifted argument's
// bits and 2^m is formed from the rest, (bits - j) << 44 = 2^52 m modulo
// 2^64 (the bits are those of 1.5 2^52 + 256 m + j), so no 64-bit
// arithmetic shift is needed; and 2^(j/256) with exp_fast's correction term
// are stored side by side, one 16-byte read per lane.
struct exp_pair_table_t {
    double v[256][2];
};
constexpr exp_pair_table_t make_exp_pair_table() noexcept {
    exp_pair_table_t t{};
    for (int j = 0; j < 256; ++j) {
        t.v[j][0] = orvane::crmath::detail::exp_table[j][0];
        t.v[j][1] = orvane::crmath::detail::exp_table[j][2];
    }
    return t;
}
alignas(64) constexpr exp_pair_table_t exp_pair_table = make_exp_pair_table();

ORVANE_INLINE lanes_of<4>::type exp_vector4_fast(lanes_of<4>::type x,
                                                 ints_of<4>::type &slow) noexcept {
    typedef lanes_of<4>::type vec;
    typedef lanes_of<2>::type half;
    typedef ints_of<4>::type ivec;
    typedef ints_of<4>::utype uvec;
    using L = orvane::crmath::detail::lane_ops<vec>;
    namespace cr = orvane::crmath::detail;
    const ivec magnitude = L::bits(x) & 0x7fffffffffffffff;
    const ivec outside = (magnitude - 0x3c90000000000000) | (0x4086180000000000 - 1 - magnitude);
    const vec shifted = x * cr::exp_inv_step + 0x1.8p52;
    const vec kd = shifted - 0x1.8p52;
    const ivec kb = L::bits(shifted);
    const ivec j = kb & 255;
    uvec ukb, uj;
    std::memcpy(&ukb, &kb, sizeof ukb);
    std::memcpy(&uj, &j, sizeof uj);
    const uvec uscale = ((ukb - uj) << 44) + 0x3ff0000000000000u;
    ivec scale;
    std::memcpy(&scale, &uscale, sizeof scale);
    // The table pairs of the four lanes, then transposed: th in one vector,
    // the correction in the other.
    std::int64_t at[4];
    std::memcpy(at, &j, sizeof at);
    half e0, e1, e2, e3;
    std::memcpy(&e0, exp_pair_table.v[at[0]], sizeof e0);
    std::memcpy(&e1, exp_pair_table.v[at[1]], sizeof e1);
    std::memcpy(&e2, exp_pair_table.v[at[2]], sizeof e2);
    std::memcpy(&e3, exp_pair_table.v[at[3]], sizeof e3);
    const vec a02 = __builtin_shufflevector(e0, e2, 0, 1, 2, 3);
    const vec a13 = __builtin_shufflevector(e1, e3, 0, 1, 2, 3);
    const vec th = __builtin_shufflevector(a02, a13, 0, 4, 2, 6);
    const vec tc = __builtin_shufflevector(a02, a13, 1, 5, 3, 7);
    const vec r0 = x - kd * cr::exp_c1;  // exact
    const vec t = kd * cr::exp_c2;
    const vec rh = r0 - t;
    const vec rl = (r0 - rh) - t;
    const vec r2 = rh * rh;
    const vec a = 0.5 + rh * 0x1.5555555555555p-3;
    const vec b = 0x1.5555555555555p-5 + rh * 0x1.1111111111111p-7;
    const vec p = rh + ((rl + tc) + r2 * (a + r2 * b));
    const vec q = th * p;
    const vec hi = th + q;
    const vec lo = (th - hi) + q;
    const vec err = hi * 0x1p-61;
    const ivec differ = L::bits(hi + (lo + err)) ^ L::bits(hi + (lo - err));
    slow = (outside & std::numeric_limits<std::int64_t>::min()) | differ;
    return hi * L::of_bits(scale);
}

// The lanes of `slow` that are not zero take crmath::exp of their x.
template <int W>
ORVANE_INLINE typename lanes_of<W>::type exp_slow_lanes(typename lanes_of<W>::type value,
                                                        typename lanes_of<W>::type x,
                                                        typename ints_of<W>::type slow) noexcept {
    if (any_lane(slow)) [[unlikely]] {
#pragma GCC unroll 1
        for (int l = 0; l < W; ++l) {
            if (slow[l] != 0) value[l] = orvane::crmath::exp(x[l]);
        }
    }
    return value;
}

// crmath::exp in the W lanes of x.
template <int W>
ORVANE_INLINE typename lanes_of<W>::type exp_vector(typename lanes_of<W>::type x) noexcept {
    typename ints_of<W>::type slow;
    typename lanes_of<W>::type value;
    if constexpr (W == 4) {
        value = exp_vector4_fast(x, slow);
    } else {
        value = exp_vector_fast<W>(x, slow);
    }
    return exp_slow_lanes<W>(value, x, slow);
}

// A second evaluation of the same correctly rounded exp for the widest
// lanes, where a table of 32 values fits in registers and is read by
// permutes instead of one load per lane:
//   x = (32 m + j) ln2/32 + r, |r| <= ln2/64 (r = rh + rl as in exp_fast),
//   exp(x) = 2^m T_j (1 + r + q), q = r^2 (1/2 + r/6 + ... + r^5/5040),
// with T_j = 2^(j/32) = th + tl, th of 26 significant bits. rh = rh' + e
// with rh' of 26 bits, so that th rh' is exact, and
//   T (1 + r + q) = th + th rh' + [th (e + rl + q + rh rl) + tl (1 + r + q)].
// The bracket is at most 2^-12 and is formed in double; its roundings, the
// rounding of q and the truncation after r^7 stay below 2^-63.6 of the
// result (q: 1.25, truncation: 0.35, the low sum: 0.75, th times it: 1, the
// bracket's two sums: 2, in units of 2^-66), so the rounding test takes
// 2^-62 of the result (failing about one lane in 360).
struct exp32_table_t {
    double hi[32], lo[32];
};
constexpr exp32_table_t make_exp32_table() noexcept {
    exp32_table_t t{};
    for (int j = 0; j < 32; ++j) {
        const double th = orvane::crmath::detail::exp_table[8 * j][0];
        const double tl = orvane::crmath::detail::exp_table[8 * j][1];
        const double hi = std::bit_cast<double>(std::bit_cast<std::uint64_t>(th) &
                                                ~((std::uint64_t{1} << 27) - 1));
        t.hi[j] = hi;
        t.lo[j] = (th - hi) + tl;
    }
    return t;
}
alignas(64) constexpr exp32_table_t exp32_table = make_exp32_table();

// The 32 table values as four vectors of 8 lanes each, per column.
struct exp32_registers {
    typedef lanes_of<8>::type vec;
    vec hi[4], lo[4];
};
ORVANE_INLINE exp32_registers load_exp32() noexcept {
    // Read where they are used: the pointer is hidden from the optimiser so
    // that the eight vectors are not kept in registers across the distance
    // loops, which need them (the reads hit the first-level cache).
    const double *at = exp32_table.hi;
    __asm__("" : "+r"(at));
    exp32_registers t;
    for (int q = 0; q < 4; ++q) {
        load_lanes(t.hi[q], at + 8 * q);
        load_lanes(t.lo[q], at + 32 + 8 * q);
    }
    return t;
}

// Lane l of the result: entry j[l] & 15 of the 16 values a, b.
ORVANE_INLINE lanes_of<8>::type pick16(lanes_of<8>::type a, lanes_of<8>::type b,
                                       ints_of<8>::type j) noexcept {
#if defined(__clang__)
    lanes_of<8>::type v;
    for (int l = 0; l < 8; ++l) v[l] = (j[l] & 8) != 0 ? b[j[l] & 7] : a[j[l] & 7];
    return v;
#else
    return __builtin_shuffle(a, b, j & 15);
#endif
}

// The fast path of crmath::exp in 8 lanes by the 32-value table (meant for
// the AVX-512 path, where the lookups are two-source permutes and a blend),
// with `slow` as exp_vector_fast has it.
ORVANE_INLINE lanes_of<8>::type exp_vector32_fast(lanes_of<8>::type x, const exp32_registers &t,
                                                  ints_of<8>::type &slow) noexcept {
    typedef lanes_of<8>::type vec;
    typedef ints_of<8>::type ivec;
    using L = orvane::crmath::detail::lane_ops<vec>;
    namespace cr = orvane::crmath::detail;
    const ivec magnitude = L::bits(x) & 0x7fffffffffffffff;
    const ivec outside = (magnitude - 0x3c90000000000000) | (0x4086180000000000 - 1 - magnitude);
    // 32 / ln2 and ln2 / 32 = c1 + c2: the constants of exp_fast over and times 8
    const vec shifted = x * (cr::exp_inv_step * 0.125) + 0x1.8p52;
    const vec kd = shifted - 0x1.8p52;
    const ivec kb = L::bits(shifted);
    const ivec j = kb & 31;
    // 2^m as bits: (bits of shifted - j) = bits of 1.5 2^52 + 32 m, in
    // unsigned arithmetic (modulo 2^64)
    typedef ints_of<8>::utype uvec;
    uvec ukb, uj;
    std::memcpy(&ukb, &kb, sizeof ukb);
    std::memcpy(&uj, &j, sizeof uj);
    const uvec uscale = ((ukb - uj) << 47) + 0x3ff0000000000000u;
    ivec scale;
    std::memcpy(&scale, &uscale, sizeof scale);
    const vec r0 = x - kd * (cr::exp_c1 * 8.0);  // exact
    const vec tc = kd * (cr::exp_c2 * 8.0);
    const vec rh = r0 - tc;
    const vec rl = (r0 - rh) - tc;
    // th and tl: entries j & 15 of the halves, the half by bit 4 of j
    const ivec upper = (j & 16) != 0;
    const vec th = upper ? pick16(t.hi[2], t.hi[3], j) : pick16(t.hi[0], t.hi[1], j);
    const vec tl = upper ? pick16(t.lo[2], t.lo[3], j) : pick16(t.lo[0], t.lo[1], j);
    const vec rh26 = L::of_bits(L::bits(rh) & ~((std::int64_t{1} << 27) - 1));
    const vec e = (rh - rh26) + rl;
    const vec r2 = rh * rh;
    const vec poly =
        0.5 + rh * (0x1.5555555555555p-3 +
                    rh * (0x1.5555555555555p-5 +
                          rh * (0x1.1111111111111p-7 +
                                rh * (0x1.6c16c16c16c17p-10 + rh * 0x1.a01a01a01a01ap-13))));
    const vec q = r2 * poly;
    const vec low = e + (q + rh * rl);
    const vec a = th * rh26;  // exact
    const vec s = th + a;
    const vec s_low = a - (s - th);  // exact
    const vec small = s_low + (th * low + (tl + tl * (rh26 + low)));
    const vec hi = s + small;
    const vec lo = small - (hi - s);  // exact
    const vec err = hi * 0x1p-62;
    const ivec differ = L::bits(hi + (lo + err)) ^ L::bits(hi + (lo - err));
    slow = (outside & std::numeric_limits<std::int64_t>::min()) | differ;
    return hi * L::of_bits(scale);
}

// crmath::exp in 8 lanes by the 32-value table.
ORVANE_INLINE lanes_of<8>::type exp_vector32(lanes_of<8>::type x,
                                             const exp32_registers &t) noexcept {
    ints_of<8>::type slow;
    const lanes_of<8>::type value = exp_vector32_fast(x, t, slow);
    return exp_slow_lanes<8>(value, x, slow);
}

// The square root of every lane by the divider.
template <int W>
ORVANE_INLINE typename lanes_of<W>::type root_divided(typename lanes_of<W>::type v) noexcept {
    typename lanes_of<W>::type r;
#pragma GCC unroll 16
    for (int k = 0; k < W; ++k) r[k] = __builtin_sqrt(v[k]);
    return r;
}

// The square roots of the kernels that take one per row, without the
// divider (where the ARD quotients keep it busy): a candidate s from an
// approximate reciprocal square root refined by fused multiply-adds, then
// the exact test root_is_rounded (see lanes.h) that s is RN(sqrt(v)); a
// lane that fails it is not used (the kernel sums take the scalar formula
// for it, as for a lane outside the exp's fast path). Correctness rests on
// the test alone; the refinement only makes it pass nearly always.
//
// The test: s = S 2^k with S an integer in [2^52, 2^53) (s positive and
// normal), u = 2^k the spacing of the doubles above s and u' that below it
// (u, or u/2 where S = 2^52), so that s = RN(sqrt(v)) exactly when
//   (s - u'/2)^2 < v < (s + u/2)^2
// (sqrt(v) is never a midpoint: a midpoint has 54 significant bits, and
// its square more than 53). It passes where RN(|v - s^2|) < RN(s u'), with
// u' = s - pred(s) (exact: Sterbenz), pred(s) the double below s (its bits
// less one). Rounding is monotonic, so passing implies |v - s^2| < s u' in
// exact arithmetic; then v lies within a relative 2^-52 of s^2, so v is a
// multiple of u^2 = 2^2k (normal v: its spacing is at least 2^(2k+51);
// subnormal v: s < 2^-511, so 2^2k <= 2^-1128 divides 2^-1074), and with
// V = v / 2^2k and R = V - S^2 integers, |R| < S u' / u:
// - above: R < S gives v < s^2 + s u < (s + u/2)^2;
// - below, S > 2^52: R >= -S + 1 gives v >= s^2 - s u + u^2 > (s - u/2)^2;
// - below, S = 2^52: R > -S/2, so R >= -S/2 + 1 and v > (s - u/4)^2.
// Hence passing implies s = RN(sqrt(v)), for every v, when s is positive
// and normal, and the kernels' lanes take s = |candidate|. A candidate
// that is zero fails (pred of +0 has the bits of a NaN), so does one that
// is subnormal (s u' rounds to 0), infinite (the residual is infinite or
// NaN) or NaN; v negative gives |v - s^2| > s^2 > s u', and v infinite or
// NaN a residual that is not a number: all fail. The test misses only
// correct roots at binade edges (S = 2^52 with R >= S/2, and R = S, which
// needs S (S + 1) of 53 bits: S = 2^53 - 1) and those of v < 2^-968 or
// so, whose residual rounds in the subnormal range (all rare; the kernels'
// roots are of distances their exp takes, t in [2^-54, 707)).
//
// The candidate: y0 ~ 1/sqrt(v) within a relative e0 (2^-14 by
// vrsqrt14pd; 1.5 2^-12 by vrsqrtps on v rounded to float, for v within
// the float range: elsewhere the start is +0, +inf or NaN and the lane
// fails), s = v y0, h = y0 / 2, then a step of the coupled iteration r =
// 1/2 - s h, s += s r, h += h r (both keep the same relative error a,
// which becomes about 1.5 a^2), one more for s alone (its error about
// 1.5 a^2 again, a the error of h), and the correction by the residual
// s += (v - s^2) h, which leaves an error about a times that of s: below
// 2^-80 of the root from vrsqrt14pd, 2^-66 from vrsqrtps, so the test
// fails about once in 2^27 and 2^13 lanes.
#if defined(ORVANE_LANES_ROOTS)
// The approximate reciprocal square roots (inline assembly: these
// instructions have no generic builtins, and an intrinsic of the path's
// target cannot be inlined into these helpers, which have none of their
// own). The AVX2 start goes through floats: v rounded to float, its
// reciprocal square root, widened again.
ORVANE_INLINE lanes_of<8>::type root_start(lanes_of<8>::type v) noexcept {
    lanes_of<8>::type y;
    __asm__("vrsqrt14pd %1, %0" : "=v"(y) : "v"(v));
    return y;
}
ORVANE_INLINE lanes_of<4>::type root_start(lanes_of<4>::type v) noexcept {
    lanes_of<4>::type y;
    __asm__("vcvtpd2ps %1, %x0\n\tvrsqrtps %x0, %x0\n\tvcvtps2pd %x0, %0" : "=&x"(y) : "x"(v));
    return y;
}

// The roots of v in the lanes of W (4 or 8) as above, on a processor with
// fused multiply-add: fail is not zero in a lane whose root is not proven
// RN(sqrt(v)) (that lane's value is then not to be used). Coarse: without
// the last correction, so that many candidates are off by a unit and the
// test has to catch them (for the tests of the test).
template <int W, bool Coarse = false>
ORVANE_INLINE typename lanes_of<W>::type root_fused(typename lanes_of<W>::type v,
                                                   typename ints_of<W>::type &fail) noexcept {
    typedef typename lanes_of<W>::type vec;
    using L = orvane::crmath::detail::lane_ops<vec>;
    const vec half = vec{} + 0.5;
    const vec y = root_start(v);
    vec s = v * y;
    vec h = 0.5 * y;
    vec r = fma_lanes(-s, h, half);
    s = fma_lanes(s, r, s);
    h = fma_lanes(h, r, h);
    r = fma_lanes(-s, h, half);
    s = fma_lanes(s, r, s);
    if constexpr (!Coarse) s = fma_lanes(fma_lanes(-s, s, v), h, s);
    s = L::of_bits(L::bits(s) & 0x7fffffffffffffff);
    // root_is_rounded in every lane
    const vec residual = L::of_bits(L::bits(fma_lanes(-s, s, v)) & 0x7fffffffffffffff);
    const vec below = L::of_bits(L::bits(s) - 1);
    fail = ~(residual < s * (s - below));
    return s;
}

// root_fused of 8 lanes for the AVX-512 kernel sums where the compiler does
// not optimise, in a frame of its own (there every temporary has a place on
// the stack, and those of the root in the frame of the kernel sums would
// deepen the stack of a lane that takes the scalar formula, which a
// prediction's stack must not depend on); through memory, as a call there
// passes vectors. Where it optimises, the root is inline.
#if !defined(__OPTIMIZE__)
__attribute__((target("avx512f"), noinline)) void root_fused8(const double *v, double *root,
                                                               std::int64_t *fail) noexcept {
    lanes_of<8>::type x;
    ints_of<8>::type f;
    load_lanes(x, v);
    store_lanes(root, root_fused<8>(x, f));
    std::memcpy(fail, &f, sizeof f);
}
#endif
#endif

// The covariance `Form` of the distances r2, lane by lane in the scalar
// formulas' order (see covariance_scalar). Fused (for a caller that takes
// the scalar formula for every lane outside the exp's fast path, on a
// processor with fused multiply-add): the ARD Matern 5/2 kernel's t^2 / 3
// by the reciprocal of 3 alone (ard_quotient_close), not the divider, which
// the ARD distances keep busy. |3 RN(1/3) - 1| = 2^-54, and in the exp's
// fast path t is in [2^-54, 707), so t^2 and t^2 / 3 are normal: the
// quotient is that of the division.
// root: the square root of every lane, as root_divided or root_fused.
template <int W, orvane::lane_covariance Form, class Exp, class Root>
ORVANE_INLINE typename lanes_of<W>::type covariance_vector(const double *theta, std::uint32_t d,
                                                           typename lanes_of<W>::type r2,
                                                           const Exp &exp_vector,
                                                           const Root &root,
                                                           bool fused = false) noexcept {
    typedef typename lanes_of<W>::type vec;
    (void)fused;
    (void)root;
    using orvane::lane_covariance;
    constexpr double sqrt3 = 1.7320508075688772;
    constexpr double sqrt5 = 2.23606797749979;
    constexpr double five_thirds = 1.6666666666666667;
    constexpr bool ard = Form >= lane_covariance::ard_squared_exp;
    const double sigma = ard ? theta[d] : theta[1];
    const double s2 = sigma * sigma;
    if constexpr (Form == lane_covariance::squared_exp) {
        const double l = theta[0];
        return s2 * exp_vector((-0.5 * r2) / (l * l));
    } else if constexpr (Form == lane_covariance::exp) {
        return s2 * exp_vector(-root(r2) / theta[0]);
    } else if constexpr (Form == lane_covariance::matern32) {
        const vec t = (sqrt3 * root(r2)) / theta[0];
        return (s2 * (1.0 + t)) * exp_vector(-t);
    } else if constexpr (Form == lane_covariance::matern52) {
        const double l = theta[0];
        const vec t = (sqrt5 * root(r2)) / l;
        return (s2 * ((1.0 + t) + (five_thirds * r2) / (l * l))) * exp_vector(-t);
    } else if constexpr (Form == lane_covariance::ard_squared_exp) {
        return s2 * exp_vector(-0.5 * r2);
    } else if constexpr (Form == lane_covariance::ard_exp) {
        return s2 * exp_vector(-root(r2));
    } else if constexpr (Form == lane_covariance::ard_matern32) {
        const vec t = root(3.0 * r2);
        return (s2 * (1.0 + t)) * exp_vector(-t);
    } else {
        static_assert(Form == lane_covariance::ard_matern52);
        const vec t = root(5.0 * r2);
        const vec t2 = t * t;
#if defined(ORVANE_LANES_X86)
        const vec third = fused ? ard_quotient_close_lanes(t2, 3.0, 1.0 / 3.0) : t2 / 3.0;
#else
        const vec third = t2 / 3.0;
#endif
        return (s2 * ((1.0 + t) + third)) * exp_vector(-t);
    }
}

// Table32: the exp by exp_vector32 (W = 8), else by exp_vector.
//
// Software pipelined: the distance sums of the next block are issued
// first, then the covariances of this block (their exps' fast paths, with
// no branch) from sums that were finished a block earlier, so that the
// processor runs the exps' long chains beside the next distance sums; then
// the lanes whose exp needs the scalar function are mended and the block's
// weighted sum is added in row order. Issuing the exps first instead (on
// sums just started) left them waiting in the scheduler on the last
// quotients of their block while the next block's quotients could not
// enter it: with the divider the bottleneck (the ARD sums on AVX-512) the
// divider then idled for an exp's latency at every block. Every value is
// the one the unpipelined order gives, and the weighted sum is still one
// sum over the rows in row order.
//
// Fused (a processor with fused multiply-add): the ARD Matern 5/2 kernel's
// t^2 / 3 by the reciprocal of 3 (see covariance_vector); and on AVX-512
// the ARD kernels' square roots by root_fused, a lane whose root fails its
// test taking the scalar formula like a lane outside the exp's fast path.
// There every ARD quotient divides, so that a root on the divider delays
// them, while the multiply-add pipes have room. The isotropic kernels
// leave the divider idle, and their roots stay there; so do those of the
// AVX2 path, whose ARD sums keep the multiply-add pipes as busy as the
// divider (half the quotients come from the reciprocals, four fused
// operations each), and where the approximation (about 20 operations per 4
// roots) costs those pipes more than vsqrtpd costs the divider.
template <int W, int G, bool Table32, orvane::lane_covariance Form, bool Fused = false>
ORVANE_INLINE double kernel_rows_in(const double *theta, std::uint32_t d, const double *X,
                                    std::uint32_t rows, const double *f, const double *alpha,
                                    double sum, const double *recip) noexcept {
    typedef typename lanes_of<W>::type vec;
    typedef typename ints_of<W>::type ivec;
    constexpr bool ard = Form >= orvane::lane_covariance::ard_squared_exp;
    constexpr std::uint32_t step = W * G;
    if (rows < step) return sum;
    vec s[G];
    constexpr int share = ard_divided_sixteenths<W>;
    distance_sums<W, G, ard, share>(d, theta, X, f, s, recip);
    for (std::uint32_t i = 0;; i += step) {
        const bool more = rows - i >= 2 * step;
        vec next[G];
        if (more) {
            distance_sums<W, G, ard, share>(d, theta, X + static_cast<std::size_t>(i + step) * d,
                                            f, next, recip);
        }
        double value[step], distance[step];
        std::int64_t slow[step];
        ivec any = {};
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            ivec slow_g, unproven = {};
            const auto exp_of = [&slow_g](vec x) __attribute__((always_inline)) {
                if constexpr (Table32) {
                    return exp_vector32_fast(x, load_exp32(), slow_g);
                } else if constexpr (W == 4) {
                    return exp_vector4_fast(x, slow_g);
                } else {
                    return exp_vector_fast<W>(x, slow_g);
                }
            };
            const auto root_of = [&unproven](vec v) __attribute__((always_inline)) {
#if defined(ORVANE_LANES_ROOTS)
#if defined(__OPTIMIZE__)
                if constexpr (Fused && ard && W >= 8) return root_fused<W>(v, unproven);
#else
                if constexpr (Fused && ard && W == 8) {
                    double in[W], out[W];
                    std::int64_t fail[W];
                    store_lanes(in, v);
                    root_fused8(in, out, fail);
                    std::memcpy(&unproven, fail, sizeof fail);
                    vec r;
                    load_lanes(r, out);
                    return r;
                }
#endif
#endif
                (void)unproven;
                return root_divided<W>(v);
            };
            store_lanes(value + g * W,
                        covariance_vector<W, Form>(theta, d, s[g], exp_of, root_of, Fused));
            slow_g = slow_g | unproven;
            store_lanes(distance + g * W, s[g]);
            std::memcpy(slow + g * W, &slow_g, sizeof slow_g);
            any = any | slow_g;
        }
        if (any_lane(any)) [[unlikely]] {
#pragma GCC unroll 1
            for (std::uint32_t k = 0; k < step; ++k) {
                if (slow[k] != 0) value[k] = covariance_scalar(Form, theta, d, distance[k]);
            }
        }
#pragma GCC unroll 16
        for (std::uint32_t k = 0; k < step; ++k) sum = sum + alpha[i + k] * value[k];
        if (!more) return sum;
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) s[g] = next[g];
    }
}

// crmath::pow(x[l], y) in the W lanes of x (as crmath::pow of two lanes):
// its fast path in every lane, the scalar function for a lane outside that
// path's range or failing its rounding test.
template <int W>
ORVANE_INLINE typename lanes_of<W>::type pow_vector(typename lanes_of<W>::type x,
                                                    double y) noexcept {
    typedef typename lanes_of<W>::type vec;
    typedef typename ints_of<W>::type ivec;
    typedef typename ints_of<W>::utype uvec;
    using L = orvane::crmath::detail::lane_ops<vec>;
    namespace cr = orvane::crmath::detail;
    vec value;
    const std::uint64_t ay = cr::to_bits(y) & 0x7fffffffffffffffu;
    if (ay - 1u >= 0x7fefffffffffffffu) [[unlikely]] {
        for (int l = 0; l < W; ++l) value[l] = orvane::crmath::pow(x[l], y);
        return value;
    }
    const ivec xb = L::bits(x);
    uvec ux;
    std::memcpy(&ux, &xb, sizeof ux);
    // positive normal finite x other than 1
    const ivec fast = ((ux - 0x0010000000000000u) < 0x7fe0000000000000u) &
                      (xb != 0x3ff0000000000000);
    const cr::pair_of<vec> lg = cr::log_fast<vec, false>(xb, 0);
    const ivec in = (L::bits(vec(y * lg.hi)) & 0x7fffffffffffffff) < 0x4086180000000000;
    const cr::pair_of<vec> t = cr::times(y, lg);
    ivec m;
    vec hi, lo;
    cr::exp_fast<vec, true>(t.hi, t.lo, m, hi, lo);
    const vec abs_t = L::of_bits(L::bits(t.hi) & 0x7fffffffffffffff);
    const vec err = hi * (0x1p-61 + abs_t * 0x1p-68);
    const ivec pass = (hi + (lo + err)) == (hi + (lo - err));
    value = hi * L::of_bits((m + 1023) << 52);
    const ivec slow = ~(fast & in & pass);
    if (any_lane(slow)) [[unlikely]] {
#pragma GCC unroll 1
        for (int l = 0; l < W; ++l) {
            if (slow[l] != 0) value[l] = orvane::crmath::pow(x[l], y);
        }
    }
    return value;
}

// The rational quadratic kernels' sum: sigma^2 (1 + r2 / (2 alpha l^2))^-alpha,
// or with the ARD distance sigma^2 (1 + s / (2 alpha))^-alpha, as kernel_rows_in.
template <int W, int G, bool Ard>
ORVANE_INLINE double pow_rows_in(const double *theta, std::uint32_t d, const double *X,
                                 std::uint32_t rows, const double *f, const double *alpha,
                                 double sum, const double *recip) noexcept {
    typedef typename lanes_of<W>::type vec;
    constexpr std::uint32_t step = W * G;
    const double a = Ard ? theta[d] : theta[1];
    const double sigma = Ard ? theta[d + 1] : theta[2];
    const double s2 = sigma * sigma;
    const double scale = Ard ? 2.0 * a : (2.0 * a) * (theta[0] * theta[0]);
    for (std::uint32_t i = 0; i + step <= rows; i += step) {
        vec s[G];
        distance_sums<W, G, Ard>(d, theta, X + static_cast<std::size_t>(i) * d, f, s, recip);
        double value[step];
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            store_lanes(value + g * W, vec(s2 * pow_vector<W>(1.0 + s[g] / scale, -a)));
        }
#pragma GCC unroll 16
        for (std::uint32_t k = 0; k < step; ++k) sum = sum + alpha[i + k] * value[k];
    }
    return sum;
}

// The forms' sums dispatched to One<form>::run, one function per form and
// path, so that a call's frame holds only its own form's values.
template <template <orvane::lane_covariance> class One>
ORVANE_INLINE double kernel_rows_forms(orvane::lane_covariance form, const double *theta,
                                       std::uint32_t d, const double *X, std::uint32_t rows,
                                       const double *f, const double *alpha, double sum,
                                       double *room, bool fused) noexcept {
    using orvane::lane_covariance;
    const auto run = [&](auto one) __attribute__((always_inline)) {
        return decltype(one)::run(theta, d, X, rows, f, alpha, sum, room, fused);
    };
    switch (form) {
        case lane_covariance::squared_exp: return run(One<lane_covariance::squared_exp>{});
        case lane_covariance::exp: return run(One<lane_covariance::exp>{});
        case lane_covariance::matern32: return run(One<lane_covariance::matern32>{});
        case lane_covariance::matern52: return run(One<lane_covariance::matern52>{});
        case lane_covariance::ard_squared_exp: return run(One<lane_covariance::ard_squared_exp>{});
        case lane_covariance::ard_exp: return run(One<lane_covariance::ard_exp>{});
        case lane_covariance::ard_matern32: return run(One<lane_covariance::ard_matern32>{});
        case lane_covariance::ard_matern52: return run(One<lane_covariance::ard_matern52>{});
    }
    return sum;
}

template <orvane::lane_covariance Form>
struct rows_baseline {
    [[gnu::noinline]] static double run(const double *theta, std::uint32_t d, const double *X,
                                        std::uint32_t rows, const double *f, const double *alpha,
                                        double sum, double *room, bool) noexcept {
        constexpr bool ard = Form >= orvane::lane_covariance::ard_squared_exp;
        return kernel_rows_in<2, 4, false, Form>(
            theta, d, X, rows, f, alpha, sum,
            ORVANE_ARD_RECIPROCALS_IN(2, ard_divided_sixteenths<2>, ard, d, theta, room));
    }
};

template <bool Ard>
[[gnu::noinline]] double pow_rows_baseline_of(const double *theta, std::uint32_t d,
                                              const double *X, std::uint32_t rows,
                                              const double *f, const double *alpha,
                                              double sum) noexcept {
    return pow_rows_in<2, 4, Ard>(theta, d, X, rows, f, alpha, sum,
                                   ORVANE_ARD_RECIPROCALS(2, Ard, d, theta));
}

// out[i] = the covariance `form` of distance[i], W lanes at a time (count a
// multiple of row_distance_block), Table32 as for kernel_rows_in.
template <int W, bool Table32, orvane::lane_covariance Form>
ORVANE_INLINE void covariances_of(const double *theta, std::uint32_t d, std::uint32_t count,
                                  const double *distance, double *out) noexcept {
    typedef typename lanes_of<W>::type vec;
    const auto exp_of = [](vec x) __attribute__((always_inline)) {
        if constexpr (Table32) {
            return exp_vector32(x, load_exp32());
        } else {
            return exp_vector<W>(x);
        }
    };
    const auto root_of = [](vec v) __attribute__((always_inline)) { return root_divided<W>(v); };
    for (std::uint32_t i = 0; i + W <= count; i += W) {
        vec r2;
        load_lanes(r2, distance + i);
        store_lanes(out + i, covariance_vector<W, Form>(theta, d, r2, exp_of, root_of));
    }
}

template <int W, bool Table32 = false>
ORVANE_INLINE void covariances_forms(orvane::lane_covariance form, const double *theta,
                                     std::uint32_t d, std::uint32_t count,
                                     const double *distance, double *out) noexcept {
    using orvane::lane_covariance;
    switch (form) {
        case lane_covariance::squared_exp:
            return covariances_of<W, Table32, lane_covariance::squared_exp>(theta, d, count,
                                                                            distance, out);
        case lane_covariance::exp:
            return covariances_of<W, Table32, lane_covariance::exp>(theta, d, count, distance, out);
        case lane_covariance::matern32:
            return covariances_of<W, Table32, lane_covariance::matern32>(theta, d, count, distance,
                                                                         out);
        case lane_covariance::matern52:
            return covariances_of<W, Table32, lane_covariance::matern52>(theta, d, count, distance,
                                                                         out);
        case lane_covariance::ard_squared_exp:
            return covariances_of<W, Table32, lane_covariance::ard_squared_exp>(theta, d, count,
                                                                                distance, out);
        case lane_covariance::ard_exp:
            return covariances_of<W, Table32, lane_covariance::ard_exp>(theta, d, count, distance,
                                                                        out);
        case lane_covariance::ard_matern32:
            return covariances_of<W, Table32, lane_covariance::ard_matern32>(theta, d, count,
                                                                             distance, out);
        case lane_covariance::ard_matern52:
            return covariances_of<W, Table32, lane_covariance::ard_matern52>(theta, d, count,
                                                                             distance, out);
    }
}

// The rational quadratic kernels' covariances of `count` distances.
template <int W>
ORVANE_INLINE void pow_covariances_in(bool ard, const double *theta, std::uint32_t d,
                                      std::uint32_t count, const double *distance,
                                      double *out) noexcept {
    typedef typename lanes_of<W>::type vec;
    const double a = ard ? theta[d] : theta[1];
    const double sigma = ard ? theta[d + 1] : theta[2];
    const double s2 = sigma * sigma;
    const double scale = ard ? 2.0 * a : (2.0 * a) * (theta[0] * theta[0]);
    for (std::uint32_t i = 0; i + W <= count; i += W) {
        vec r2;
        load_lanes(r2, distance + i);
        store_lanes(out + i, vec(s2 * pow_vector<W>(1.0 + r2 / scale, -a)));
    }
}

void covariances_baseline(orvane::lane_covariance form, const double *theta, std::uint32_t d,
                          std::uint32_t count, const double *distance, double *out) noexcept {
    covariances_forms<2>(form, theta, d, count, distance, out);
}
void pow_covariances_baseline(bool ard, const double *theta, std::uint32_t d, std::uint32_t count,
                              const double *distance, double *out) noexcept {
    pow_covariances_in<2>(ard, theta, d, count, distance, out);
}

double kernel_rows_baseline(orvane::lane_covariance form, const double *theta, std::uint32_t d,
                            const double *X, std::uint32_t rows, const double *f,
                            const double *alpha, double sum, double *room) noexcept {
    return kernel_rows_forms<rows_baseline>(form, theta, d, X, rows, f, alpha, sum, room, false);
}
double pow_rows_baseline(bool ard, const double *theta, std::uint32_t d, const double *X,
                         std::uint32_t rows, const double *f, const double *alpha,
                         double sum) noexcept {
    return ard ? pow_rows_baseline_of<true>(theta, d, X, rows, f, alpha, sum)
               : pow_rows_baseline_of<false>(theta, d, X, rows, f, alpha, sum);
}
#endif

#if defined(ORVANE_LANES_X86)
template <orvane::lane_covariance Form>
struct rows_avx2 {
    __attribute__((target("avx2,fma"), noinline)) static double run(
        const double *theta, std::uint32_t d, const double *X, std::uint32_t rows,
        const double *f, const double *alpha, double sum, double *room, bool fused) noexcept {
        constexpr bool ard = Form >= orvane::lane_covariance::ard_squared_exp;
        const double *recip =
            ORVANE_ARD_RECIPROCALS_IN(4, ard_divided_sixteenths<4>, ard, d, theta, room);
        // (an AVX2 processor may lack fused multiply-add; the isotropic
        // kernels do not use it)
        if (ard && fused && __builtin_cpu_supports("fma")) {
            return kernel_rows_in<4, 4, false, Form, true>(theta, d, X, rows, f, alpha, sum, recip);
        }
        return kernel_rows_in<4, 4, false, Form>(theta, d, X, rows, f, alpha, sum,
                                                 fused ? recip : nullptr);
    }
};
template <orvane::lane_covariance Form>
struct rows_avx512 {
    __attribute__((target("avx512f"), noinline)) static double run(
        const double *theta, std::uint32_t d, const double *X, std::uint32_t rows,
        const double *f, const double *alpha, double sum, double *room, bool) noexcept {
        constexpr bool ard = Form >= orvane::lane_covariance::ard_squared_exp;
        return kernel_rows_in<8, 2, true, Form, true>(
            theta, d, X, rows, f, alpha, sum,
            ORVANE_ARD_RECIPROCALS_IN(8, ard_divided_sixteenths<8>, ard, d, theta, room));
    }
};
template <bool Ard>
__attribute__((target("avx2,fma"), noinline)) double pow_rows_avx2_of(
    const double *theta, std::uint32_t d, const double *X, std::uint32_t rows, const double *f,
    const double *alpha, double sum) noexcept {
    return pow_rows_in<4, 4, Ard>(theta, d, X, rows, f, alpha, sum,
                                   ORVANE_ARD_RECIPROCALS(4, Ard, d, theta));
}
template <bool Ard>
__attribute__((target("avx512f"), noinline)) double pow_rows_avx512_of(
    const double *theta, std::uint32_t d, const double *X, std::uint32_t rows, const double *f,
    const double *alpha, double sum) noexcept {
    return pow_rows_in<8, 2, Ard>(theta, d, X, rows, f, alpha, sum,
                                   ORVANE_ARD_RECIPROCALS(8, Ard, d, theta));
}
__attribute__((target("avx2"))) double kernel_rows_avx2(orvane::lane_covariance form,
                                                        const double *theta, std::uint32_t d,
                                                        const double *X, std::uint32_t rows,
                                                        const double *f, const double *alpha,
                                                        double sum, double *room,
                                                        bool fused) noexcept {
    return kernel_rows_forms<rows_avx2>(form, theta, d, X, rows, f, alpha, sum, room, fused);
}
__attribute__((target("avx512f"))) double kernel_rows_avx512(orvane::lane_covariance form,
                                                            const double *theta, std::uint32_t d,
                                                            const double *X, std::uint32_t rows,
                                                            const double *f, const double *alpha,
                                                            double sum, double *room) noexcept {
    return kernel_rows_forms<rows_avx512>(form, theta, d, X, rows, f, alpha, sum, room, true);
}

#if defined(ORVANE_LANES_ROOTS)
// square_roots on the lanes of W with fused multiply-add.
template <int W, bool Coarse>
ORVANE_INLINE std::uint32_t roots_fused_of(std::uint32_t count, const double *v,
                                           double *out) noexcept {
    std::uint32_t divided = 0;
    for (std::uint32_t i = 0; i + W <= count; i += W) {
        typename lanes_of<W>::type x;
        typename ints_of<W>::type fail;
        load_lanes(x, v + i);
        typename lanes_of<W>::type s = root_fused<W, Coarse>(x, fail);
        if (any_lane(fail)) [[unlikely]] {
            for (int l = 0; l < W; ++l) {
                if (fail[l] != 0) {
                    s[l] = __builtin_sqrt(x[l]);
                    ++divided;
                }
            }
        }
        store_lanes(out + i, s);
    }
    return divided;
}
template <int W>
ORVANE_INLINE std::uint32_t roots_fused_in(std::uint32_t count, const double *v, double *out,
                                           bool coarse) noexcept {
    return coarse ? roots_fused_of<W, true>(count, v, out)
                  : roots_fused_of<W, false>(count, v, out);
}
__attribute__((target("avx2,fma"))) std::uint32_t roots_avx2(std::uint32_t count,
                                                           const double *v, double *out,
                                                           bool coarse) noexcept {
    if (__builtin_cpu_supports("fma")) return roots_fused_in<4>(count, v, out, coarse);
    for (std::uint32_t i = 0; i + 4 <= count; i += 4) {
        lanes_of<4>::type x;
        load_lanes(x, v + i);
        store_lanes(out + i, root_divided<4>(x));
    }
    return count;
}
__attribute__((target("avx512f"))) std::uint32_t roots_avx512(std::uint32_t count,
                                                              const double *v, double *out,
                                                              bool coarse) noexcept {
    return roots_fused_in<8>(count, v, out, coarse);
}
#endif

__attribute__((target("avx2"))) void covariances_avx2(orvane::lane_covariance form,
                                                       const double *theta, std::uint32_t d,
                                                       std::uint32_t count,
                                                       const double *distance,
                                                       double *out) noexcept {
    covariances_forms<4>(form, theta, d, count, distance, out);
}
__attribute__((target("avx512f"))) void covariances_avx512(orvane::lane_covariance form,
                                                           const double *theta, std::uint32_t d,
                                                           std::uint32_t count,
                                                           const double *distance,
                                                           double *out) noexcept {
    covariances_forms<8, true>(form, theta, d, count, distance, out);
}
__attribute__((target("avx2"))) void pow_covariances_avx2(bool ard, const double *theta,
                                                          std::uint32_t d, std::uint32_t count,
                                                          const double *distance,
                                                          double *out) noexcept {
    pow_covariances_in<4>(ard, theta, d, count, distance, out);
}
__attribute__((target("avx512f"))) void pow_covariances_avx512(bool ard, const double *theta,
                                                              std::uint32_t d,
                                                              std::uint32_t count,
                                                              const double *distance,
                                                              double *out) noexcept {
    pow_covariances_in<8>(ard, theta, d, count, distance, out);
}
__attribute__((target("avx2"))) double pow_rows_avx2(bool ard, const double *theta,
                                                     std::uint32_t d, const double *X,
                                                     std::uint32_t rows, const double *f,
                                                     const double *alpha, double sum) noexcept {
    return ard ? pow_rows_avx2_of<true>(theta, d, X, rows, f, alpha, sum)
               : pow_rows_avx2_of<false>(theta, d, X, rows, f, alpha, sum);
}
__attribute__((target("avx512f"))) double pow_rows_avx512(bool ard, const double *theta,
                                                         std::uint32_t d, const double *X,
                                                         std::uint32_t rows, const double *f,
                                                         const double *alpha,
                                                         double sum) noexcept {
    return ard ? pow_rows_avx512_of<true>(theta, d, X, rows, f, alpha, sum)
               : pow_rows_avx512_of<false>(theta, d, X, rows, f, alpha, sum);
}
// The exps of the kernel sums' lanes, as those sums take them. A block goes
// from memory to memory: the target functions hand no vector by value to a
// helper without their target (which clang rejects as an ABI change).
ORVANE_INLINE void exp_block4(const double *x, double *out) noexcept {
    lanes_of<4>::type v;
    load_lanes(v, x);
    store_lanes(out, exp_vector<4>(v));
}
ORVANE_INLINE void exp_block32(const double *x, const exp32_registers &table,
                               double *out) noexcept {
    lanes_of<8>::type v;
    load_lanes(v, x);
    store_lanes(out, exp_vector32(v, table));
}
__attribute__((target("avx2"))) void exp_avx2(std::uint32_t count, const double *x,
                                               double *out) noexcept {
    for (std::uint32_t i = 0; i + 4 <= count; i += 4) exp_block4(x + i, out + i);
}
__attribute__((target("avx512f"))) void exp_avx512(std::uint32_t count, const double *x,
                                                   double *out) noexcept {
    const exp32_registers table = load_exp32();
    for (std::uint32_t i = 0; i + 8 <= count; i += 8) exp_block32(x + i, table, out + i);
}
#endif

}  // namespace

namespace orvane {

void pow_covariances(lane_path path, bool ard, const double *theta, std::uint32_t d,
                     std::uint32_t count, const double *distance, double *out) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_X86)
        case lane_path::avx512:
            pow_covariances_avx512(ard, theta, d, count, distance, out);
            return;
        case lane_path::avx2:
            pow_covariances_avx2(ard, theta, d, count, distance, out);
            return;
#endif
#if defined(ORVANE_LANES_VECTORS)
        case lane_path::baseline:
            pow_covariances_baseline(ard, theta, d, count, distance, out);
            return;
#endif
        default:
            break;
    }
    const double a = ard ? theta[d] : theta[1];
    const double sigma = ard ? theta[d + 1] : theta[2];
    const double scale = ard ? 2.0 * a : (2.0 * a) * (theta[0] * theta[0]);
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = (sigma * sigma) * crmath::pow(1.0 + distance[i] / scale, -a);
    }
}

double pow_rows(lane_path path, bool ard, const double *theta, std::uint32_t d, const double *X,
                std::uint32_t rows, const double *f, const double *alpha, double sum) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_X86)
        case lane_path::avx512:
            return pow_rows_avx512(ard, theta, d, X, rows, f, alpha, sum);
        case lane_path::avx2:
            return pow_rows_avx2(ard, theta, d, X, rows, f, alpha, sum);
#endif
#if defined(ORVANE_LANES_VECTORS)
        case lane_path::baseline:
            return pow_rows_baseline(ard, theta, d, X, rows, f, alpha, sum);
#endif
        default:
            break;
    }
    const double a = ard ? theta[d] : theta[1];
    const double sigma = ard ? theta[d + 1] : theta[2];
    const double scale = ard ? 2.0 * a : (2.0 * a) * (theta[0] * theta[0]);
    // 64 rows at a time: their distances, then the weighted sum in row order
    double distance[64];
    for (std::uint32_t i = 0; i < rows; i += 64) {
        const std::uint32_t n = rows - i < 64 ? rows - i : 64;
        row_distances(lane_path::scalar, ard, d, theta, X + static_cast<std::size_t>(i) * d, n, f,
                      distance);
        for (std::uint32_t k = 0; k < n; ++k) {
            sum = sum + alpha[i + k] * ((sigma * sigma) * crmath::pow(1.0 + distance[k] / scale, -a));
        }
    }
    return sum;
}

std::uint32_t square_roots(lane_path path, std::uint32_t count, const double *v, double *out,
                           bool coarse) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_ROOTS)
        case lane_path::avx512:
            return roots_avx512(count, v, out, coarse);
        case lane_path::avx2:
            return roots_avx2(count, v, out, coarse);
#endif
        default:
            break;
    }
    (void)coarse;
    for (std::uint32_t i = 0; i < count; ++i) out[i] = __builtin_sqrt(v[i]);
    return count;
}

double kernel_rows(lane_path path, lane_covariance form, const double *theta, std::uint32_t d,
                   const double *X, std::uint32_t rows, const double *f, const double *alpha,
                   double sum, double *room, bool fused) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_X86)
        case lane_path::avx512:
            return kernel_rows_avx512(form, theta, d, X, rows, f, alpha, sum, room);
        case lane_path::avx2:
            return kernel_rows_avx2(form, theta, d, X, rows, f, alpha, sum, room, fused);
#endif
#if defined(ORVANE_LANES_VECTORS)
        case lane_path::baseline:
            return kernel_rows_baseline(form, theta, d, X, rows, f, alpha, sum, room);
#endif
        default:
            break;
    }
    (void)room;
    (void)fused;
    // 64 rows at a time: their distances, then the weighted sum in row order
    double distance[64];
    for (std::uint32_t i = 0; i < rows; i += 64) {
        const std::uint32_t n = rows - i < 64 ? rows - i : 64;
        row_distances(lane_path::scalar, form >= lane_covariance::ard_squared_exp, d, theta,
                      X + static_cast<std::size_t>(i) * d, n, f, distance);
        for (std::uint32_t k = 0; k < n; ++k) {
            sum = sum + alpha[i + k] * covariance_scalar(form, theta, d, distance[k]);
        }
    }
    return sum;
}

}  // namespace orvane

// ---------------------------------------------------------------------------
// Element-wise work and the extremes of one spectrum in lanes: each element
// takes the scalar operations, so any lane width gives the same bits; the
// extremes fall back to the chain of fmax_of / fmin_of wherever the lanes
// could pick another value of the same size (zeros, NaN).
// ---------------------------------------------------------------------------

#include "internal/toolkit.h"

namespace {

// The chains the lanes must match.
inline double max_chain(std::int32_t first, std::int32_t last, const double *x) noexcept {
    double r = x[first];
    for (std::int32_t i = first; i <= last; ++i) r = orvane::fmax_of(r, x[i]);
    return r;
}

inline void min_max_chain(std::int32_t first, std::int32_t last, const double *x, double *lo,
                          double *hi) noexcept {
    double a = x[first];
    double b = x[first];
    for (std::int32_t i = first; i <= last; ++i) {
        a = orvane::fmin_of(a, x[i]);
        b = orvane::fmax_of(b, x[i]);
    }
    *lo = a;
    *hi = b;
}

inline void vendral_scalar(std::uint32_t from, std::uint32_t n, const double *W, const double *D,
                           const double *S, double *v) noexcept {
    for (std::uint32_t p = from; p < n; ++p) v[p] = (W[p] - D[p]) / (S[p] - D[p]) - 1.0;
}

#if defined(ORVANE_LANES_VECTORS)
template <int W>
ORVANE_INLINE void vendral_in(std::uint32_t n, const double *Wh, const double *D, const double *S,
                              double *v) noexcept {
    typedef typename lanes_of<W>::type vec;
    std::uint32_t p = 0;
    for (; p + W <= n; p += W) {
        vec w, d, s;
        load_lanes(w, Wh + p);
        load_lanes(d, D + p);
        load_lanes(s, S + p);
        store_lanes(v + p, (w - d) / (s - d) - 1.0);
    }
    vendral_scalar(p, n, Wh, D, S, v);
}

// The largest and smallest values of x[first .. last] in lanes, 2 W
// elements a step. False when the lanes cannot stand for the chains: a NaN
// among the values, or an extreme of zero (whose sign the chain takes from
// the last zero it meets). Ranges shorter than 2 W are left to the chains.
template <int W, bool Low>
ORVANE_INLINE bool extremes_in(std::int32_t first, std::int32_t last, const double *x,
                               double *lo, double *hi) noexcept {
    typedef typename lanes_of<W>::type vec;
    const std::int64_t count = std::int64_t{last} - first + 1;
    if (count < 2 * W) return false;
    const double *p = x + first;
    vec a0, a1;
    load_lanes(a0, p);
    load_lanes(a1, p + W);
    vec b0 = a0, b1 = a1;
    // A NaN met is kept here (selects of doubles only: masks of integers
    // cost more than the comparisons on some paths).
    const vec zero = {};
    vec nan0 = a0 == a0 ? zero : a0;
    vec nan1 = a1 == a1 ? zero : a1;
    // The last step overlaps the one before it where count is not a
    // multiple of 2 W: an extreme seen twice is the same extreme.
    for (std::int64_t i = 2 * W;; i += 2 * W) {
        if (i >= count) break;
        if (i + 2 * W > count) i = count - 2 * W;
        vec y0, y1;
        load_lanes(y0, p + i);
        load_lanes(y1, p + i + W);
        nan0 = y0 == y0 ? nan0 : y0;
        nan1 = y1 == y1 ? nan1 : y1;
        b0 = y0 > b0 ? y0 : b0;
        b1 = y1 > b1 ? y1 : b1;
        if constexpr (Low) {
            a0 = y0 < a0 ? y0 : a0;
            a1 = y1 < a1 ? y1 : a1;
        }
    }
    b0 = b1 > b0 ? b1 : b0;
    if constexpr (Low) a0 = a1 < a0 ? a1 : a0;
    nan0 = nan0 + nan1;
    double seen[W], top[W], bottom[W];
    store_lanes(seen, nan0);
    store_lanes(top, b0);
    store_lanes(bottom, a0);
    double h = top[0], l = bottom[0];
    bool any_nan = seen[0] != seen[0];
    for (int k = 1; k < W; ++k) {
        any_nan = any_nan || seen[k] != seen[k];
        if (top[k] > h) h = top[k];
        if (bottom[k] < l) l = bottom[k];
    }
    if (any_nan || h == 0.0 || (Low && l == 0.0)) return false;
    *hi = h;
    if constexpr (Low) *lo = l;
    return true;
}

template <int W>
ORVANE_INLINE double max_in(std::int32_t first, std::int32_t last, const double *x) noexcept {
    double h = 0.0;
    if (extremes_in<W, false>(first, last, x, nullptr, &h)) return h;
    return max_chain(first, last, x);
}

template <int W>
ORVANE_INLINE void min_max_in(std::int32_t first, std::int32_t last, const double *x, double *lo,
                              double *hi) noexcept {
    if (extremes_in<W, true>(first, last, x, lo, hi)) return;
    min_max_chain(first, last, x, lo, hi);
}

// p[j] = x[2 j] for j < count, then each scaled to (p[j] - lowest) /
// (highest - lowest) by the extremes of the chains.
template <int W>
ORVANE_INLINE void screening_points_in(std::int32_t count, const double *x, double *p) noexcept {
    typedef typename lanes_of<W>::type vec;
    for (std::int32_t j = 0; j < count; ++j) p[j] = x[2 * static_cast<std::ptrdiff_t>(j)];
    if (count <= 0) return;
    double lowest = 0.0, highest = 0.0;
    min_max_in<W>(0, count - 1, p, &lowest, &highest);
    const double range = highest - lowest;
    std::int32_t j = 0;
    for (; j + W <= count; j += W) {
        vec y;
        load_lanes(y, p + j);
        store_lanes(p + j, (y - lowest) / range);
    }
    for (; j < count; ++j) p[j] = (p[j] - lowest) / range;
}

void vendral_baseline(std::uint32_t n, const double *Wh, const double *D, const double *S,
                      double *v) noexcept {
    vendral_in<2>(n, Wh, D, S, v);
}
double max_baseline(std::int32_t first, std::int32_t last, const double *x) noexcept {
    return max_in<2>(first, last, x);
}
void min_max_baseline(std::int32_t first, std::int32_t last, const double *x, double *lo,
                      double *hi) noexcept {
    min_max_in<2>(first, last, x, lo, hi);
}
void screening_points_baseline(std::int32_t count, const double *x, double *p) noexcept {
    screening_points_in<2>(count, x, p);
}
#endif

#if defined(ORVANE_LANES_VECTORS)
// G of the dot products a[i] . spectrum for each of L interleaved spectra,
// i = i0 .. i0 + G - 1: each lane sums over the points in order.
template <int L, int G>
ORVANE_INLINE void dots_group(std::uint32_t n, std::uint32_t c, std::uint32_t i0,
                              const double *const *a, const double *V, double *dots) noexcept {
    typedef typename lanes_of<L>::type vec;
    const vec zero = {};
    vec sum[G];
    for (int g = 0; g < G; ++g) sum[g] = zero;
    for (std::uint32_t p = 0; p < n; ++p) {
        vec v;
        load_lanes(v, V + static_cast<std::size_t>(p) * L);
        for (int g = 0; g < G; ++g) sum[g] = sum[g] + a[i0 + g][p] * v;
    }
    for (int g = 0; g < G; ++g) {
        double lanes[L];
        store_lanes(lanes, sum[g]);
        for (int l = 0; l < L; ++l) dots[static_cast<std::size_t>(l) * c + i0 + g] = lanes[l];
    }
}

template <int L>
ORVANE_INLINE void dots_in(std::uint32_t n, std::uint32_t c, const double *const *a,
                           const double *V, double *dots) noexcept {
    std::uint32_t i = 0;
    for (; i + 4 <= c; i += 4) dots_group<L, 4>(n, c, i, a, V, dots);
    switch (c - i) {
        case 3: dots_group<L, 3>(n, c, i, a, V, dots); break;
        case 2: dots_group<L, 2>(n, c, i, a, V, dots); break;
        case 1: dots_group<L, 1>(n, c, i, a, V, dots); break;
        default: break;
    }
}

template <int W>
ORVANE_INLINE bool dots_lanes_in(std::int32_t lanes, std::uint32_t n, std::uint32_t c,
                                 const double *const *a, const double *V,
                                 double *dots) noexcept {
    switch (lanes) {
        case 8: dots_in<8>(n, c, a, V, dots); return true;
        case 4: dots_in<4>(n, c, a, V, dots); return true;
        case 2: dots_in<2>(n, c, a, V, dots); return true;
        default: return false;
    }
}

bool dots_baseline(std::int32_t lanes, std::uint32_t n, std::uint32_t c, const double *const *a,
                   const double *V, double *dots) noexcept {
    return dots_lanes_in<2>(lanes, n, c, a, V, dots);
}
#endif

#if defined(ORVANE_LANES_X86)
__attribute__((target("avx2"))) bool dots_avx2(std::int32_t lanes, std::uint32_t n,
                                               std::uint32_t c, const double *const *a,
                                               const double *V, double *dots) noexcept {
    return dots_lanes_in<4>(lanes, n, c, a, V, dots);
}
__attribute__((target("avx512f"))) bool dots_avx512(std::int32_t lanes, std::uint32_t n,
                                                   std::uint32_t c, const double *const *a,
                                                   const double *V, double *dots) noexcept {
    return dots_lanes_in<8>(lanes, n, c, a, V, dots);
}
#endif

#if defined(ORVANE_LANES_VECTORS)
// The pixel sums of the scans taken, B W pixels at a time held in
// registers over all the scans.
template <int W, int B>
ORVANE_INLINE void scan_sums_block(std::uint32_t n, std::uint32_t m, const double *scans,
                                   const unsigned char *skip, std::uint32_t p,
                                   double *out) noexcept {
    typedef typename lanes_of<W>::type vec;
    const vec zero = {};
    vec sum[B];
    for (int b = 0; b < B; ++b) sum[b] = zero;
    for (std::uint32_t k = 0; k < m; ++k) {
        if (skip != nullptr && skip[k] != 0) continue;
        const double *row = scans + static_cast<std::size_t>(k) * n + p;
        for (int b = 0; b < B; ++b) {
            vec x;
            load_lanes(x, row + b * W);
            sum[b] = sum[b] + x;
        }
    }
    for (int b = 0; b < B; ++b) store_lanes(out + p + b * W, sum[b]);
}

template <int W>
ORVANE_INLINE void scan_sums_in(std::uint32_t n, std::uint32_t m, const double *scans,
                                const unsigned char *skip, double *out) noexcept {
    std::uint32_t p = 0;
    for (; p + 4 * W <= n; p += 4 * W) scan_sums_block<W, 4>(n, m, scans, skip, p, out);
    for (; p + W <= n; p += W) scan_sums_block<W, 1>(n, m, scans, skip, p, out);
    for (; p < n; ++p) {
        double sum = 0.0;
        for (std::uint32_t k = 0; k < m; ++k) {
            if (skip == nullptr || skip[k] == 0) sum = sum + scans[static_cast<std::size_t>(k) * n + p];
        }
        out[p] = sum;
    }
}

void scan_sums_baseline(std::uint32_t n, std::uint32_t m, const double *scans,
                        const unsigned char *skip, double *out) noexcept {
    scan_sums_in<2>(n, m, scans, skip, out);
}
#endif

#if defined(ORVANE_LANES_X86)
__attribute__((target("avx2"))) void scan_sums_avx2(std::uint32_t n, std::uint32_t m,
                                                    const double *scans,
                                                    const unsigned char *skip,
                                                    double *out) noexcept {
    scan_sums_in<4>(n, m, scans, skip, out);
}
__attribute__((target("avx512f"))) void scan_sums_avx512(std::uint32_t n, std::uint32_t m,
                                                        const double *scans,
                                                        const unsigned char *skip,
                                                        double *out) noexcept {
    scan_sums_in<8>(n, m, scans, skip, out);
}
#endif

// The sums over i of d[c][i] * t[c][i] for count <= 8 vectors, side by
// side one scalar chain each.
template <int Count>
inline void product_sums_of(std::int32_t m, const double *const *d, const double *const *t,
                            double *sums) noexcept {
    double sum[Count];
    for (int c = 0; c < Count; ++c) sum[c] = 0.0;
    for (std::int32_t i = 0; i < m; ++i) {
        for (int c = 0; c < Count; ++c) sum[c] = sum[c] + d[c][i] * t[c][i];
    }
    for (int c = 0; c < Count; ++c) sums[c] = sum[c];
}

void product_sums_scalar(int count, std::int32_t m, const double *const *d,
                         const double *const *t, double *sums) noexcept {
    switch (count) {
        case 8: product_sums_of<8>(m, d, t, sums); break;
        case 7: product_sums_of<7>(m, d, t, sums); break;
        case 6: product_sums_of<6>(m, d, t, sums); break;
        case 5: product_sums_of<5>(m, d, t, sums); break;
        case 4: product_sums_of<4>(m, d, t, sums); break;
        case 3: product_sums_of<3>(m, d, t, sums); break;
        case 2: product_sums_of<2>(m, d, t, sums); break;
        default: product_sums_of<1>(m, d, t, sums); break;
    }
}

#if defined(ORVANE_LANES_X86)
// Eight vectors in the eight lanes: the products of eight elements of each
// are formed element-wise, transposed so that lane c holds vector c's, and
// added in index order; the vectors past count repeat the first.
__attribute__((target("avx512f"))) void product_sums_avx512(int count, std::int32_t m,
                                                           const double *const *d,
                                                           const double *const *t,
                                                           double *sums) noexcept {
    typedef lanes_of<8>::type vec;
    const double *dp[8];
    const double *tp[8];
    for (int c = 0; c < 8; ++c) {
        dp[c] = d[c < count ? c : 0];
        tp[c] = t[c < count ? c : 0];
    }
    vec sum = {};
    std::int32_t i = 0;
    for (; i + 8 <= m; i += 8) {
        vec products[8], terms[8];
        for (int c = 0; c < 8; ++c) {
            vec x, y;
            load_lanes(x, dp[c] + i);
            load_lanes(y, tp[c] + i);
            products[c] = x * y;
        }
        transpose_block8(products, terms);
        for (int j = 0; j < 8; ++j) sum = sum + terms[j];
    }
    double lanes[8];
    store_lanes(lanes, sum);
    for (; i < m; ++i) {
        for (int c = 0; c < 8; ++c) lanes[c] = lanes[c] + dp[c][i] * tp[c][i];
    }
    for (int c = 0; c < count; ++c) sums[c] = lanes[c];
}
#endif

#if defined(ORVANE_LANES_X86)
#define ORVANE_ELEMENTS_PATH(TARGET, NAME, W)                                                    \
    __attribute__((target(TARGET))) void vendral_##NAME(std::uint32_t n, const double *Wh,      \
                                                        const double *D, const double *S,       \
                                                        double *v) noexcept {                   \
        vendral_in<W>(n, Wh, D, S, v);                                                           \
    }                                                                                            \
    __attribute__((target(TARGET))) double max_##NAME(std::int32_t first, std::int32_t last,    \
                                                      const double *x) noexcept {               \
        return max_in<W>(first, last, x);                                                        \
    }                                                                                            \
    __attribute__((target(TARGET))) void min_max_##NAME(std::int32_t first, std::int32_t last, \
                                                        const double *x, double *lo,            \
                                                        double *hi) noexcept {                  \
        min_max_in<W>(first, last, x, lo, hi);                                                   \
    }                                                                                            \
    __attribute__((target(TARGET))) void screening_points_##NAME(                                \
        std::int32_t count, const double *x, double *p) noexcept {                               \
        screening_points_in<W>(count, x, p);                                                     \
    }
ORVANE_ELEMENTS_PATH("avx2", avx2, 4)
ORVANE_ELEMENTS_PATH("avx512f", avx512, 8)
#undef ORVANE_ELEMENTS_PATH
#endif

}  // namespace

namespace orvane {

// The path's own function NAME_avx512, NAME_avx2 or NAME_baseline, whose
// result is returned; a path without one falls through to the scalar code
// after the macro.
#if defined(ORVANE_LANES_X86)
#define ORVANE_X86_CASES(NAME, ...)                                                             \
    case lane_path::avx512:                                                                      \
        return NAME##_avx512(__VA_ARGS__);                                                       \
    case lane_path::avx2:                                                                        \
        return NAME##_avx2(__VA_ARGS__);
#else
#define ORVANE_X86_CASES(NAME, ...)
#endif
#if defined(ORVANE_LANES_VECTORS)
#define ORVANE_BASELINE_CASE(NAME, ...)                                                         \
    case lane_path::baseline:                                                                    \
        return NAME##_baseline(__VA_ARGS__);
#else
#define ORVANE_BASELINE_CASE(NAME, ...)
#endif
#define ORVANE_ON_PATH(PATH, NAME, ...)                                                          \
    switch (PATH) {                                                                              \
        ORVANE_X86_CASES(NAME, __VA_ARGS__)                                                      \
        ORVANE_BASELINE_CASE(NAME, __VA_ARGS__)                                                  \
        default:                                                                                 \
            break;                                                                               \
    }

void vendral_ratio_lanes(lane_path path, std::uint32_t n, const double *W, const double *D,
                         const double *S, double *v) noexcept {
    ORVANE_ON_PATH(path, vendral, n, W, D, S, v);
    vendral_scalar(0, n, W, D, S, v);
}

double max_lanes(lane_path path, std::int32_t first, std::int32_t last, const double *x) noexcept {
    ORVANE_ON_PATH(path, max, first, last, x);
    return max_chain(first, last, x);
}

void min_max_lanes(lane_path path, std::int32_t first, std::int32_t last, const double *x,
                   double *lowest, double *highest) noexcept {
    ORVANE_ON_PATH(path, min_max, first, last, x, lowest, highest);
    min_max_chain(first, last, x, lowest, highest);
}

void screening_points(lane_path path, std::int32_t count, const double *x, double *p) noexcept {
    ORVANE_ON_PATH(path, screening_points, count, x, p);
    for (std::int32_t j = 0; j < count; ++j) p[j] = x[2 * static_cast<std::ptrdiff_t>(j)];
    if (count <= 0) return;
    double lowest = 0.0, highest = 0.0;
    min_max_chain(0, count - 1, p, &lowest, &highest);
    for (std::int32_t j = 0; j < count; ++j) p[j] = (p[j] - lowest) / (highest - lowest);
}

void dot_products_lanes(lane_path path, std::int32_t lanes, std::uint32_t n, std::uint32_t c,
                        const double *const *a, const double *V, double *dots) noexcept {
    switch (path) {
#if defined(ORVANE_LANES_X86)
        case lane_path::avx512:
            if (dots_avx512(lanes, n, c, a, V, dots)) return;
            break;
        case lane_path::avx2:
            if (dots_avx2(lanes, n, c, a, V, dots)) return;
            break;
#endif
#if defined(ORVANE_LANES_VECTORS)
        case lane_path::baseline:
            if (dots_baseline(lanes, n, c, a, V, dots)) return;
            break;
#endif
        default:
            break;
    }
    const auto L = static_cast<std::size_t>(lanes);
    for (std::size_t l = 0; l < L; ++l) {
        for (std::uint32_t i = 0; i < c; ++i) {
            double sum = 0.0;
            for (std::uint32_t p = 0; p < n; ++p) sum = sum + a[i][p] * V[p * L + l];
            dots[l * c + i] = sum;
        }
    }
}

void scan_sums_lanes(lane_path path, std::uint32_t n, std::uint32_t m, const double *scans,
                     const unsigned char *skip, double *out) noexcept {
    ORVANE_ON_PATH(path, scan_sums, n, m, scans, skip, out);
    for (std::uint32_t p = 0; p < n; ++p) out[p] = 0.0;
    for (std::uint32_t k = 0; k < m; ++k) {
        if (skip != nullptr && skip[k] != 0) continue;
        const double *row = scans + static_cast<std::size_t>(k) * n;
        for (std::uint32_t p = 0; p < n; ++p) out[p] = out[p] + row[p];
    }
}

void product_sums_lanes(lane_path path, int count, std::int32_t m, const double *const *d,
                        const double *const *t, double *sums) noexcept {
    if (count <= 0) return;
#if defined(ORVANE_LANES_X86)
    if (path == lane_path::avx512 && count <= 8) {
        product_sums_avx512(count, m, d, t, sums);
        return;
    }
#endif
    (void)path;
    for (; count > 8; count -= 8, d += 8, t += 8, sums += 8) product_sums_scalar(8, m, d, t, sums);
    product_sums_scalar(count, m, d, t, sums);
}

}  // namespace orvane

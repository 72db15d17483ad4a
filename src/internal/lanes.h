// Independent sums side by side in SIMD lanes, with the widest instruction
// set the processor offers chosen at each call. Every lane keeps one sum of
// its own, starts it at 0.0 and adds its terms in index order with separate
// multiplications and additions (no fused operations), so each path gives
// the bits of the scalar loop; the paths differ only in how many sums run at
// once.
#ifndef ORVANE_INTERNAL_LANES_H
#define ORVANE_INTERNAL_LANES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane {

enum class lane_path : int {
    scalar,    // one sum at a time: the reference
    baseline,  // two lanes, on any processor the compiler builds for
    avx2,      // four lanes
    avx512,    // eight lanes
};

inline constexpr lane_path all_lane_paths[] = {lane_path::scalar, lane_path::baseline,
                                               lane_path::avx2, lane_path::avx512};

// The path's name, for messages.
constexpr const char *lane_path_name(lane_path p) noexcept {
    switch (p) {
        case lane_path::scalar:
            return "scalar";
        case lane_path::baseline:
            return "baseline";
        case lane_path::avx2:
            return "avx2";
        case lane_path::avx512:
            return "avx512";
    }
    return "?";
}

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

// column_sums of count vectors d[0 .. count - 1] into t[0 .. count - 1]
// against one matrix, which is read once for up to eight of them.
void column_sums_many(lane_path path, int count, std::int32_t m, std::int32_t first,
                      std::int32_t last, const double *const *d, const double *S,
                      double *const *t) noexcept;

// out[i] = sum over j = 0 .. d - 1 of q * q, q = X[i d + j] - f[j] (ard:
// divided by theta[j]), for the `rows` rows of X, rows a multiple of
// row_distance_block: the distances of the GPR kernels, bit for bit.
inline constexpr std::uint32_t row_distance_block = 16;

void row_distances(lane_path path, bool ard, std::uint32_t d, const double *theta, const double *X,
                   std::uint32_t rows, const double *f, double *out) noexcept;

// row_distances of the same rows to count feature vectors f[0 .. count -
// 1] (count <= 8) into out[0 .. count - 1]: each block of rows is read and
// transposed once for all of them.
void row_distances_many(lane_path path, bool ard, std::uint32_t d, const double *theta,
                        const double *X, std::uint32_t rows, int count, const double *const *f,
                        double *const *out) noexcept;

// The ARD quotients without a division per element: on the AVX2 path where
// the processor has fused multiply-add (the AVX-512 path divides), with
// every length scale within [ard_scale_min, ard_scale_max] in magnitude,
// the lanes form half of the quotients q = (x - f) / theta[j] by
// ard_quotient from the reciprocal of theta[j], formed once for the call
// for those features only (at most d values: the kernel sums' room, else
// on the stack of the path's function); the others, and every other call,
// divide. A row whose sum comes out infinite or NaN is summed again with
// divisions. The results are those of the divisions for every input.
inline constexpr double ard_scale_min = 0x1p-400, ard_scale_max = 0x1p400;

// The low part of the reciprocal of l: with y = RN(1 / l), y + y_low is
// 1 / l within a relative 2^-104.
inline double ard_reciprocal_low(double l, double y) noexcept { return std::fma(-l, y, 1.0) * y; }

// d / l rounded to nearest from y = RN(1 / l) and its low part, by fused
// operations only (one rounding each): a quotient q1 within one unit in
// the last place, then one correction by the exact remainder,
//   q1 = d y + d y_low, q = q1 + (d - l q1) y.
// For l within the limits above, q is d / l bit for bit from |d / l| >=
// 2^-538 on, below which both square to +0, as long as nothing overflows
// (which leaves q infinite or NaN); the argument is in orvane_lanes.cpp.
inline double ard_quotient(double d, double l, double y, double y_low) noexcept {
    const double q1 = std::fma(d, y, d * y_low);
    const double r1 = std::fma(-l, q1, d);
    return std::fma(r1, y, q1);
}

// Whether the reciprocal y = RN(1 / l) is close enough for the quotient
// from y alone: |l y - 1| <= 2^-54 (the fused product is exact).
inline bool ard_reciprocal_close(double l, double y) noexcept {
    return std::fabs(std::fma(y, l, -1.0)) <= 0x1p-54;
}

// d / l rounded to nearest from y = RN(1 / l) alone where
// ard_reciprocal_close(l, y), in three fused operations:
//   q0 = d y, q = q0 + (d - l q0) y.
// The same limits and results as ard_quotient (which it is with y_low
// taken as 0); the argument is in orvane_lanes.cpp.
inline double ard_quotient_close(double d, double l, double y) noexcept {
    const double q0 = d * y;
    const double r = std::fma(-l, q0, d);
    return std::fma(r, y, q0);
}

// Whether s is sqrt(v) rounded to nearest, for any v and any s whose sign
// bit is clear, by the exact residual: |v - s^2| (one fused operation)
// against s times the spacing of the doubles below s. True only for that
// root; false also for a few roots that are (at binade edges: s a power of
// two with sqrt(v) a quarter of the spacing or more above it, or s the
// double below one with v = s (s + its spacing); and for v below about
// 2^-968), and for every v that is negative, zero, infinite or NaN. The
// ARD kernel sums' lanes on AVX-512 form their square roots by
// approximations and take this test; the argument is in orvane_lanes.cpp.
inline bool root_is_rounded(double v, double s) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    bits = bits - 1;
    double below;
    std::memcpy(&below, &bits, sizeof below);
    return std::fabs(std::fma(-s, s, v)) < s * (s - below);
}

// The covariance formulas of the GPR kernels that run in lanes, with the
// library's own exp (crmath::exp) lane by lane, bit for bit.
enum class lane_covariance : int {
    squared_exp,
    exp,
    matern32,
    matern52,
    ard_squared_exp,
    ard_exp,
    ard_matern32,
    ard_matern52,
};

// out[i] = the covariance of distance[i] (r^2, or s for the ARD kernels) for
// i < count, count a multiple of row_distance_block; theta and d as the
// kernel takes them.
void covariances(lane_path path, lane_covariance form, const double *theta, std::uint32_t d,
                 std::uint32_t count, const double *distance, double *out) noexcept;

// sum + the sum over i < rows of alpha[i] * k_i, added in row order, where
// k_i is the covariance `form` of row i of X (rows a multiple of
// row_distance_block) and f: row_distances and covariances of the same
// rows in one pass, bit for bit.
// room: d values of working storage for the ARD kernels, whose quotients
// come from reciprocals kept there where that pays (null: they divide), so
// that the call's stack is the same whether or not a lane takes the scalar
// exp. fused false: the AVX2 path works as on a processor without fused
// multiply-add (every quotient by the divider), whatever this one has.
double kernel_rows(lane_path path, lane_covariance form, const double *theta, std::uint32_t d,
                   const double *X, std::uint32_t rows, const double *f, const double *alpha,
                   double sum, double *room = nullptr, bool fused = true) noexcept;

// out[i] = sqrt(v[i]) for i < count (a multiple of row_distance_block), on
// the AVX2 path with fused multiply-add and on the AVX-512 path from
// approximations that root_is_rounded proves, a lane that fails the test
// taking the divider's root (as the ARD kernel sums take their roots on
// AVX-512); elsewhere by the divider. Returns how many roots came from the
// divider. coarse: the approximations without their last correction, so
// that many are off by a unit and the test must catch them (for the tests
// of the test).
std::uint32_t square_roots(lane_path path, std::uint32_t count, const double *v, double *out,
                           bool coarse = false) noexcept;

// kernel_rows for the rational quadratic kernels (ard: the ARD one), with
// the library's pow in the lanes.
double pow_rows(lane_path path, bool ard, const double *theta, std::uint32_t d, const double *X,
                std::uint32_t rows, const double *f, const double *alpha, double sum) noexcept;

// covariances for the rational quadratic kernels (ard: the ARD one).
void pow_covariances(lane_path path, bool ard, const double *theta, std::uint32_t d,
                     std::uint32_t count, const double *distance, double *out) noexcept;

// crmath::exp of x[i] into out[i] for i < count (a multiple of
// row_distance_block).
void exp_lanes(lane_path path, std::uint32_t count, const double *x, double *out) noexcept;

struct smoothing_plan;

// How many spectra smooth side by side for n points: the working storage
// (smoothing_lanes_doubles) stays within 6144 doubles up to 1024 points
// and is 4 n beyond.
constexpr std::int32_t smoothing_lane_count(std::int32_t n) noexcept {
    return n <= 256 ? 8 : n <= 512 ? 4 : n <= 1024 ? 2 : 1;
}
constexpr std::size_t smoothing_lanes_doubles(std::int32_t n) noexcept {
    const std::size_t lanes = static_cast<std::size_t>(smoothing_lane_count(n));
    // One lane works as apply_smoothing does, in 4 n values.
    return (lanes > 1 ? 3 * lanes : 4) * static_cast<std::size_t>(n > 0 ? n : 1);
}

// Applies plan to the L = smoothing_lane_count(plan.n) spectra out[0 ..
// L - 1] at once, each becoming what apply_smoothing makes of it. work holds
// smoothing_lanes_doubles(plan.n) values. The scalar path smooths one
// spectrum after the other. interleaved, where not null, receives the
// results point by point as well: interleaved[k L + l] = out[l][k], L n
// values.
void apply_smoothing_lanes(lane_path path, const smoothing_plan &plan, double *const *out,
                           double *work, double *interleaved = nullptr) noexcept;

// v[p] = (W[p] - D[p]) / (S[p] - D[p]) - 1 for p < n, element by element.
void vendral_ratio_lanes(lane_path path, std::uint32_t n, const double *W, const double *D,
                         const double *S, double *v) noexcept;

// The chain r = x[first], r = fmax_of(r, x[i]) for i = first .. last (and
// with fmin_of for the smallest), with its bits: formed in lanes, and by the
// chain itself where a NaN or an extreme of zero makes the lanes unsure.
double max_lanes(lane_path path, std::int32_t first, std::int32_t last, const double *x) noexcept;
void min_max_lanes(lane_path path, std::int32_t first, std::int32_t last, const double *x,
                   double *lowest, double *highest) noexcept;

// The points of the shape screening: p[j] = x[2 j] for j < count, then
// p[j] = (p[j] - lowest) / (highest - lowest) with the smallest and largest
// of them as min_max_lanes finds them.
void screening_points(lane_path path, std::int32_t count, const double *x, double *p) noexcept;

// dots[l c + i] = sum over p = 0 .. n - 1 of a[i][p] * V[p lanes + l], for
// i < c and the lanes (1 .. 8) spectra interleaved point by point in V.
void dot_products_lanes(lane_path path, std::int32_t lanes, std::uint32_t n, std::uint32_t c,
                        const double *const *a, const double *V, double *dots) noexcept;

// out[p] = the sum from 0.0 over k = 0 .. m - 1 in ascending order of
// scans[k n + p], for p < n, leaving out the scans whose skip[k] is not
// zero (skip may be null: every scan).
void scan_sums_lanes(lane_path path, std::uint32_t n, std::uint32_t m, const double *scans,
                     const unsigned char *skip, double *out) noexcept;

// sums[c] = the sum from 0.0 over i = 0 .. m - 1 in order of d[c][i] *
// t[c][i], for c < count: the final sums of a batch of Mahalanobis
// distances, eight at a time in lanes on the widest path.
void product_sums_lanes(lane_path path, int count, std::int32_t m, const double *const *d,
                        const double *const *t, double *sums) noexcept;

}  // namespace orvane

#endif

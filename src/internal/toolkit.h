// Helpers of the numeric toolkit that the units share but do not export.
#ifndef ORVANE_INTERNAL_TOOLKIT_H
#define ORVANE_INTERNAL_TOOLKIT_H

#include <cstdint>
#include <cstring>

namespace orvane {

// True for a signalling NaN: exponent all ones, quiet bit clear, payload not 0.
inline bool is_signaling_nan(double v) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return (b & 0x7ff8000000000000u) == 0x7ff0000000000000u && (b & 0x0007ffffffffffffu) != 0;
}

// fmax and fmin inline, with the results of the C library the results have
// always come from, NaN and signed zeros included: of two numbers the larger
// (smaller), y when they compare equal (so fmax(+0, -0) is -0); a quiet NaN
// gives way to a number; of two quiet NaNs x; a signalling NaN gives x + y.
inline double fmax_of(double x, double y) noexcept {
    if (x > y) return x;
    if (y >= x) return y;
    if (is_signaling_nan(x) || is_signaling_nan(y)) return x + y;
    return x != x && y == y ? y : x;
}

inline double fmin_of(double x, double y) noexcept {
    if (x < y) return x;
    if (y <= x) return y;
    if (is_signaling_nan(x) || is_signaling_nan(y)) return x + y;
    return x != x && y == y ? y : x;
}

// The sort comparator of the toolkit: -1 if *a > *b, +1 if *b > *a, 0
// otherwise (equal, or either is NaN); sorting with it gives descending order.
int qsort_compare(const void *a, const void *b) noexcept;

// Sorts v[0..n-1] in place into the order qsort_compare gives (descending),
// with every NaN after every number so that the order is a strict weak
// ordering. Uses no heap memory.
void sort_descending(double *v, std::int32_t n) noexcept;

// mahalanobis_distance(m, 0, m - 1, x[c], mean, S) into result[c] for c = 0
// .. count - 1 (count <= 8), bit for bit, with S read once for all of them.
// scratch holds 2 m count doubles.
void mahalanobis_distances(int count, std::int32_t m, const double *const *x, const double *mean,
                           const double *S, double *result, double *scratch) noexcept;

// Median of v[0..n-1] by the rule of get_median; sorts v in place.
// n <= 0 gives NaN.
double median_in_place(double *v, std::int32_t n) noexcept;

}  // namespace orvane

#endif

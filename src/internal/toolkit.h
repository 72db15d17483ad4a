// Helpers of the numeric toolkit that the units share but do not export.
#ifndef ORVANE_INTERNAL_TOOLKIT_H
#define ORVANE_INTERNAL_TOOLKIT_H

#include <cstdint>

namespace orvane {

// The sort comparator of the toolkit: -1 if *a > *b, +1 if *b > *a, 0
// otherwise (equal, or either is NaN); sorting with it gives descending order.
int qsort_compare(const void *a, const void *b) noexcept;

// Sorts v[0..n-1] in place into the order qsort_compare gives (descending),
// with every NaN after every number so that the order is a strict weak
// ordering. Uses no heap memory.
void sort_descending(double *v, std::int32_t n) noexcept;

// Median of v[0..n-1] by the rule of get_median; sorts v in place.
// n <= 0 gives NaN.
double median_in_place(double *v, std::int32_t n) noexcept;

}  // namespace orvane

#endif

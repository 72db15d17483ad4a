// The smoothing spline split in two: the plan, which depends only on the
// axes and lambda (the band matrix's LDL^T factors and where each new point
// falls), and its application to one spectrum (the right-hand side, the two
// substitutions, the coefficients and the values). Applying a plan gives the
// bits of cubic_spline_smooth: every value is formed by the same operations
// in the same order. The sample pipeline plans once per call and applies the
// plan to every scan.
#ifndef ORVANE_INTERNAL_SPLINE_H
#define ORVANE_INTERNAL_SPLINE_H

#include <cstddef>
#include <cstdint>

#include "internal/scratch.h"

namespace orvane {

struct smoothing_plan {
    std::int32_t n;  // <= 2: applying the plan changes nothing
    double mu;       // the smoothing weight formed from lambda
    const double *x;
    const double *h;  // x[i + 1] - x[i]
    const double *r;  // 3 / h[i]
    const double *u;  // factored diagonal (node 0: 0)
    const double *v;  // factored superdiagonal (node 0: 0)
    const double *w;  // factored second superdiagonal (node 0: 0)
    const double *t;  // local abscissa of each new point in its segment
    const std::int32_t *segment;  // segment of each new point, -1: keeps its value
};

// Storage of a plan for n points: plan_doubles(n) doubles and n int32_t.
constexpr std::size_t smoothing_plan_doubles(std::int32_t n) noexcept {
    return 6 * scratch_elements(n);
}
// Working storage of one application: smoothing_work_doubles(n) doubles.
constexpr std::size_t smoothing_work_doubles(std::int32_t n) noexcept {
    return 4 * scratch_elements(n);
}

// Plans the smoothing of n values at x onto xnew with *lambda. For n <= 2
// nothing is read (lambda and the axes included). store and segments must
// outlive every use of the plan.
smoothing_plan plan_smoothing(const double *x, const double *xnew, std::int32_t n,
                              const double *lambda, double *store,
                              std::int32_t *segments) noexcept;

// y (plan.n values at x) becomes the smoothed values at xnew, bit for bit
// those of cubic_spline_smooth.
void apply_smoothing(const smoothing_plan &plan, double *y, double *work) noexcept;

}  // namespace orvane

#endif

// Gaussian-process prediction: the operations the GPR units share but do not
// export.
#ifndef ORVANE_INTERNAL_GPR_H
#define ORVANE_INTERNAL_GPR_H

#include <cstdint>

#include "internal/lanes.h"
#include "orvane.h"

namespace orvane {

// The covariance kernels, in the order their names are tried. `unknown`
// stands for a name that matches none of them.
enum class gpr_kernel : int {
    squared_exp,
    exp,
    matern32,
    matern52,
    rational_quadratic,
    ard_squared_exp,
    ard_exp,
    ard_matern32,
    ard_matern52,
    ard_rational_quadratic,
    unknown,
};

// The kernel a model's `kernel` text names (whole, case-sensitive).
gpr_kernel gpr_kernel_named(const char *name) noexcept;

// sum over i = 0 .. N - 1 of alpha[i] * k(row i of X, f), starting from 0.0
// and adding in row order: the bits vec_dot of alpha with the N kernel values
// gives, without keeping those values. X is N x d, row-major; every k(.) is
// bit for bit what the exported kernel returns. scratch holds d values and
// is reused for every row. kernel must not be `unknown` (asserted in debug
// builds).
double gpr_kernel_sum(gpr_kernel kernel, std::uint32_t d, const double *theta, const double *X,
                      std::uint32_t N, const double *f, const double *alpha,
                      double *scratch) noexcept;

// gpr_kernel_sum on a given lane path (see internal/lanes.h; it must be
// available): the same bits on every path. gpr_kernel_sum takes the widest.
double gpr_kernel_sum_on(lane_path path, gpr_kernel kernel, std::uint32_t d, const double *theta,
                         const double *X, std::uint32_t N, const double *f, const double *alpha,
                         double *scratch) noexcept;

// gpr_kernel_sum of count feature vectors f[0 .. count - 1] (count <= 8)
// into sums[c], bit for bit, with X read once for all of them.
void gpr_kernel_sums_many(gpr_kernel kernel, std::uint32_t d, const double *theta,
                          const double *X, std::uint32_t N, int count, const double *const *f,
                          const double *alpha, double *scratch, double *sums) noexcept;

// Values that preprocess_vendral writes for a model: feature_count with the
// projection, the window length otherwise (0 for an empty window).
std::int64_t gpr_written_feature_count(const gpr_model *model) noexcept;

// Turns a resampled vendral spectrum (input_count values, changed in place)
// into the model's feature vector: derivative, baseline removal, min-max
// scaling, standardisation and unit length, each when its switch is 1 and in
// that order, then the projection or the copy of the window.
void preprocess_vendral(const gpr_model *model, double *spectrum, double *features) noexcept;

// The raw posterior mean of target *target of model at features
// (feature_count values): the kernel sum plus the explicit basis. NaN when
// the model's kernel or basis text names nothing known.
void predict_gpr(const gpr_model *model, const std::int32_t *target, const double *features,
                 double *result) noexcept;

// calculate_total_milligrams_gpr of count spectra (count <= 8) into
// totals[c], bit for bit, each model's training inputs read once for all.
// The spectra are not changed.
void total_milligrams_gpr_many(const gpr_calibration *calibration, int count,
                               const double *const *spectra, double *totals) noexcept;

}  // namespace orvane

#endif

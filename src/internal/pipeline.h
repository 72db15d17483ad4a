// The sample pipeline with a smoothing plan made by its caller, so that
// run_calculate plans the resampling once for the screening of every scan,
// the per-scan results and the final vendral spectrum.
#ifndef ORVANE_INTERNAL_PIPELINE_H
#define ORVANE_INTERNAL_PIPELINE_H

#include "internal/spline.h"
#include "orvane.h"

namespace orvane {

// The smoothing plan of a sample: its pixel axis onto its calibration axis
// with its lambda. store: smoothing_plan_doubles(n), segments: n values.
smoothing_plan plan_sample_smoothing(const sample_input *sample, double *store,
                                     std::int32_t *segments) noexcept;

// calculate_sample_from_scans, resampling every scan with plan (which must
// be the plan of sample).
void sample_from_scans(sample_input *sample, analysis_output *output, const check_limits *limits,
                       const smoothing_plan &plan) noexcept;

// The parts of calculate_milligrams_sbc, for the screening of a batch of
// scans (whose dot products come from dot_products_lanes): vec_abssum of
// the oil coefficients (0 where the oil rule cannot apply), and the
// milligrams and total from one spectrum's dot products.
double sbc_oil_abssum(const sample_input *sample) noexcept;
void milligrams_sbc_from_dots(const sample_input *sample, const double *dots, double oil_abssum,
                              analysis_output *output) noexcept;

}  // namespace orvane

#endif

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

}  // namespace orvane

#endif

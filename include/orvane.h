/*
 * orvane.h - the calculation core of a spectroscopic grain analyser.
 *
 * This is the whole public interface: every record a host fills and every
 * function it may call. It compiles as C99 and as C++.
 *
 * Conventions (they hold for every declaration below):
 *  - Records are records of pointers. The host owns every record and every
 *    array, sizes them as documented and keeps them alive during the call.
 *    The library reads through the pointers, writes only the arrays named,
 *    and keeps no pointer after a call returns.
 *  - Counts inside records are read through pointers to uint32_t. Toolkit
 *    functions take counts and indices by value as int32_t and scalar
 *    operands and results through pointers.
 *  - Index windows of the toolkit count from 0 and include both ends.
 *    Pixel windows in records (first_pixel, last_pixel) count from 1.
 *  - NaN is a missing value. A NaN limit makes every comparison with it
 *    false and so switches its test off; limit comparisons are strict.
 *  - Texts that select behaviour are compared whole, as strcmp does.
 *  - No function fails, throws or allocates heap memory. Findings are
 *    five-digit error codes in analysis_output. Scratch memory lives on the
 *    calling thread's stack and grows with the counts in the records.
 *  - The library keeps no state and takes no locks: calls on distinct
 *    records may run concurrently; calls that write into the same record
 *    must not overlap. The exception is printing: print_errors,
 *    print_vector and the message for fewer than 3 pixels (singular_values,
 *    calculate_diagnostics_noise_level) write through the C library's
 *    stdout, which may allocate its buffer once and locks the stream.
 *  - The library does not check pointers or sizes; a record whose arrays do
 *    not match its counts is the host's error.
 */

/*
 * Stack budget. Scratch memory is automatic storage of the calling thread,
 * so a call needs, at most, the bytes below on the stack of the thread that
 * makes it (beyond what the thread has used when it calls). F = 32768 is
 * the fixed part: the frames of the deepest call chain, including the first
 * call's lazy symbol binding, with room for frames to grow. Sizes: n pixels,
 * m sample scans, r reference scans, c constituents, h stored spectra
 * (blockage history), d features of the largest GPR model and M models of
 * the larger GPR model array (the number of training vectors takes no
 * stack), g groups of the noise diagnostic, k results of a series or batch,
 * q rows of the running-average history, b the auto-stop look-back.
 *
 *   run_test_reference                         F + 8 (n + 2r)
 *   run_calculate                              F + 8 (16n + 2h + 10d + 4M + 8c)
 *                                                + m + L
 *   run_calculate_diagnostics_spectrum_level   F + 8n
 *   run_calculate_diagnostics_noise_level      F + 8 (2gn + 3n)
 *   run_average                                F + 16q
 *   run_find_outliers, run_benchtop_output     F + 36k
 *   run_benchtop_autostop                      F + 8 (b + 59)
 *   run_test_hardware, the temperature diagnostic,
 *   run_benchtop_kernel_temperature_test,
 *   combine_iba, calculate_hectolitre_weight   F
 *
 * A calculate_ or check_ function needs no more than the entry that calls
 * it. run_calculate resamples its scans up to 8 side by side: L = 98304
 * (96 KiB) holds their working storage up to 1024 pixels, and its 16n, 10d
 * and 8c hold that of one call's smoothing plan, the batch of scan spectra
 * and the GPR features of a batch; F leaves frames room to grow. Examples:
 * the budget of run_calculate on 1024 pixels, 100 scans, 100 stored
 * spectra, 4 constituents and five GPR models of 64 features is 269 380
 * bytes (256 pixels: 171 076), of the noise diagnostic on 10 groups of 1024
 * pixels 221 184: a 1 MB thread stack holds each with room to spare.
 */
#ifndef ORVANE_H
#define ORVANE_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#  if defined(ORVANE_BUILDING_LIBRARY)
#    define ORVANE_API __declspec(dllexport)
#  elif defined(ORVANE_STATIC)
#    define ORVANE_API
#  else
#    define ORVANE_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ORVANE_API __attribute__((visibility("default")))
#else
#  define ORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Capacity of the error list of analysis_output; hosts size errors for it. */
#define ORVANE_ERROR_CAPACITY 40
/* Bytes of the flag array of analysis_output (48 flag bits). */
#define ORVANE_FLAG_BYTES 6
/* Readings in hardware_input.kernel_temperatures: reference + 16 kernels. */
#define ORVANE_KERNEL_TEMPERATURE_COUNT 17

/* ======================================================================== */
/* Records                                                                  */
/* ======================================================================== */

typedef struct gpr_calibration gpr_calibration;
typedef struct blockage_history blockage_history;
typedef struct dft_milligrams dft_milligrams;
typedef struct hardware_input hardware_input;

/* One constituent of a linear ("sbc") model; c consecutive records. */
typedef struct sbc_constituent {
    const char *name;                   /* "protein", "moisture", ... */
    const double *coefficients;         /* n values, one per axis point */
    const double *milligram_slope;      /* NaN: no factor */
    const double *milligram_intercept;  /* NaN: nothing added */
    const double *percentage_slope;     /* first correction; NaN: none */
    const double *percentage_intercept;
    double *bias_slope;                 /* second correction; written by combine_iba */
    double *bias_intercept;
    const char *moisture_basis;         /* "wet", or any other text: fixed_moisture */
    const double *fixed_moisture;       /* moisture % of the reporting basis */
} sbc_constituent;

/* Spectra for the blockage check. */
struct blockage_history {
    const uint32_t *stored_count;       /* h */
    const double *current_spectrum;     /* n values */
    const double *stored_spectra;       /* h x n values, one after another */
};

/* Milligrams supplied by the host that replace the computed ones. */
struct dft_milligrams {
    const uint32_t *enabled;            /* 1: use the milligrams below */
    const void *reserved_2;             /* not read */
    const void *reserved_3;             /* not read */
    const double *milligrams;           /* c values, constituent order */
};

/* Hardware readings of one measurement. */
struct hardware_input {
    const double *hw_reading_0;
    const double *hw_reading_1;
    const double *hw_reading_2;
    const double *hw_reading_3;
    const double *hw_reading_4;
    const double *hw_reading_5;
    const double *kernel_temperatures;  /* 17 values: [0] reference, [1..16] kernels */
};

/*
 * One measurement and everything needed to evaluate it (27 pointers).
 * n = *pixel_count. Scan k of a scan array starts at element k * n.
 * In the reference role (reference_input) only pixel_count,
 * reference_scan_count, the window, dark_scans, reference_scans,
 * dark_spectrum, reference_spectrum, constituent_count and
 * reference_hardware are used.
 */
typedef struct sample_input {
    const char *method;                 /* "sbc" or "gpr" */
    const uint32_t *pixel_count;        /* n */
    const uint32_t *sample_scan_count;  /* m */
    const uint32_t *reference_scan_count; /* dark scans = reference scans */
    const uint32_t *first_pixel;        /* window start, from 1 */
    const uint32_t *last_pixel;         /* window end, from 1, included */
    const uint32_t *window_pixel_count; /* last - first + 1 */
    const uint32_t *history_row_count;  /* rows of the running-average history */
    const uint32_t *scan_results_enabled; /* non-zero: per-scan results */
    const double *pixel_axis;           /* n values, strictly increasing */
    const double *dark_scans;           /* reference_scan_count x n */
    const double *reference_scans;      /* reference_scan_count x n */
    const double *sample_scans;         /* m x n */
    double *dark_spectrum;              /* n; written by run_test_reference */
    double *reference_spectrum;         /* n; written by run_test_reference */
    double *sample_spectrum;            /* n; written by run_calculate */
    const double *calibration_axis;     /* n values, non-decreasing */
    const double *smoothing_lambda;     /* 0 < lambda <= 1 */
    const double *flow_factor;          /* optional: NULL gives a NaN flow rate */
    const uint32_t *constituent_count;  /* c */
    sbc_constituent *sbc_constituents;  /* c records ("sbc") */
    struct gpr_calibration *gpr_calibration; /* "gpr" */
    const struct hardware_input *reference_hardware;
    const struct hardware_input *sample_hardware;
    const uint32_t *blockage_mode;      /* 1: blockage mode, 0: normal */
    const struct blockage_history *blockage_history;
    const struct dft_milligrams *dft_milligrams;
} sample_input;

/* The same layout in the reference role. */
typedef sample_input reference_input;

/* Results and findings of one measurement (15 pointers). */
typedef struct analysis_output {
    double *milligrams;                 /* c */
    double *total_milligrams;
    double *flow_rate;
    double *percentages;                /* c */
    double *scan_percentages;           /* room for sample_scan_count rows of c */
    double *running_averages;           /* c */
    double *dark_spectrum;              /* n */
    double *reference_spectrum;         /* n */
    double *sample_spectrum;            /* n */
    uint32_t *accepted_scan_count;
    double *accepted_scan_percentage;
    uint32_t *error_count;
    uint32_t *errors;                   /* ORVANE_ERROR_CAPACITY codes */
    unsigned char *error_flags;         /* ORVANE_FLAG_BYTES bytes, bit 0 = 0x80 of byte 0 */
    unsigned char *outlier_flag;        /* 1: excluded from series statistics */
} analysis_output;

/* Limits of one constituent's percentage; consecutive, four slots each. */
typedef struct percentage_limit {
    const double *min;
    const double *max;
    const void *reserved_3;             /* not read */
    const void *reserved_4;             /* not read */
} percentage_limit;

/* The limits of every check (44 pointers). Windows are the measurement's. */
typedef struct check_limits {
    const uint32_t *mahalanobis_screening;  /* 1: screen scan shapes */
    const double *mahalanobis_mean;         /* h + 1 values */
    const double *mahalanobis_inverse_covariance; /* (h + 1)^2, row-major */
    const double *mahalanobis_limit;
    const double *dark_min_limit;           /* 20110 */
    const double *dark_max_limit;           /* 20120 */
    const double *reference_peak_min_limit; /* 20310 */
    const double *reference_peak_max_limit; /* 20320 */
    const double *reference_scan_spread_limit; /* 30110 */
    const double *spike_ratio_min;          /* 30100, 30200 */
    const double *spike_ratio_max;          /* 30100, 30200 */
    const double *vendral_peak_min_limit;   /* 40110; scan screening; auto-stop presence */
    const double *vendral_peak_max_limit;   /* 40120 */
    const double *vendral_noise_limit;      /* 50100 */
    const percentage_limit *percentage_limits; /* one per constituent (70110, 70120) */
    const double *milligrams_min_limit;     /* 60110; scan screening */
    const double *milligrams_max_limit;     /* 60120; scan screening */
    const double *running_average_z_limit;
    const double *hw_reading_0_min;         /* 10110; drift range */
    const double *hw_reading_0_max;         /* 10120; drift range */
    const double *hw_reading_0_drift;       /* 10510 */
    const double *hw_reading_1_min;         /* 10210 */
    const double *hw_reading_1_max;         /* 10220 */
    const double *hw_reading_1_drift;       /* 10610 */
    const double *hw_reading_2_min;         /* 10310 */
    const double *hw_reading_2_warning;     /* 10330 */
    const double *hw_reading_2_max;         /* 10320 */
    const double *hw_reading_2_drift;       /* 10710 */
    const double *hw_reading_3_min;         /* 10410 */
    const double *hw_reading_3_max;         /* 10420 */
    const double *hw_reading_3_drift;       /* 10810 */
    const double *hw_reading_4_5_min;       /* 10431, 10432 */
    const double *hw_reading_4_5_max;       /* 10441, 10442 */
    const double *kernel_temperature_min;   /* 10910 */
    const double *kernel_temperature_max;   /* 10920 */
    const double *kernel_temperature_difference_limit; /* 10930 */
    const double *blockage_distance_limit;
    const double *blockage_history_distance_limit;
    const double *blockage_similarity_spread_limit;         /* 80000 */
    const double *blockage_history_similarity_spread_limit; /* 80000 */
    const double *blockage_milligrams_limit;                /* 80010 */
    const double *accepted_scans_min_percentage;            /* 30310 */
    const double *autostop_stability_limit;
    const double *autostop_empty_limit;
} check_limits;

/* ---- GPR calibration tree ---------------------------------------------- */

/* One predicted quantity of a gpr_model (9 pointers). */
typedef struct gpr_target {
    const char *name;                   /* "protein", "moisture", "carbohydrate", "oil" */
    const double *alpha;                /* training_count weights */
    const double *beta;                 /* basis_count coefficients */
    const void *reserved_4;             /* not read */
    const double *kernel_parameters;    /* kernel hyperparameters */
    const double *milligram_slope;
    const double *milligram_intercept;
    const double *percentage_slope;
    const double *percentage_intercept;
} gpr_target;

/* How a spectrum becomes a feature vector (16 pointers). Switches act at 1. */
typedef struct gpr_preprocessing {
    const uint32_t *derivative_order;   /* 1 or 2 */
    const uint32_t *derivative;
    const uint32_t *min_max_scaling;
    const void *reserved_4;             /* not read */
    const uint32_t *projection;
    const uint32_t *standardisation;
    const uint32_t *baseline_removal;
    const void *reserved_8;             /* not read */
    const uint32_t *unit_length;
    const void *reserved_10;            /* not read */
    const double *projection_loadings;  /* projection_input_count x feature_count */
    const double *projection_center;    /* projection_input_count */
    const void *reserved_13;            /* not read */
    const uint32_t *window_start;       /* from 1 */
    const uint32_t *window_end;         /* from 1, included */
    const uint32_t *projection_input_count;
} gpr_preprocessing;

/* One Gaussian-process model (13 pointers). */
typedef struct gpr_model {
    const uint32_t *input_count;        /* spectrum values the model takes */
    const void *reserved_2;             /* not read */
    const double *training_inputs;      /* training_count x feature_count */
    const uint32_t *training_count;
    const uint32_t *feature_count;
    const void *reserved_6;             /* not read */
    const uint32_t *basis_count;
    const char *basis_function;         /* "none", "constant", "linear", "purequadratic" */
    const char *kernel;                 /* one of the ten kernel names */
    const void *reserved_10;            /* not read */
    const uint32_t *target_count;
    const gpr_target *targets;
    const gpr_preprocessing *preprocessing;
} gpr_model;

/* Reporting settings of one constituent (5 pointers). */
typedef struct gpr_constituent {
    const void *reserved_1;             /* not read */
    double *bias_slope;                 /* written by combine_iba */
    double *bias_intercept;             /* written by combine_iba */
    const char *moisture_basis;         /* "wet", "dry" or "fixed" */
    const double *fixed_moisture;
} gpr_constituent;

/* A whole GPR calibration (13 pointers). */
struct gpr_calibration {
    const void *reserved_1;             /* not read */
    const void *reserved_2;             /* not read */
    const uint32_t *max_feature_count;
    const void *reserved_4;             /* not read */
    const void *reserved_5;             /* not read */
    const char *domain;                 /* "milligram" or "percentage" */
    const double *default_oil;          /* dry-basis oil % without an "oil" target */
    const uint32_t *total_model_count;
    const gpr_model *total_models;
    const uint32_t *constituent_model_count;
    const gpr_model *constituent_models;
    const void *reserved_12;            /* not read */
    gpr_constituent *constituents;      /* exactly four: protein, moisture, carbohydrate, oil */
};

/* ---- Side entries ------------------------------------------------------- */

/* Statistics of a benchtop run (7 pointers). */
typedef struct benchtop_result {
    double *means;                      /* one per constituent */
    double *medians;
    double *minima;
    double *maxima;
    double *standard_deviations;
    double *kernel_temperature;
    double *hectolitre_weight;
} benchtop_result;

/* Input of the three diagnostics (23 pointers). */
typedef struct diagnostics_input {
    const uint32_t *pixel_count;        /* n */
    const uint32_t *first_pixel;        /* from 1 */
    const uint32_t *last_pixel;         /* from 1, included */
    const uint32_t *scans_per_group;    /* s */
    const uint32_t *group_count;        /* g */
    const uint32_t *noise_scale_code;
    const uint32_t *noise_average_count; /* c */
    const double *temperature_0_min;
    const double *temperature_0_max;
    const double *temperature_1_min;
    const double *temperature_1_max;
    const double *temperature_2_min;
    const double *temperature_2_max;
    const double *level_min;
    const double *level_max;
    const double *deviation_limit;
    const double *noise_limit;
    const double *reference_spectrum;   /* n */
    const double *scans;                /* s (level) or g x s (noise) scans of n */
    const double *temperature_0;
    const double *temperature_1;
    const double *temperature_2;
    const double *level;
} diagnostics_input;

/* Output of the three diagnostics (12 pointers); flags: 1 pass, 0 fail. */
typedef struct diagnostics_output {
    uint32_t *temperature_0_ok;
    uint32_t *temperature_1_ok;
    uint32_t *temperature_2_ok;
    uint32_t *level_ok;
    uint32_t *deviation_ok;
    uint32_t *noise_ok;
    double *temperature_0;
    double *temperature_1;
    double *temperature_2;
    double *level;
    double *deviation;
    double *noise;
} diagnostics_output;

/* ======================================================================== */
/* Version                                                                  */
/* ======================================================================== */

/* Appends the library's version, "major.minor.patch" (such as "2.2.0"), to
 * the NUL-terminated text in buffer; pass an empty text and room for at
 * least 6 characters to receive it alone. */
ORVANE_API void get_version(char *text);

/* ======================================================================== */
/* Pipelines                                                                */
/* ======================================================================== */

/* Evaluates a reference measurement, every stage whatever the earlier ones
 * found: clears output, runs check_hw_nan and check_hw_limits on
 * reference_hardware, averages the dark and reference scans into the
 * record's dark_spectrum and reference_spectrum (and the output's copies),
 * then runs check_reference_spectra_limits,
 * check_raw_spectra_outliers_reference and check_reference_scans_stability.
 * Codes appear in that order. No scans give NaN spectra, which no spectrum
 * check can fail. */
ORVANE_API void run_test_reference(reference_input *reference, analysis_output *output,
                                   const check_limits *limits);

/* Analyses one sample end to end, every stage whatever the earlier ones
 * found, codes in stage order: clears output; check_hw_nan and
 * check_hw_limits on sample_hardware, check_hw_stability;
 * calculate_sample_from_scans; check_sample_scans_outliers,
 * check_raw_spectra_outliers_sample; the vendral spectrum of the sample
 * spectrum (n values of stack), check_vendral_limits and
 * check_vendral_outliers on it, then its resampling onto calibration_axis
 * (mode 1); results by method: "sbc" calculate_results_sbc and
 * check_milligrams, "gpr" calculate_results_gpr and check_milligrams only
 * with total models, any other text (compared whole: "sbc " or "SBC" is
 * none) no results; check_percentages; check_blockage when blockage_mode
 * is 1. The output's dark and reference copies stay cleared;
 * running_averages and outlier_flag are not written. */
ORVANE_API void run_calculate(sample_input *sample, analysis_output *output,
                              const check_limits *limits);

/* Runs check_hw_nan and check_hw_limits on reference_hardware. Does not
 * clear output: codes are appended, tests whose flag bit is set are skipped. */
ORVANE_API void run_test_hardware(const reference_input *reference, analysis_output *output,
                                  const check_limits *limits);

/* ======================================================================== */
/* Output record and flags                                                  */
/* ======================================================================== */

/* Zeroes the output's three spectrum copies (n = *input->pixel_count),
 * total_milligrams, milligrams and percentages (c = *constituent_count),
 * error_count, the first capacity entries of errors and the six flag bytes.
 * flow_rate, scan_percentages, running_averages, the scan statistics and
 * outlier_flag are left as they are. */
ORVANE_API void initialize_output_structure(const sample_input *input, analysis_output *output,
                                            uint32_t capacity);

/* Sets flag bit `bit` (0..47; bit 0 is 0x80 of byte 0). Never clears a bit.
 * A bit outside 0..47 does nothing. */
ORVANE_API void flipbit_in_array(int32_t bit, unsigned char *flags);

/* Returns 1 when flag bit `bit` is set, else 0 (also for a bit outside 0..47). */
ORVANE_API int nth_bit_in_array(int32_t bit, const unsigned char *flags);

/* Prints "Errors: " and each code followed by a blank, then a newline, to
 * standard output; prints nothing when the list is empty. */
ORVANE_API void print_errors(const analysis_output *output);

/* ======================================================================== */
/* Measurement processing                                                   */
/* ======================================================================== */

/* Averages the reference_scan_count dark and reference scans pixel by pixel
 * into the record's dark_spectrum and reference_spectrum and copies both
 * into the output. No scans: NaN at every pixel. */
ORVANE_API void calculate_references_from_scans(reference_input *reference,
                                                analysis_output *output);

/* Screens every sample scan: its vendral peak over first_pixel..last_pixel
 * (on the pixel axis), then on the resampled scan its total milligrams
 * ("sbc", or "gpr" with total models) and, when mahalanobis_screening is 1,
 * the Mahalanobis distance of its values at first_pixel, first_pixel + 2,
 * ... ((window_pixel_count - 1) / 2 + 1 points) scaled to 0..1. Rejects as
 * many odd as even scans (each parity walked once from the lowest; when it
 * runs out the counts stay unequal) and averages the kept scans in scan
 * order (all scans when none is kept) into sample_spectrum of the record
 * and the output; writes accepted_scan_count, accepted_scan_percentage =
 * 100 x (accepted / m) and, when scan_results_enabled, one row of
 * percentages per averaged scan into scan_percentages. The milligram test
 * overwrites the output's milligrams, total_milligrams and flow_rate scan
 * by scan, the per-scan results every result field. A window_pixel_count
 * of 0, or one whose points run past the spectrum, screens no shape. Stack
 * grows with n + m + window. No scans: NaN spectrum and percentage. */
ORVANE_API void calculate_sample_from_scans(sample_input *sample, analysis_output *output,
                                            const check_limits *limits);

/* target[p] = (reference - dark) / (sample - dark) - 1 for the n pixels;
 * unguarded (sample = dark gives an infinity or NaN). */
ORVANE_API void calculate_vendral(const sample_input *sample, double *target);

/* Resamples spectrum (n values) from pixel_axis onto calibration_axis in
 * place: mode 0 linear, mode 1 smoothing spline with smoothing_lambda, any
 * other mode leaves it unchanged. */
ORVANE_API void calculate_to_new_x_axis(const sample_input *sample, double *spectrum,
                                        int16_t mode);

/* flow_rate = total_milligrams * flow_factor; NaN when flow_factor is NULL. */
ORVANE_API void calculate_flow_rate(const sample_input *sample, analysis_output *output);

/* Linear-model milligrams: per constituent the dot product of coefficients
 * and spectrum, scaled by milligram_slope and milligram_intercept (NaN: not
 * applied), replaced by host-supplied milligrams (in the model's order) when
 * dft_milligrams is enabled (1). An "oil" vector whose absolute values sum
 * to s < 10 stands for a fixed share: oil = s / (100 - s) x (protein +
 * carbohydrate). Constituents are found by name, the last of equal names
 * winning, else at positions protein 0, carbohydrate 2, oil 3; a model too
 * small for the oil or carbohydrate position has no oil rule.
 * total_milligrams = the sum. Does not write flow_rate. */
ORVANE_API void calculate_milligrams_sbc(const sample_input *sample, const double *spectrum,
                                         analysis_output *output);

/* Percentages from milligrams and total_milligrams T: below 20 mg all 0
 * (milligrams kept). Moisture (by name, else position 0) as a share of T,
 * the others of T minus moisture; per constituent percentage_slope,
 * percentage_intercept, bias_slope, bias_intercept (NaN: skipped); to the
 * wet basis; carbohydrate (by name, else position 0) by difference from
 * 100; milligrams rescaled to the wet shares of T; each reported on the wet
 * basis ("wet") or on that of its fixed_moisture (any other text, moisture
 * included). */
ORVANE_API void calculate_percentages(const sample_input *sample, analysis_output *output);

/* calculate_milligrams_sbc, the flow rate, then calculate_percentages. */
ORVANE_API void calculate_results_sbc(const sample_input *sample, const double *spectrum,
                                      analysis_output *output);

/* GPR results of a resampled spectrum: with total models, total_milligrams
 * (calculate_total_milligrams_gpr) and flow_rate; then the constituent path
 * the calibration's domain names ("milligram" or "percentage", any other
 * text: none); then, when dft_milligrams is enabled, the host-supplied
 * milligrams (calculate_dft_milligrams_gpr) and flow_rate again from their
 * total. Without total models total_milligrams is read, not written. */
ORVANE_API void calculate_results_gpr(const sample_input *sample, const double *spectrum,
                                      analysis_output *output);

/* ---- Diagnostics: pass flags next to the values they judged ------------- */

/* Each of the three temperatures against its inclusive range (a NaN
 * temperature fails, a NaN end switches its side off); copies them into the
 * output. */
ORVANE_API void calculate_diagnostics_temperature(const diagnostics_input *input,
                                                  diagnostics_output *output);
/* The level against its inclusive range (NaN fails), and the largest
 * absolute deviation of the mean of the first scans_per_group scans from
 * reference_spectrum over the window first_pixel..last_pixel (NaN
 * differences passed over; an empty window or no scans give 0):
 * deviation_ok is 0 only when it exceeds deviation_limit. */
ORVANE_API void calculate_diagnostics_spectrum_level(const diagnostics_input *input,
                                                     diagnostics_output *output);
/* Noise level of group_count groups of scans_per_group scans: the median m
 * of the leading min(g, n) singular values of the column-centred g x n
 * matrix of group means, scaled as
 *   noise = ((sqrt((s - 1) / (g - 1)) / sqrt(c)) * F / 4.2902137876141255) * m
 * with c = noise_average_count and F from noise_scale_code (0x300, 0x500,
 * ... 0xF00 give 50, 100, ... 350; any other code is itself the factor).
 * One group gives NaN, no group a NaN median; fewer than 3 pixels print
 * the message of singular_values and give NaN. noise_ok is 0 only when
 * noise > noise_limit (NaN passes). Scratch: about 2 g n doubles. */
ORVANE_API void calculate_diagnostics_noise_level(const diagnostics_input *input,
                                                  diagnostics_output *output);
/* The same as calculate_diagnostics_temperature. */
ORVANE_API void run_calculate_diagnostics_temperature(const diagnostics_input *input,
                                                      diagnostics_output *output);
/* The same as calculate_diagnostics_spectrum_level. */
ORVANE_API void run_calculate_diagnostics_spectrum_level(const diagnostics_input *input,
                                                         diagnostics_output *output);
/* The same as calculate_diagnostics_noise_level. */
ORVANE_API void run_calculate_diagnostics_noise_level(const diagnostics_input *input,
                                                      diagnostics_output *output);

/* ---- Running average ---------------------------------------------------- */

/* Robust average per constituent of a history of history_row_count rows of
 * constituent_count values (row-major) into running_averages: values that
 * are NaN or not above 0.1 are dropped, and when the rest scatter (sample
 * standard deviation >= 0.2) those with |z| not below
 * running_average_z_limit. No value left: NaN. */
ORVANE_API void calculate_running_average(const double *history, const sample_input *sample,
                                          analysis_output *output, const check_limits *limits);
/* The same as calculate_running_average. */
ORVANE_API void run_average(const double *history, const sample_input *sample,
                            analysis_output *output, const check_limits *limits);

/* ---- Outlier screening of result series --------------------------------- */

/* Sets outlier_flag of *count results: 1 for results with errors; the
 * others are detrended (moving mean over *window) on protein and moisture
 * and tested with method 1 z-score, 2 median, 3 GESD (other: no test).
 * Fewer than five error-free results: no test. */
ORVANE_API void calculate_find_outliers(const int32_t *count, const uint32_t *method,
                                        const int32_t *window, analysis_output *results);
/* The same as calculate_find_outliers. */
ORVANE_API void run_find_outliers(const int32_t *count, const uint32_t *method,
                                  const int32_t *window, analysis_output *results);

/* ---- Benchtop ----------------------------------------------------------- */

/* Per-constituent mean, median, minimum, maximum and sample standard
 * deviation of the percentages of the results not flagged as outliers
 * (outliers screened first when *window > 0). A constituent without values
 * keeps its previous statistics. */
ORVANE_API void calculate_benchtop_output(const int32_t *count, const uint32_t *method,
                                          const int32_t *window, const sample_input *sample,
                                          analysis_output *results, benchtop_result *statistics);

/* Auto-stop decision from the vendral peaks (pixels 8..58 from 0) of the
 * *count measurements so far and the latest *lookback of them: 1 stop,
 * 0 go on. Fewer than 59 pixels: 0. */
ORVANE_API uint32_t calculate_benchtop_autostop(const int32_t *count, const int32_t *lookback,
                                                const sample_input *measurements,
                                                const check_limits *limits);
/* The same as calculate_benchtop_output. */
ORVANE_API void run_benchtop_output(const int32_t *count, const uint32_t *method,
                                    const int32_t *window, const sample_input *sample,
                                    analysis_output *results, benchtop_result *statistics);
/* true exactly when calculate_benchtop_autostop returns non-zero. */
ORVANE_API bool run_benchtop_autostop(const int32_t *count, const int32_t *lookback,
                                      const sample_input *measurements,
                                      const check_limits *limits);

/* ---- Hectolitre weight -------------------------------------------------- */

/* hectolitre_weight = (mass / volume) * slope + intercept, per grain
 * ("wheat", "barley", "oat", "rye"; a zero grain switch byte or another text
 * selects slope 0.1, intercept 0), converted by unit ("lb_bu_usa",
 * "lb_bu_imperial"; other texts: kg/hl). A negative volume is replaced by
 * 1.0, also in the caller's variable. */
ORVANE_API void calculate_hectolitre_weight(const double *mass, double *volume,
                                            const char *grain, const char *grain_switch,
                                            const char *unit, benchtop_result *result);

/* ---- Combining two analyses --------------------------------------------- */

/* Sets every bias slope of the target's calibration to 1 and its bias
 * intercept to first[i].bias_intercept + second[i].bias_intercept ("sbc":
 * all constituent_count constituents; "gpr": the four constituents, reading
 * the sources at positions 0..3, and 0 for those the first constituent
 * model has no target for, or all four when there is no constituent
 * model). The second source is read after the first is stored, so a second
 * source that is the target itself doubles the first. Any other method
 * changes nothing. */
ORVANE_API void calculate_combine_iba(const sbc_constituent *first, const sbc_constituent *second,
                                      sample_input *target);
/* The same as calculate_combine_iba. */
ORVANE_API void combine_iba(const sbc_constituent *first, const sbc_constituent *second,
                            sample_input *target);

/* ======================================================================== */
/* Quality checks (codes are appended to the output's error list)          */
/* ======================================================================== */

/* 90001..90004 for NaN readings 0..3 (an infinity is not NaN); skips a
 * reading whose bit is set. */
ORVANE_API void check_hw_nan(const hardware_input *readings, analysis_output *output);
/* Limit codes 101xx..104xx of readings 0..5, reading by reading (reading 2:
 * 10310, then the warning band 10330, then 10320). Strict: a reading equal
 * to a limit passes. A NaN reading is skipped, and each test whose flag bit
 * is already set. */
ORVANE_API void check_hw_limits(const hardware_input *readings, analysis_output *output,
                                const check_limits *limits);
/* Drift codes 10510..10810: readings 0..3 of sample_hardware moved by more
 * than their drift limit from reference_hardware, when the reference-time
 * value lay strictly inside its limits. Raised whatever the flag bits hold. */
ORVANE_API void check_hw_stability(const sample_input *sample, analysis_output *output,
                                   const check_limits *limits);

/* 20110/20120 (dark window minimum/maximum), 20310/20320 (reference window
 * maximum), over pixels first_pixel..last_pixel; NaN pixels are passed
 * over. */
ORVANE_API void check_reference_spectra_limits(const reference_input *reference,
                                               analysis_output *output,
                                               const check_limits *limits);
/* 30110 when the spread of the sum-normalised reference scans exceeds
 * reference_scan_spread_limit: the sample standard deviation of their
 * distances to the mean scan (over all n pixels), shifted by the smallest.
 * Reads the scans in place (stack grows with n + m). No scans: spread 0; a
 * scan summing to zero: NaN, no code. */
ORVANE_API void check_reference_scans_stability(const reference_input *reference,
                                                analysis_output *output,
                                                const check_limits *limits);
/* 30100 once when a window pixel of the reference spectrum has a ratio to
 * the mean of its neighbours outside the spike limits. The window is
 * first_pixel..last_pixel; only its pixels with both neighbours inside the
 * spectrum are tested, so pixel 1 and pixel n never are, and an empty
 * window raises nothing. */
ORVANE_API void check_raw_spectra_outliers_reference(const reference_input *reference,
                                                     analysis_output *output,
                                                     const check_limits *limits);

/* 30200 once: the spike test of the reference check on sample_spectrum,
 * over first_pixel..last_pixel (pixel 1 and pixel n are never tested). */
ORVANE_API void check_raw_spectra_outliers_sample(const sample_input *sample,
                                                  analysis_output *output,
                                                  const check_limits *limits);
/* 30300 when no scan was accepted (and nothing more), else 30310 when the
 * accepted-scan percentage lies below accepted_scans_min_percentage. */
ORVANE_API void check_sample_scans_outliers(analysis_output *output, const check_limits *limits);
/* 40110, then 40120: the maximum of the vendral spectrum over
 * first_pixel..last_pixel (NaN pixels passed over) below
 * vendral_peak_min_limit, above vendral_peak_max_limit. */
ORVANE_API void check_vendral_limits(const uint32_t *first_pixel, const uint32_t *last_pixel,
                                     const double *vendral, analysis_output *output,
                                     const check_limits *limits);
/* 50100: the largest difference over first_pixel..last_pixel between the
 * vendral spectrum and its 7-point quadratic Savitzky-Golay smoothing (of
 * all pixels; three at each end copied) above vendral_noise_limit. */
ORVANE_API void check_vendral_outliers(const uint32_t *pixel_count, const uint32_t *first_pixel,
                                       const uint32_t *last_pixel, const double *vendral,
                                       analysis_output *output, const check_limits *limits);
/* Marks the non-finite interior pixels (1..n-2 from 0) of spectrum. 50200,
 * spectrum unchanged: a marked centre (pixels 2..min(60, n-3)) with another
 * mark within two pixels, or more than three marks. Otherwise each marked
 * centre becomes the value at its x of the cubic through the two pixels on
 * each side (marks outside the centres stay) and 50300 is raised. No mark,
 * or n <= 2: nothing. Does not clear output. */
ORVANE_API void check_pixel_nans_and_interpolate(const sample_input *sample, double *spectrum,
                                                 analysis_output *output);

/* 60110: total_milligrams below milligrams_min_limit. 60120: above
 * milligrams_max_limit with blockage_mode 0; with blockage_mode 1 only
 * while below blockage_milligrams_limit; never in another mode. */
ORVANE_API void check_milligrams(const sample_input *sample, analysis_output *output,
                                 const check_limits *limits);
/* 70130 (some percentage NaN), 70110 (some below its min), 70120 (some
 * above its max), each once and in that order; per constituent its own
 * percentage_limits element. Method "sbc" below 20 mg is not judged;
 * another method's percentages always are. */
ORVANE_API void check_percentages(const sample_input *sample, analysis_output *output,
                                  const check_limits *limits);
/* 80010 when total_milligrams lies above blockage_milligrams_limit.
 * Otherwise the current and the stored spectra, divided by the current
 * spectrum's window maximum and 0 outside the window, are compared: when
 * some stored spectrum lies farther than blockage_distance_limit from the
 * current one and some farther than blockage_history_distance_limit from
 * their mean, the flow varies (no code); else 80000 when the standard
 * deviation of the cosine similarities to the current spectrum or to the
 * mean lies below its spread limit. Stack grows with n + h. */
ORVANE_API void check_blockage(const sample_input *sample, analysis_output *output,
                               const check_limits *limits);

/* Picks the kernel reading of the batch that differs most from its
 * reference reading into result->kernel_temperature (NaN when none; usable
 * readings: reference -99..60, kernels -40..80) and appends 10910, 10920
 * and 10930 to every one of the *count outputs, after the codes they hold;
 * a full list takes no more. */
ORVANE_API void check_kernel_temperature(const int32_t *count, const sample_input *samples,
                                         analysis_output *outputs, const check_limits *limits,
                                         benchtop_result *result);
/* check_kernel_temperature with the last two arguments exchanged. */
ORVANE_API void run_benchtop_kernel_temperature_test(const int32_t *count,
                                                     const sample_input *samples,
                                                     analysis_output *outputs,
                                                     benchtop_result *result,
                                                     const check_limits *limits);

/* ======================================================================== */
/* GPR kernels: covariance of a and b (d features); d = 0 or a = b gives     */
/* sigma squared. theta: l, sigma (rational quadratic: l, alpha, sigma); the */
/* ard_ kernels: l_1..l_d, sigma (rational quadratic: l_1..l_d, alpha, sigma) */
/* ======================================================================== */
/* Length scales and alpha must be positive (nothing is checked). The
 * difference a - b takes d values of stack scratch. A prediction evaluates
 * the kernel its model names once per training vector, with the same bits. */

ORVANE_API double squared_exp_kernel(uint32_t d, const double *theta, const double *a,
                                     const double *b);
ORVANE_API double exp_kernel(uint32_t d, const double *theta, const double *a, const double *b);
ORVANE_API double matern32_kernel(uint32_t d, const double *theta, const double *a,
                                  const double *b);
ORVANE_API double matern52_kernel(uint32_t d, const double *theta, const double *a,
                                  const double *b);
ORVANE_API double rationalquadratic_kernel(uint32_t d, const double *theta, const double *a,
                                           const double *b);
ORVANE_API double ard_squared_exp_kernel(uint32_t d, const double *theta, const double *a,
                                         const double *b);
ORVANE_API double ard_exp_kernel(uint32_t d, const double *theta, const double *a,
                                 const double *b);
ORVANE_API double ard_matern32_kernel(uint32_t d, const double *theta, const double *a,
                                      const double *b);
ORVANE_API double ard_matern52_kernel(uint32_t d, const double *theta, const double *a,
                                      const double *b);
ORVANE_API double ard_rationalquadratic_kernel(uint32_t d, const double *theta, const double *a,
                                               const double *b);

/* ======================================================================== */
/* GPR results (constituents indexed protein, moisture, carbohydrate, oil)  */
/* ======================================================================== */

/* total_milligrams = mean over the total models of p * milligram_slope +
 * milligram_intercept, p the raw prediction of the model's first target on
 * its own preprocessed copy of spectrum (input_count values of the first
 * model). No models: NaN, and no model is read. A model whose kernel or
 * basis text names nothing known predicts NaN. */
ORVANE_API void calculate_total_milligrams_gpr(const gpr_calibration *calibration,
                                               const double *spectrum, analysis_output *output);
/* Constituent milligrams and percentages from models that predict
 * milligrams, the targets found by name in the first constituent model.
 * Per model: protein, carbohydrate and oil as percentages of the dry matter
 * (without an "oil" target oil is default_oil % of it), moisture of the whole,
 * each mapped by its target's percentage slope and intercept. Models whose
 * protein or moisture is a GESD outlier are dropped, the rest averaged and
 * bias-corrected; carbohydrate is 100 - protein - oil; milligrams are the
 * shares of total_milligrams (read: compute it first); the percentages are
 * then reported on each constituent's moisture basis. No models, or no
 * "protein" or "moisture" target: all eight values NaN. */
ORVANE_API void calculate_milligram_domain_gpr(const gpr_calibration *calibration,
                                               const double *spectrum, analysis_output *output);
/* As calculate_milligram_domain_gpr, from models that predict percentages
 * (mapped by each target's percentage slope and intercept; without an "oil"
 * target oil is default_oil). total_milligrams only scales the milligrams. */
ORVANE_API void calculate_percentage_domain_gpr(const gpr_calibration *calibration,
                                                const double *spectrum, analysis_output *output);
/* milligrams = the constituent_count host-supplied milligrams of
 * dft_milligrams, total_milligrams their sum, percentages their shares of it
 * (wet basis); then protein, carbohydrate and oil go to the "dry" or "fixed"
 * basis their gpr_constituent names (only those below constituent_count;
 * none when it is below 2). No bias, no screening; flow_rate not written. */
ORVANE_API void calculate_dft_milligrams_gpr(const sample_input *sample, analysis_output *output);

/* ======================================================================== */
/* Vector and statistics primitives                                         */
/* n <= 0 is an empty vector: nothing is read. Ranges first..last include    */
/* both ends; x[first] is read even for an empty range. Sums run from 0.0    */
/* in ascending index order. Outputs may alias inputs element-wise.          */
/* ======================================================================== */

/* Prints each value as "%f\n"; nothing for n <= 0. */
ORVANE_API void print_vector(int32_t n, const double *x);
/* Arithmetic mean; n = 0 gives NaN. */
ORVANE_API void mean(int32_t n, const double *x, double *result);
/* Mean of x[first..last]; first = last + 1 gives NaN. */
ORVANE_API void mean_lims(int32_t first, int32_t last, const double *x, double *result);
/* Sample standard deviation about *mean (divisor n - 1); n = 1 gives 0,
 * n <= 0 gives -0.0. */
ORVANE_API void stdev(int32_t n, const double *x, const double *mean, double *result);
/* out[i] = (x[i] - *mean) / *sd; unguarded. */
ORVANE_API void z_score(int32_t n, const double *x, const double *mean, const double *sd,
                        double *out);
/* -1 if *a is NaN; else 1 if *a >= *b, else 0 (0 also when *b is NaN). */
ORVANE_API int32_t is_larger(const double *a, const double *b);
/* -1 if *a is NaN; else 1 if *a <= *b, else 0 (0 also when *b is NaN). */
ORVANE_API int32_t is_smaller(const double *a, const double *b);
/* Median of x[0..n-1], x unchanged; n <= 0 gives NaN. NaN values sort
 * after every number. */
ORVANE_API void get_median(int32_t n, const double *x, double *result);
/* Smallest value of x[first..last]; NaN values are passed over. */
ORVANE_API void get_min(int32_t first, int32_t last, const double *x, double *result);
/* Largest value of x[first..last]; NaN values are passed over. */
ORVANE_API void get_max(int32_t first, int32_t last, const double *x, double *result);
/* Largest value and its index into x; strict, so ties keep the lowest index
 * and a NaN at x[first] stays. */
ORVANE_API void get_max_i(int32_t first, int32_t last, const double *x, double *result,
                          int32_t *index);
/* Largest absolute value of x[first..last]; NaN values are passed over. */
ORVANE_API void get_absmax(int32_t first, int32_t last, const double *x, double *result);
/* Smallest and largest value of x[first..last]; NaN values are passed over.
 * The running values are kept in *min and *max and read back at each
 * element: result places inside the range, or one place for both, take part
 * in the scan. */
ORVANE_API void get_min_max(int32_t first, int32_t last, const double *x, double *min,
                            double *max);
/* x[i] = x[i] op *s, in place. */
ORVANE_API void vec_add_scalar(int32_t n, const double *s, double *x);
ORVANE_API void vec_subtract_scalar(int32_t n, const double *s, double *x);
ORVANE_API void vec_multiply_scalar(int32_t n, const double *s, double *x);
ORVANE_API void vec_divide_scalar(int32_t n, const double *s, double *x);
/* Sum and sum of absolute values; n <= 0 gives 0. */
ORVANE_API void vec_sum(int32_t n, const double *x, double *result);
ORVANE_API void vec_abssum(int32_t n, const double *x, double *result);
/* out[i] = a[i] op b[i]; out may be a or b. */
ORVANE_API void vec_add(int32_t n, const double *a, const double *b, double *out);
ORVANE_API void vec_mult(int32_t n, const double *a, const double *b, double *out);
ORVANE_API void vec_diff(int32_t n, const double *a, const double *b, double *out);
ORVANE_API void vec_absdiff(int32_t n, const double *a, const double *b, double *out);
/* Dot product; n <= 0 gives 0. */
ORVANE_API void vec_dot(int32_t n, const double *a, const double *b, double *result);
/* Euclidean distance; n <= 0 gives 0. */
ORVANE_API void vec_distance(int32_t n, const double *a, const double *b, double *result);
/* a.b / (|a| |b|); n <= 0 or a zero vector gives NaN or an infinity. */
ORVANE_API void cosine_similarity(int32_t n, const double *a, const double *b, double *result);

/* ======================================================================== */
/* Matrix products (row-major)                                              */
/* ======================================================================== */

/* out[j] = sum over k = first..last of v[k] * M[k*m + j] for j in the
 * window, 0 elsewhere; first > last gives m zeros. */
ORVANE_API void vecmat_dot(int32_t m, int32_t first, int32_t last, const double *v,
                           const double *M, double *out);
/* The same, summed in blocks of four terms; the one to three terms left
 * over are added one at a time. first >= last gives m zeros. */
ORVANE_API void vecmat_dot4(int32_t m, int32_t first, int32_t last, const double *v,
                            const double *M, double *out);
/* out (n x p) = A * B with B m x p and row i of A read from A[i*n]
 * (row stride n). n <= 0 or p <= 0 writes nothing. */
ORVANE_API void mat_dot(int32_t n, int32_t m, int32_t p, const double *A, const double *B,
                        double *out);
/* sqrt(d . (d^T S)) with d = x - mean, d^T S restricted to the window;
 * m <= 0 gives 0, an indefinite S can give NaN. */
ORVANE_API double mahalanobis_distance(int32_t m, int32_t first, int32_t last, const double *x,
                                       const double *mean, const double *S);

/* ======================================================================== */
/* Interpolation and splines: y (n values at x) becomes the values at xnew  */
/* ======================================================================== */

/* x strictly increasing, xnew non-decreasing and inside x for the values
 * to be interpolations. Points off the axis are extrapolated as each routine
 * states; no search along the axes ever leaves the arrays. */

/* Piecewise-linear; y[0] keeps its input value. A point below x[0] or
 * above x[n-1] extends the first or the last interval's line; a point behind
 * an earlier one stays on that one's interval. n <= 1 changes nothing and
 * reads nothing. Scratch: n doubles. */
ORVANE_API void linear_interpolation(const double *x, const double *xnew, int32_t n, double *y);
/* Interpolating cubic spline, end slopes those of the end intervals, the line
 * through the two end points beyond either end of the axis. n <= 1 changes
 * nothing and reads nothing. Scratch: 2n doubles. */
ORVANE_API void cubic_spline(const double *x, const double *xnew, int32_t n, double *y);
/* Cubic smoothing spline with parameter 0 < *lambda <= 1 (1 interpolates:
 * the natural spline). y[0] comes from segment 1 extended back to xnew[0];
 * below the axis segment 1 is extended, above it the last segment. A middle
 * point that finds no segment (NaN, or behind the previous point) keeps its
 * input value. n <= 2 changes nothing and reads nothing, *lambda included.
 * Scratch: 4n doubles. */
ORVANE_API void cubic_spline_smooth(const double *x, const double *xnew, int32_t n, double *y,
                                    const double *lambda);

/* ======================================================================== */
/* Derivatives and filters                                                  */
/* ======================================================================== */

/* y becomes its first derivative for spacing *step (five-point interior,
 * two-point ends); n = 1 or 2 gives NaN, n <= 0 nothing. */
ORVANE_API void first_derivative(int32_t n, const double *step, double *y);
/* y becomes its second derivative; n = 1 or 2 gives NaN, n <= 0 nothing. */
ORVANE_API void second_derivative(int32_t n, const double *step, double *y);
/* out = y smoothed with the Savitzky-Golay row for order and window (5, 7
 * or 9 points, degree 2/3 or 4/5); the (window - 1) / 2 values at each end
 * are copied. An unsupported pair copies y. out must not be y. */
ORVANE_API void savitzkygolay(int32_t n, int32_t order, int32_t window, const double *y,
                              double *out);
/* Centred moving mean with flat ends; out must not be x. */
ORVANE_API void moving_mean(int32_t n, int32_t window, const double *x, double *out);

/* ======================================================================== */
/* Polynomial fits ("a" is the coefficient of the highest power)            */
/* ======================================================================== */

/* Least-squares line y = intercept + slope * x; n = 0 gives NaN. */
ORVANE_API void polyfit1(int32_t n, const double *x, const double *y, double *intercept,
                         double *slope);
/* The line y = a x + b through two points. */
ORVANE_API void polynomial_coefficients_1(const double *x, const double *y, double *a, double *b);
/* The parabola y = a x^2 + b x + c through three points. */
ORVANE_API void polynomial_coefficients_2(const double *x, const double *y, double *a, double *b,
                                          double *c);
/* The cubic y = a x^3 + b x^2 + c x + d through four points. */
ORVANE_API void polynomial_coefficients_3(const double *x, const double *y, double *a, double *b,
                                          double *c, double *d);

/* ======================================================================== */
/* Singular values                                                          */
/* ======================================================================== */

/* The n singular values of the m x n row-major matrix a into w, descending
 * (m < n: the values from m on are 0 up to rounding); a is unchanged.
 * *flag = 1 when a value did not converge in 30 sweeps (NaN or infinity in
 * a, for one); w then holds the sorted working values, not all of them
 * singular values. m <= 0 gives n zeros. n < 3 prints
 * "\nERROR: Householder dimension too small" and a line end on standard
 * output, sets *flag = 1 and w[0..n-1] to NaN, and returns.
 * Scratch: (m + 1) n doubles (a copy of the matrix). */
ORVANE_API void singular_values(int32_t m, int32_t n, const double *a, double *w, int32_t *flag);

/* ======================================================================== */
/* Outlier tests: set flags[i] = 1 for outliers, never write 0; n <= 3 does */
/* nothing                                                                  */
/* ======================================================================== */

/* |z| > 3 and more than 0.2 from the mean. */
ORVANE_API void find_outliers_z_score(int32_t n, const double *x, uint32_t *flags);
/* More than 4.4478 median absolute deviations from the median and more than
 * 0.2 from the mean. */
ORVANE_API void find_outliers_median(int32_t n, const double *x, uint32_t *flags);
/* Generalised extreme Studentised deviate test at significance 0.05. */
ORVANE_API void find_outliers_gesd(int32_t n, const double *x, uint32_t *flags);
/* Critical t value of GESD for a series of m values (m <= 2: NaN). */
ORVANE_API double t_ppf(int32_t m);

/* ======================================================================== */
/* Byte scrambling                                                          */
/* ======================================================================== */

/* Exclusive-or of the bytes of data[start .. start + count - 1] with the
 * repeating key (restarting at the stretch's first byte); applying it twice
 * restores the data. An empty key changes nothing. */
ORVANE_API void xor_cipher_d(double *data, uint64_t start, uint64_t count, const char *key);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_H */

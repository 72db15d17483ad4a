// The library's records of pointers over storage they own, for the hosts in
// this tree: the command-line host, the tests and the fuzz harnesses.
//
// Each type holds the values one record points to and wires the record on
// demand (wired(), or a wire_* function for records made of parts). The
// array types are template parameters, so the same record serves plain
// vectors and the exactly sized heap blocks the fuzzers need to catch a read
// past an array:
//   Array<T>        a resizable array with data(), size(), operator[]
//   Fixed<T, N>     an array of exactly N elements (std::array, or a heap
//                   block of N)
//   Cell<T>         one value: T itself, or a heap block of one
// A record points into the object it was wired from, so wire it again after
// the object moved or an array was resized.
#ifndef ORVANE_HOST_OWNED_RECORDS_H
#define ORVANE_HOST_OWNED_RECORDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "orvane.h"

namespace orvane_owned {

template <typename T>
using vector = std::vector<T>;
template <typename T>
using plain = T;

// The address of a value or of the first element of an array. A storage
// type of a host's own adds an overload in its namespace (found by
// argument-dependent lookup).
template <typename T>
T *address(T &value) {
    return &value;
}
template <typename T>
const T *address(const T &value) {
    return &value;
}
template <typename T>
T *address(std::vector<T> &values) {
    return values.data();
}
template <typename T>
const T *address(const std::vector<T> &values) {
    return values.data();
}
template <typename T, std::size_t N>
T *address(std::array<T, N> &values) {
    return values.data();
}
template <typename T, std::size_t N>
const T *address(const std::array<T, N> &values) {
    return values.data();
}

// ---- Hardware readings ----------------------------------------------------

template <template <typename, std::size_t> class Fixed = std::array>
struct hardware {
    Fixed<double, 6> readings{};  // hw_reading_0 ... hw_reading_5
    Fixed<double, ORVANE_KERNEL_TEMPERATURE_COUNT> kernel_temperatures{};

    hardware_input wired() const {
        static constexpr const double *hardware_input::*fields[6] = {
            &hardware_input::hw_reading_0, &hardware_input::hw_reading_1,
            &hardware_input::hw_reading_2, &hardware_input::hw_reading_3,
            &hardware_input::hw_reading_4, &hardware_input::hw_reading_5};
        hardware_input r{};
        for (std::size_t i = 0; i < 6; ++i) r.*fields[i] = address(readings[i]);
        r.kernel_temperatures = address(kernel_temperatures);
        return r;
    }
};

// ---- Limits ---------------------------------------------------------------

// The 40 double limits of check_limits, in its order, each with a value that
// passes an ordinary measurement (the default of the tests and fuzzers).
#define ORVANE_DOUBLE_LIMITS(X)                                                     \
    X(mahalanobis_limit, 1e6)                                                       \
    X(dark_min_limit, 0.0)                                                          \
    X(dark_max_limit, 5000.0)                                                       \
    X(reference_peak_min_limit, 1000.0)                                             \
    X(reference_peak_max_limit, 60000.0)                                            \
    X(reference_scan_spread_limit, 0.01)                                            \
    X(spike_ratio_min, 0.5)                                                         \
    X(spike_ratio_max, 2.0)                                                         \
    X(vendral_peak_min_limit, 0.05)                                                 \
    X(vendral_peak_max_limit, 100.0)                                                \
    X(vendral_noise_limit, 1.0)                                                     \
    X(milligrams_min_limit, 20.0)                                                   \
    X(milligrams_max_limit, 5000.0)                                                 \
    X(running_average_z_limit, 2.0)                                                 \
    X(hw_reading_0_min, 0.0)                                                        \
    X(hw_reading_0_max, 100.0)                                                      \
    X(hw_reading_0_drift, 5.0)                                                      \
    X(hw_reading_1_min, 0.0)                                                        \
    X(hw_reading_1_max, 100.0)                                                      \
    X(hw_reading_1_drift, 5.0)                                                      \
    X(hw_reading_2_min, 0.0)                                                        \
    X(hw_reading_2_warning, 80.0)                                                   \
    X(hw_reading_2_max, 100.0)                                                      \
    X(hw_reading_2_drift, 5.0)                                                      \
    X(hw_reading_3_min, 0.0)                                                        \
    X(hw_reading_3_max, 100.0)                                                      \
    X(hw_reading_3_drift, 5.0)                                                      \
    X(hw_reading_4_5_min, 0.0)                                                      \
    X(hw_reading_4_5_max, 100.0)                                                    \
    X(kernel_temperature_min, -10.0)                                                \
    X(kernel_temperature_max, 45.0)                                                 \
    X(kernel_temperature_difference_limit, 15.0)                                    \
    X(blockage_distance_limit, 0.05)                                                \
    X(blockage_history_distance_limit, 0.05)                                        \
    X(blockage_similarity_spread_limit, 1e-6)                                       \
    X(blockage_history_similarity_spread_limit, 1e-6)                               \
    X(blockage_milligrams_limit, 10000.0)                                           \
    X(accepted_scans_min_percentage, 50.0)                                          \
    X(autostop_stability_limit, 0.05)                                               \
    X(autostop_empty_limit, 0.01)

struct double_limit {
    const char *name;
    double usual;
    const double *check_limits::*field;
};

inline constexpr std::size_t double_limit_count = 40;

#define ORVANE_LIMIT_ENTRY(name, usual) {#name, usual, &check_limits::name},
inline constexpr std::array<double_limit, double_limit_count> double_limits = {
    {ORVANE_DOUBLE_LIMITS(ORVANE_LIMIT_ENTRY)}};
#undef ORVANE_LIMIT_ENTRY

// The 40 limits as named fields, starting at their usual values.
struct named_limits {
#define ORVANE_LIMIT_FIELD(name, usual) double name = usual;
    ORVANE_DOUBLE_LIMITS(ORVANE_LIMIT_FIELD)
#undef ORVANE_LIMIT_FIELD

    // Limit i in the order of double_limits.
    double &limit(std::size_t i) { return this->*members[i]; }
    const double &limit(std::size_t i) const { return this->*members[i]; }

private:
#define ORVANE_LIMIT_MEMBER(name, usual) &named_limits::name,
    static constexpr double named_limits::*members[double_limit_count] = {
        ORVANE_DOUBLE_LIMITS(ORVANE_LIMIT_MEMBER)};
#undef ORVANE_LIMIT_MEMBER
};

// The limits with their arrays: the Mahalanobis screening (h + 1 mean
// values and the (h + 1)^2 inverse covariance) and one percentage range per
// constituent. `Doubles` holds the 40 double limits: named_limits, or an
// array of 40 in the order of double_limits.
template <template <typename> class Array = vector, typename Doubles = named_limits>
struct limits : Doubles {
    std::uint32_t mahalanobis_screening = 0;
    Array<double> mahalanobis_mean, mahalanobis_inverse_covariance;
    Array<double> percentage_min, percentage_max;

    const double *limit_address(std::size_t i) const {
        if constexpr (requires(const Doubles &d) { d.limit(i); }) {
            return &this->limit(i);
        } else {
            return &(*this)[i];
        }
    }

    // `records` has room for one percentage_limit per constituent.
    check_limits wired(percentage_limit *records) const {
        for (std::size_t i = 0; i < percentage_min.size(); ++i) {
            records[i] = percentage_limit{&percentage_min[i], &percentage_max[i], nullptr, nullptr};
        }
        check_limits r{};
        r.mahalanobis_screening = &mahalanobis_screening;
        r.mahalanobis_mean = mahalanobis_mean.data();
        r.mahalanobis_inverse_covariance = mahalanobis_inverse_covariance.data();
        r.percentage_limits = records;
        for (std::size_t i = 0; i < double_limit_count; ++i) {
            r.*(double_limits[i].field) = limit_address(i);
        }
        return r;
    }
};

// ---- Output ---------------------------------------------------------------

// An analysis_output's storage: arrays for n pixels, c constituents and
// rows of per-scan percentages, sized by the host.
template <template <typename> class Array = vector, template <typename> class Cell = plain,
          template <typename, std::size_t> class Fixed = std::array>
struct output {
    Array<double> milligrams, percentages, scan_percentages, running_averages;
    Array<double> dark_spectrum, reference_spectrum, sample_spectrum;
    Cell<double> total_milligrams{}, flow_rate{}, accepted_scan_percentage{};
    Cell<std::uint32_t> accepted_scan_count{}, error_count{};
    Fixed<std::uint32_t, ORVANE_ERROR_CAPACITY> errors{};
    Fixed<unsigned char, ORVANE_FLAG_BYTES> error_flags{};
    Cell<unsigned char> outlier_flag{};

    void size(std::size_t n, std::size_t c, std::size_t rows) {
        for (Array<double> *a : {&milligrams, &percentages, &running_averages}) a->resize(c);
        scan_percentages.resize(rows * c);
        for (Array<double> *a : {&dark_spectrum, &reference_spectrum, &sample_spectrum}) {
            a->resize(n);
        }
    }

    analysis_output wired() {
        analysis_output r{};
        r.milligrams = milligrams.data();
        r.total_milligrams = address(total_milligrams);
        r.flow_rate = address(flow_rate);
        r.percentages = percentages.data();
        r.scan_percentages = scan_percentages.data();
        r.running_averages = running_averages.data();
        r.dark_spectrum = dark_spectrum.data();
        r.reference_spectrum = reference_spectrum.data();
        r.sample_spectrum = sample_spectrum.data();
        r.accepted_scan_count = address(accepted_scan_count);
        r.accepted_scan_percentage = address(accepted_scan_percentage);
        r.error_count = address(error_count);
        r.errors = errors.data();
        r.error_flags = error_flags.data();
        r.outlier_flag = address(outlier_flag);
        return r;
    }

    // The codes in the error list, in the order they were raised.
    std::vector<std::uint32_t> codes() const {
        const std::uint32_t raised = *address(error_count);
        const std::uint32_t n = raised < ORVANE_ERROR_CAPACITY ? raised : ORVANE_ERROR_CAPACITY;
        return {errors.data(), errors.data() + n};
    }
};

// ---- Linear model ---------------------------------------------------------

// One constituent of a linear model. Slopes and intercepts start as NaN
// ("not applied").
template <template <typename> class Array = vector, template <typename> class Cell = plain,
          typename Text = std::string>
struct sbc {
    static constexpr double none = std::numeric_limits<double>::quiet_NaN();

    Text name;
    Array<double> coefficients;
    Cell<double> milligram_slope{none}, milligram_intercept{none};
    Cell<double> percentage_slope{none}, percentage_intercept{none};
    Cell<double> bias_slope{none}, bias_intercept{none};
    Text moisture_basis;
    Cell<double> fixed_moisture{};

    sbc_constituent wired() {
        sbc_constituent r{};
        r.name = name.c_str();
        r.coefficients = coefficients.data();
        r.milligram_slope = address(milligram_slope);
        r.milligram_intercept = address(milligram_intercept);
        r.percentage_slope = address(percentage_slope);
        r.percentage_intercept = address(percentage_intercept);
        r.bias_slope = address(bias_slope);
        r.bias_intercept = address(bias_intercept);
        r.moisture_basis = moisture_basis.c_str();
        r.fixed_moisture = address(fixed_moisture);
        return r;
    }
};

// ---- Measurement ----------------------------------------------------------

// A sample_input with storage for every field but the calibration's records
// (linear constituents, GPR calibration), which wire() takes.
template <template <typename> class Array = vector, template <typename> class Cell = plain,
          typename Text = std::string, typename Hardware = hardware<>>
struct measurement {
    Text method;
    std::uint32_t pixel_count = 0, sample_scan_count = 0, reference_scan_count = 0;
    std::uint32_t first_pixel = 1, last_pixel = 0, window_pixel_count = 0;
    std::uint32_t history_row_count = 0, scan_results_enabled = 0;
    std::uint32_t constituent_count = 0, blockage_mode = 0;
    Array<double> pixel_axis, dark_scans, reference_scans, sample_scans;
    Array<double> dark_spectrum, reference_spectrum, sample_spectrum, calibration_axis;
    Cell<double> smoothing_lambda{1.0}, flow_factor{};
    bool has_flow_factor = true;  // false: no flow factor (a NaN flow rate)
    Hardware reference_hardware, sample_hardware;
    std::uint32_t stored_count = 0;
    Array<double> current_spectrum, stored_spectra;
    std::uint32_t dft_enabled = 0;
    Array<double> dft_values;

    hardware_input reference_hardware_record{}, sample_hardware_record{};
    blockage_history blockage{};
    dft_milligrams dft{};
    sample_input record{};

    // Scan k of a scan array (n values).
    double *scan(Array<double> &scans, std::uint32_t k) {
        return scans.data() + static_cast<std::size_t>(k) * pixel_count;
    }

    sample_input *wire(sbc_constituent *sbc_records, gpr_calibration *gpr) {
        reference_hardware_record = reference_hardware.wired();
        sample_hardware_record = sample_hardware.wired();
        blockage.stored_count = &stored_count;
        blockage.current_spectrum = current_spectrum.data();
        blockage.stored_spectra = stored_spectra.data();
        dft.enabled = &dft_enabled;
        dft.milligrams = dft_values.data();

        sample_input &s = record;
        s.method = method.c_str();
        s.pixel_count = &pixel_count;
        s.sample_scan_count = &sample_scan_count;
        s.reference_scan_count = &reference_scan_count;
        s.first_pixel = &first_pixel;
        s.last_pixel = &last_pixel;
        s.window_pixel_count = &window_pixel_count;
        s.history_row_count = &history_row_count;
        s.scan_results_enabled = &scan_results_enabled;
        s.pixel_axis = pixel_axis.data();
        s.dark_scans = dark_scans.data();
        s.reference_scans = reference_scans.data();
        s.sample_scans = sample_scans.data();
        s.dark_spectrum = dark_spectrum.data();
        s.reference_spectrum = reference_spectrum.data();
        s.sample_spectrum = sample_spectrum.data();
        s.calibration_axis = calibration_axis.data();
        s.smoothing_lambda = address(smoothing_lambda);
        s.flow_factor = has_flow_factor ? address(flow_factor) : nullptr;
        s.constituent_count = &constituent_count;
        s.sbc_constituents = sbc_records;
        s.gpr_calibration = gpr;
        s.reference_hardware = &reference_hardware_record;
        s.sample_hardware = &sample_hardware_record;
        s.blockage_mode = &blockage_mode;
        s.blockage_history = &blockage;
        s.dft_milligrams = &dft;
        return &record;
    }
};

// ---- GPR calibration ------------------------------------------------------

// One predicted quantity of a model.
template <template <typename> class Array = vector, template <typename> class Cell = plain,
          typename Text = std::string>
struct gpr_target_values {
    Text name;
    Array<double> alpha, beta, kernel_parameters;
    Cell<double> milligram_slope{}, milligram_intercept{};
    Cell<double> percentage_slope{}, percentage_intercept{};

    gpr_target wired() const {
        gpr_target r{};
        r.name = name.c_str();
        r.alpha = alpha.data();
        r.beta = beta.data();
        r.kernel_parameters = kernel_parameters.data();
        r.milligram_slope = address(milligram_slope);
        r.milligram_intercept = address(milligram_intercept);
        r.percentage_slope = address(percentage_slope);
        r.percentage_intercept = address(percentage_intercept);
        return r;
    }
};

// A model's preprocessing switches, window and projection.
template <template <typename> class Array = vector, template <typename> class Cell = plain>
struct gpr_preprocessing_values {
    Cell<std::uint32_t> derivative_order{}, derivative{}, min_max_scaling{}, projection{},
        standardisation{}, baseline_removal{}, unit_length{};
    Array<double> projection_loadings;  // projection_input_count x feature_count
    Array<double> projection_center;    // projection_input_count
    Cell<std::uint32_t> window_start{}, window_end{}, projection_input_count{};

    gpr_preprocessing wired() const {
        gpr_preprocessing r{};
        r.derivative_order = address(derivative_order);
        r.derivative = address(derivative);
        r.min_max_scaling = address(min_max_scaling);
        r.projection = address(projection);
        r.standardisation = address(standardisation);
        r.baseline_removal = address(baseline_removal);
        r.unit_length = address(unit_length);
        r.projection_loadings = projection_loadings.data();
        r.projection_center = projection_center.data();
        r.window_start = address(window_start);
        r.window_end = address(window_end);
        r.projection_input_count = address(projection_input_count);
        return r;
    }
};

// The record of a model over its fields (input_count, training_count,
// feature_count, basis_count, target_count, basis_function, kernel), its
// training inputs and the records of its targets and preprocessing.
template <typename Model>
gpr_model wire_gpr_model(const Model &m, const double *training_inputs, const gpr_target *targets,
                         const gpr_preprocessing *preprocessing) {
    gpr_model r{};
    r.input_count = address(m.input_count);
    r.training_inputs = training_inputs;
    r.training_count = address(m.training_count);
    r.feature_count = address(m.feature_count);
    r.basis_count = address(m.basis_count);
    r.basis_function = m.basis_function.c_str();
    r.kernel = m.kernel.c_str();
    r.target_count = address(m.target_count);
    r.targets = targets;
    r.preprocessing = preprocessing;
    return r;
}

// The bias and reporting basis of one of the four GPR constituents.
template <template <typename> class Cell = plain, typename Text = std::string>
struct gpr_constituent_values {
    Cell<double> bias_slope{}, bias_intercept{};
    Text moisture_basis;
    Cell<double> fixed_moisture{};

    gpr_constituent wired() {
        gpr_constituent r{};
        r.bias_slope = address(bias_slope);
        r.bias_intercept = address(bias_intercept);
        r.moisture_basis = moisture_basis.c_str();
        r.fixed_moisture = address(fixed_moisture);
        return r;
    }
};

// The record of a calibration over its fields (max_feature_count, domain,
// default_oil, total_model_count, constituent_model_count) and the records
// of its models and four constituents.
template <typename Calibration>
gpr_calibration wire_gpr_calibration(const Calibration &c, const gpr_model *total_models,
                                     const gpr_model *constituent_models,
                                     gpr_constituent *constituents) {
    gpr_calibration r{};
    r.max_feature_count = address(c.max_feature_count);
    r.domain = c.domain.c_str();
    r.default_oil = address(c.default_oil);
    r.total_model_count = address(c.total_model_count);
    r.total_models = total_models;
    r.constituent_model_count = address(c.constituent_model_count);
    r.constituent_models = constituent_models;
    r.constituents = constituents;
    return r;
}

// ---- Diagnostics ----------------------------------------------------------

// The fields of diagnostics_input and diagnostics_output, in record order.
#define ORVANE_DIAGNOSTICS_COUNTS(X) \
    X(pixel_count) X(first_pixel) X(last_pixel) X(scans_per_group) X(group_count) \
    X(noise_scale_code) X(noise_average_count)
#define ORVANE_DIAGNOSTICS_LIMITS(X)                                                          \
    X(temperature_0_min) X(temperature_0_max) X(temperature_1_min) X(temperature_1_max)       \
    X(temperature_2_min) X(temperature_2_max) X(level_min) X(level_max) X(deviation_limit) \
    X(noise_limit)
#define ORVANE_DIAGNOSTICS_READINGS(X) X(temperature_0) X(temperature_1) X(temperature_2) X(level)
#define ORVANE_DIAGNOSTICS_RESULTS(X) \
    X(temperature_0) X(temperature_1) X(temperature_2) X(level) X(deviation) X(noise)

template <typename T>
struct diagnostics_field {
    const char *name;
    const T *diagnostics_input::*field;
};
struct diagnostics_result {
    const char *name;
    std::uint32_t *diagnostics_output::*flag;  // NAME_ok
    double *diagnostics_output::*value;
};

#define ORVANE_DIAGNOSTICS_ENTRY(name) {#name, &diagnostics_input::name},
inline constexpr diagnostics_field<std::uint32_t> diagnostics_counts[] = {
    ORVANE_DIAGNOSTICS_COUNTS(ORVANE_DIAGNOSTICS_ENTRY)};
inline constexpr diagnostics_field<double> diagnostics_limits[] = {
    ORVANE_DIAGNOSTICS_LIMITS(ORVANE_DIAGNOSTICS_ENTRY)};
inline constexpr diagnostics_field<double> diagnostics_readings[] = {
    ORVANE_DIAGNOSTICS_READINGS(ORVANE_DIAGNOSTICS_ENTRY)};
#undef ORVANE_DIAGNOSTICS_ENTRY
#define ORVANE_DIAGNOSTICS_RESULT(name) \
    {#name, &diagnostics_output::name##_ok, &diagnostics_output::name},
inline constexpr diagnostics_result diagnostics_results[] = {
    ORVANE_DIAGNOSTICS_RESULTS(ORVANE_DIAGNOSTICS_RESULT)};
#undef ORVANE_DIAGNOSTICS_RESULT

// The input record over counts, limits and readings held in arrays in the
// order of the tables above.
template <typename Counts, typename Limits, typename Readings>
diagnostics_input wire_diagnostics(const Counts &counts, const Limits &limits,
                                   const Readings &readings, const double *reference_spectrum,
                                   const double *scans) {
    diagnostics_input r{};
    for (std::size_t i = 0; i < std::size(diagnostics_counts); ++i) {
        r.*(diagnostics_counts[i].field) = &counts[i];
    }
    for (std::size_t i = 0; i < std::size(diagnostics_limits); ++i) {
        r.*(diagnostics_limits[i].field) = &limits[i];
    }
    for (std::size_t i = 0; i < std::size(diagnostics_readings); ++i) {
        r.*(diagnostics_readings[i].field) = &readings[i];
    }
    r.reference_spectrum = reference_spectrum;
    r.scans = scans;
    return r;
}

// The output record over six pass flags and six values, in the order of
// diagnostics_results.
inline diagnostics_output wire_diagnostics_output(std::uint32_t *flags, double *values) {
    diagnostics_output r{};
    for (std::size_t i = 0; i < std::size(diagnostics_results); ++i) {
        r.*(diagnostics_results[i].flag) = &flags[i];
        r.*(diagnostics_results[i].value) = &values[i];
    }
    return r;
}

// The diagnostics inputs as named fields.
struct diagnostics_values {
#define ORVANE_DIAGNOSTICS_COUNT(name) std::uint32_t name = 0;
#define ORVANE_DIAGNOSTICS_DOUBLE(name) double name = 0.0;
    ORVANE_DIAGNOSTICS_COUNTS(ORVANE_DIAGNOSTICS_COUNT)
    ORVANE_DIAGNOSTICS_LIMITS(ORVANE_DIAGNOSTICS_DOUBLE)
    ORVANE_DIAGNOSTICS_READINGS(ORVANE_DIAGNOSTICS_DOUBLE)
#undef ORVANE_DIAGNOSTICS_COUNT
#undef ORVANE_DIAGNOSTICS_DOUBLE
    std::vector<double> reference_spectrum;  // n
    std::vector<double> scans;               // scans of n

    diagnostics_input wired() const {
        diagnostics_input r{};
#define ORVANE_DIAGNOSTICS_WIRE(name) r.name = &name;
        ORVANE_DIAGNOSTICS_COUNTS(ORVANE_DIAGNOSTICS_WIRE)
        ORVANE_DIAGNOSTICS_LIMITS(ORVANE_DIAGNOSTICS_WIRE)
        ORVANE_DIAGNOSTICS_READINGS(ORVANE_DIAGNOSTICS_WIRE)
#undef ORVANE_DIAGNOSTICS_WIRE
        r.reference_spectrum = reference_spectrum.data();
        r.scans = scans.data();
        return r;
    }
};

}  // namespace orvane_owned

#endif

// Records of the library decoded from fuzz input, each owning its storage.
//
// Every array lives in a heap block of exactly the size the record promises
// (a zero-length array is a zero-length block, never a null pointer), so
// AddressSanitizer reports any read or write past it; texts are heap copies
// of exactly their length plus the terminator, so a comparison that reads
// past a short text is caught as well. The objects are not copyable: the
// records point into them.
#ifndef ORVANE_FUZZ_RECORDS_H
#define ORVANE_FUZZ_RECORDS_H

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../host/owned_records.h"
#include "fuzz_input.h"
#include "orvane.h"

namespace fuzz {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A heap array of exactly n elements, zero-initialised.
template <typename T>
class buffer {
public:
    buffer() : buffer(0) {}
    explicit buffer(std::size_t n) : data_(new T[n]()), size_(n) {}
    void resize(std::size_t n) {
        data_.reset(new T[n]());
        size_ = n;
    }
    T *data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    T &operator[](std::size_t i) const { return data_[i]; }
    T *begin() const { return data_.get(); }
    T *end() const { return data_.get() + size_; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_;
};

// One value in a heap block of its own, and an array of exactly N.
template <typename T>
struct cell : buffer<T> {
    explicit cell(T value = T{}) : buffer<T>(1) { (*this)[0] = value; }
};
template <typename T, std::size_t N>
struct exact : buffer<T> {
    exact() : buffer<T>(N) {}
};

// Addresses for the shared owning records (found by argument-dependent
// lookup).
template <typename T>
T *address(cell<T> &b) {
    return b.data();
}
template <typename T>
const T *address(const cell<T> &b) {
    return b.data();
}
template <typename T, std::size_t N>
T *address(exact<T, N> &b) {
    return b.data();
}
template <typename T, std::size_t N>
const T *address(const exact<T, N> &b) {
    return b.data();
}

// A NUL-terminated text in a heap block of its own length.
class text {
public:
    text() { set(""); }
    void set(const char *s) { set(s, std::strlen(s)); }
    void set(const char *s, std::size_t n) {
        chars_.resize(n + 1);
        std::memcpy(chars_.data(), s, n);
        chars_[n] = '\0';
    }
    const char *c_str() const { return chars_.data(); }

    // One of `choices`, or (one time in eight) up to eight bytes of the
    // input, stopping at a NUL.
    template <std::size_t N>
    void decode(input &in, const char *const (&choices)[N]) {
        if (in.chance(8)) {
            char raw[8];
            std::size_t n = in.in(0, 8);
            for (std::size_t i = 0; i < n; ++i) {
                raw[i] = static_cast<char>(in.byte());
                if (raw[i] == '\0') {
                    n = i;
                    break;
                }
            }
            set(raw, n);
            return;
        }
        set(in.pick(choices));
    }

private:
    buffer<char> chars_;
};

inline constexpr const char *method_texts[] = {"sbc", "gpr", "sbc", "gpr", "SBC", "sbc ", "gp", ""};
inline constexpr const char *constituent_names[] = {
    "protein", "moisture", "carbohydrate", "oil", "protein", "moisture",
    "carbohydrate", "oil", "Protein", "oil ", "ash", ""};
inline constexpr const char *basis_texts[] = {"wet", "dry", "fixed", "wet", "dry", "Wet", ""};

// ---- Hardware -------------------------------------------------------------

// Readings of one measurement: mostly inside the default limits below, with
// values of any kind when the input asks for them.
struct hardware : orvane_owned::hardware<exact> {
    hardware_input record{};

    void decode(input &in) {
        static constexpr double usual[6] = {10.0, 20.0, 30.0, 40.0, 50.0, 50.0};
        const bool any = in.chance(2);
        for (std::size_t i = 0; i < 6; ++i) readings[i] = any ? in.value() : usual[i];
        if (in.chance(2)) {
            in.fill(kernel_temperatures.data(), kernel_temperatures.size());
        } else {
            // Usable readings: -40 .. 80 degrees in whole degrees.
            for (double &t : kernel_temperatures) t = static_cast<double>(in.in(0, 120)) - 40.0;
        }
        wire();
    }

    const hardware_input *wire() {
        record = wired();
        return &record;
    }
};

// ---- Limits -------------------------------------------------------------------

// The 40 double limits in the order of check_limits (orvane_owned::
// double_limits), each in a heap block of its own.
struct limit_values {
    exact<double, orvane_owned::double_limit_count> values;
    double &operator[](std::size_t i) const { return values[i]; }
};

struct limits : orvane_owned::limits<buffer, limit_values> {
    buffer<percentage_limit> percentage_limits;
    check_limits record{};

    // c constituents; `points` screened window points of the Mahalanobis
    // screening (h + 1).
    void decode(input &in, std::size_t c, std::size_t points) {
        // All limits as usual (the defaults of the unit tests), all off
        // (NaN), or each of any kind; then a few set to any value.
        const std::uint8_t mode = in.byte() % 4;
        for (std::size_t i = 0; i < 40; ++i) {
            values[i] = mode == 0   ? in.value()
                        : mode == 1 ? NaN
                                    : orvane_owned::double_limits[i].usual;
        }
        const std::uint32_t overrides = in.in(0, 6);
        for (std::uint32_t k = 0; k < overrides; ++k) values[in.in(0, 39)] = in.value();

        static constexpr std::uint32_t screening[] = {0, 1, 1, 2};
        mahalanobis_screening = in.pick(screening);
        mahalanobis_mean.resize(points);
        mahalanobis_inverse_covariance.resize(points * points);
        in.fill(mahalanobis_mean.data(), points);
        if (in.chance(2)) {
            // The identity, scaled: a positive definite matrix.
            const double scale = in.positive();
            for (std::size_t i = 0; i < points; ++i) {
                mahalanobis_inverse_covariance[i * points + i] = scale;
            }
        } else {
            in.fill(mahalanobis_inverse_covariance.data(), points * points);
        }

        percentage_min.resize(c);
        percentage_max.resize(c);
        percentage_limits.resize(c);
        const bool usual = in.chance(2);
        for (std::size_t i = 0; i < c; ++i) {
            percentage_min[i] = usual ? 0.0 : in.value();
            percentage_max[i] = usual ? 100.0 : in.value();
        }
        wire();
    }

    const check_limits *wire() {
        record = wired(percentage_limits.data());
        return &record;
    }
};

// ---- Output -------------------------------------------------------------------

// An analysis_output for n pixels, c constituents and `rows` rows of per-scan
// percentages. Every value starts at a fixed pattern (the same for every
// decode), so that what the library leaves alone can be told apart.
struct output : orvane_owned::output<buffer, cell, exact> {
    static constexpr double pattern = -12345.678;
    static constexpr unsigned char flag_pattern = 0x5a;

    analysis_output record{};

    output() { size(0, 0, 0); }

    void size(std::size_t n, std::size_t c, std::size_t rows) {
        orvane_owned::output<buffer, cell, exact>::size(n, c, rows);
        for (buffer<double> *b : doubles()) {
            for (double &v : *b) v = pattern;
        }
        accepted_scan_count[0] = 77;
        error_count[0] = 0;
        for (std::uint32_t &e : errors) e = 0;
        for (unsigned char &f : error_flags) f = 0;
        outlier_flag[0] = flag_pattern;
        wire();
    }

    // A list that already holds codes, as the entries that do not clear the
    // record find it: up to 40 codes of any value with any flag bits.
    void decode_existing_codes(input &in) {
        error_count[0] = in.in(0, ORVANE_ERROR_CAPACITY);
        for (std::uint32_t i = 0; i < error_count[0]; ++i) {
            errors[i] = in.chance(2) ? in.u32() : 10000u + 10u * in.in(0, 8000);
        }
        for (unsigned char &f : error_flags) f = in.chance(2) ? 0 : in.byte();
    }

    std::array<buffer<double> *, 10> doubles() {
        return {&milligrams, &percentages, &scan_percentages, &running_averages,
                &dark_spectrum, &reference_spectrum, &sample_spectrum,
                &total_milligrams, &flow_rate, &accepted_scan_percentage};
    }

    analysis_output *wire() {
        record = wired();
        return &record;
    }
};

// ---- Linear model -------------------------------------------------------------

struct sbc_values : orvane_owned::sbc<buffer, cell, text> {
    // An optional correction: NaN (not applied) half the time.
    static double correction(input &in) { return in.chance(2) ? NaN : in.value(); }

    void decode(input &in, std::size_t n) {
        name.decode(in, constituent_names);
        coefficients.resize(n);
        in.fill(coefficients.data(), n);
        for (cell<double> *c : {&milligram_slope, &milligram_intercept, &percentage_slope,
                                &percentage_intercept, &bias_slope, &bias_intercept}) {
            (*c)[0] = correction(in);
        }
        moisture_basis.decode(in, basis_texts);
        fixed_moisture[0] = in.chance(2) ? 0.0 : in.value();
    }
};

// ---- GPR calibration ----------------------------------------------------------

inline constexpr const char *kernel_texts[] = {
    "squaredexponential", "exponential", "matern32", "matern52", "rationalquadratic",
    "ardsquaredexponential", "ardexponential", "ardmatern32", "ardmatern52",
    "ardrationalquadratic", "SquaredExponential", "gaussian"};
inline constexpr const char *basis_function_texts[] = {"none", "constant", "linear",
                                                       "purequadratic", "none", "constant",
                                                       "linear", "purequadratic", "quadratic"};
inline constexpr const char *domain_texts[] = {"milligram", "percentage", "milligram",
                                               "percentage", "Milligram", ""};

struct gpr_target_values : orvane_owned::gpr_target_values<buffer, cell, text> {};

struct gpr_model_values {
    std::uint32_t input_count = 1, training_count = 0, feature_count = 0, basis_count = 0;
    std::uint32_t target_count = 0;
    buffer<double> training_inputs;
    text basis_function, kernel;
    std::vector<std::unique_ptr<gpr_target_values>> targets;
    buffer<gpr_target> target_records;
    orvane_owned::gpr_preprocessing_values<buffer, cell> steps;
    gpr_preprocessing preprocessing{};

    // The preprocessing switches in the order derivative_order, derivative,
    // min_max_scaling, projection, standardisation, baseline_removal,
    // unit_length, window_start, window_end, projection_input_count.
    std::uint32_t &sw(std::size_t i) {
        cell<std::uint32_t> *const cells[10] = {
            &steps.derivative_order, &steps.derivative,       &steps.min_max_scaling,
            &steps.projection,       &steps.standardisation,  &steps.baseline_removal,
            &steps.unit_length,      &steps.window_start,     &steps.window_end,
            &steps.projection_input_count};
        return (*cells[i])[0];
    }

    // A model taking input_count spectrum values. Its targets are named as
    // `names` says when given (every model of an array names the targets of
    // the first), else decoded.
    void decode(input &in, std::uint32_t inputs, const std::vector<const char *> *names,
                std::uint32_t own_target_count) {
        input_count = inputs;
        static constexpr std::uint32_t switch_values[] = {0, 1, 1, 2};
        static constexpr std::uint32_t orders[] = {0, 1, 2, 3};
        sw(0) = in.pick(orders);
        for (std::size_t i = 1; i < 7; ++i) sw(i) = in.pick(switch_values);
        // 1 <= window_start <= window_end <= input_count.
        const std::uint32_t start = in.in(1, input_count);
        const std::uint32_t end = in.in(start, input_count);
        sw(7) = start;
        sw(8) = end;
        const bool projection = sw(3) == 1;
        // The projection reads projection_input_count values from window_start.
        const std::uint32_t p = projection ? in.in(0, input_count - (start - 1)) : in.in(0, 3);
        sw(9) = p;
        feature_count = projection ? in.in(0, 8) : end - start + 1;
        if (projection) {
            steps.projection_loadings.resize(static_cast<std::size_t>(p) * feature_count);
            steps.projection_center.resize(p);
            in.fill(steps.projection_loadings.data(), steps.projection_loadings.size());
            in.fill(steps.projection_center.data(), steps.projection_center.size());
        }

        // The kernel sum takes eight training vectors at a time: counts on
        // both sides of 8 and 16.
        training_count = in.chance(2) ? in.in(0, 6) : in.in(0, 20);
        training_inputs.resize(static_cast<std::size_t>(training_count) * feature_count);
        in.fill(training_inputs.data(), training_inputs.size());
        basis_function.decode(in, basis_function_texts);
        kernel.decode(in, kernel_texts);
        const std::string b = basis_function.c_str();
        basis_count = b == "linear"          ? 1 + feature_count
                      : b == "purequadratic" ? 1 + 2 * feature_count
                      : b == "constant"      ? in.in(1, 3)
                                             : in.in(0, 3);
        const std::string k = kernel.c_str();
        const bool ard = k.rfind("ard", 0) == 0;
        const bool rational = k.find("rationalquadratic") != std::string::npos;
        // theta: l (one, or one per feature), alpha, sigma. An unknown
        // kernel reads none; give it three.
        const std::size_t theta = (ard ? feature_count : 1) + (rational ? 1 : 0) + 1;

        target_count = names != nullptr ? static_cast<std::uint32_t>(names->size())
                                        : own_target_count;
        targets.clear();
        for (std::uint32_t t = 0; t < target_count; ++t) {
            auto v = std::make_unique<gpr_target_values>();
            if (names != nullptr) {
                v->name.set((*names)[t]);
            } else {
                v->name.decode(in, constituent_names);
            }
            v->alpha.resize(training_count);
            v->beta.resize(basis_count);
            v->kernel_parameters.resize(theta);
            in.fill(v->alpha.data(), v->alpha.size());
            in.fill(v->beta.data(), v->beta.size());
            if (in.chance(4)) {
                in.fill(v->kernel_parameters.data(), theta);
            } else {
                // Positive length scales and alpha, as a trained model has.
                for (std::size_t j = 0; j < theta; ++j) v->kernel_parameters[j] = in.positive();
            }
            const bool plain = in.chance(2);
            v->milligram_slope[0] = plain ? 1.0 : in.value();
            v->milligram_intercept[0] = plain ? 0.0 : in.value();
            v->percentage_slope[0] = plain ? 1.0 : in.value();
            v->percentage_intercept[0] = plain ? 0.0 : in.value();
            targets.push_back(std::move(v));
        }
    }

    gpr_model wire() {
        target_records.resize(targets.size());
        for (std::size_t t = 0; t < targets.size(); ++t) target_records[t] = targets[t]->wired();
        preprocessing = steps.wired();
        return orvane_owned::wire_gpr_model(*this, training_inputs.data(), target_records.data(),
                                            &preprocessing);
    }
};

struct gpr_calibration_values {
    std::uint32_t max_feature_count = 0, total_model_count = 0, constituent_model_count = 0;
    text domain;
    cell<double> default_oil;
    std::vector<std::unique_ptr<gpr_model_values>> total_models, constituent_models;
    buffer<gpr_model> total_records, constituent_records;
    std::array<orvane_owned::gpr_constituent_values<cell, text>, 4> settings;
    buffer<gpr_constituent> constituents{4};
    gpr_calibration record{};

    // Models take at most n spectrum values (the resampled spectrum has n).
    void decode(input &in, std::uint32_t n) {
        domain.decode(in, domain_texts);
        default_oil[0] = in.chance(2) ? 2.0 : in.value();
        max_feature_count = in.in(0, 40);

        total_model_count = in.in(0, 3);
        const std::uint32_t total_inputs = in.in(1, n);
        total_models.clear();
        for (std::uint32_t i = 0; i < total_model_count; ++i) {
            auto m = std::make_unique<gpr_model_values>();
            m->decode(in, total_inputs, nullptr, in.in(1, 3));
            total_models.push_back(std::move(m));
        }

        constituent_model_count = in.in(0, 5);
        const std::uint32_t constituent_inputs = in.in(1, n);
        // The target names of the first constituent model, shared by all.
        std::vector<const char *> names;
        const std::uint32_t target_count = in.in(0, 5);
        static constexpr const char *usual[] = {"protein", "moisture", "carbohydrate", "oil"};
        const bool usual_names = in.chance(2);
        for (std::uint32_t t = 0; t < target_count; ++t) {
            names.push_back(usual_names && t < 4 ? usual[t] : in.pick(constituent_names));
        }
        constituent_models.clear();
        for (std::uint32_t i = 0; i < constituent_model_count; ++i) {
            auto m = std::make_unique<gpr_model_values>();
            m->decode(in, constituent_inputs, &names, 0);
            constituent_models.push_back(std::move(m));
        }

        for (std::size_t c = 0; c < 4; ++c) {
            const bool plain = in.chance(2);
            settings[c].bias_slope[0] = plain ? 1.0 : in.value();
            settings[c].bias_intercept[0] = plain ? 0.0 : in.value();
            settings[c].fixed_moisture[0] = plain ? 14.0 : in.value();
            settings[c].moisture_basis.decode(in, basis_texts);
        }
    }

    gpr_calibration *wire() {
        total_records.resize(total_models.size());
        for (std::size_t i = 0; i < total_models.size(); ++i) {
            total_records[i] = total_models[i]->wire();
        }
        constituent_records.resize(constituent_models.size());
        for (std::size_t i = 0; i < constituent_models.size(); ++i) {
            constituent_records[i] = constituent_models[i]->wire();
        }
        for (std::size_t c = 0; c < 4; ++c) constituents[c] = settings[c].wired();
        record = orvane_owned::wire_gpr_calibration(
            *this, total_records.data(), constituent_records.data(), constituents.data());
        return &record;
    }
};

// ---- Measurement ---------------------------------------------------------------

// Bounds of the decoded measurements: small, but past the thresholds the
// library has (59 pixels for auto-stop, 63 for the whole repair range).
struct measurement_bounds {
    std::uint32_t max_pixels = 80;
    std::uint32_t max_sample_scans = 8;
    std::uint32_t max_reference_scans = 6;
    std::uint32_t max_constituents = 6;
};

// A sample_input with storage for every field.
struct measurement : orvane_owned::measurement<buffer, cell, text, hardware> {
    std::vector<std::unique_ptr<sbc_values>> sbc;
    buffer<sbc_constituent> sbc_records;
    std::unique_ptr<gpr_calibration_values> gpr;

    // The pixel window: 1 <= first <= n and last <= n (the library reads
    // pixel first even when the window is empty); first > last is an empty
    // window. It may touch pixel 1 and pixel n. window_pixel_count is
    // mostly last - first + 1, sometimes 0 or any count (the scan screening
    // must then screen no shape rather than read past the spectrum).
    void decode_window(input &in) {
        const std::uint32_t n = pixel_count;
        const std::uint8_t mode = in.byte() % 4;
        if (mode == 0 && n >= 3) {
            first_pixel = 2;
            last_pixel = n - 1;
        } else {
            first_pixel = in.in(1, n);
            last_pixel = in.in(0, n);
        }
        const std::int64_t width = std::int64_t{last_pixel} - first_pixel + 1;
        const std::uint8_t count_mode = in.byte() % 8;
        if (count_mode == 6) {
            window_pixel_count = 0;
        } else if (count_mode == 7) {
            window_pixel_count = in.in(0, 2 * n + 4);
        } else {
            window_pixel_count = width > 0 ? static_cast<std::uint32_t>(width) : 0;
        }
    }

    // The screened points of the Mahalanobis screening: h + 1 with
    // h = (K - 1) / 2, for the sizes of its mean and matrix.
    std::size_t screening_points() const {
        const std::uint32_t K = window_pixel_count > 0 ? window_pixel_count : 1;
        return (K - 1) / 2 + 1;
    }

    void decode(input &in, const measurement_bounds &bounds) {
        method.decode(in, method_texts);
        const bool is_gpr = std::strcmp(method.c_str(), "gpr") == 0;
        pixel_count = in.in(1, bounds.max_pixels);
        const std::uint32_t n = pixel_count;
        sample_scan_count = in.in(0, bounds.max_sample_scans);
        reference_scan_count = in.in(0, bounds.max_reference_scans);
        // The GPR path reports four constituents.
        constituent_count = is_gpr ? 4 : in.in(0, bounds.max_constituents);
        decode_window(in);
        static constexpr std::uint32_t enabled[] = {0, 1, 0, 7};
        scan_results_enabled = in.pick(enabled);

        pixel_axis.resize(n);
        in.axis(pixel_axis.data(), n);
        calibration_axis.resize(n);
        const std::uint8_t calibration_mode = in.byte() % 4;
        if (calibration_mode == 0) {
            in.axis(calibration_axis.data(), n);
        } else {
            // The pixel axis, shifted by up to a few steps either way.
            const double shift = calibration_mode == 1 ? 0.0 : in.value();
            for (std::uint32_t p = 0; p < n; ++p) calibration_axis[p] = pixel_axis[p] + shift;
        }
        static constexpr double lambdas[] = {1.0, 1.0, 0.5, 0.9, 1e-3, 0.999999};
        smoothing_lambda[0] = in.chance(8) ? in.value() : in.pick(lambdas);
        has_flow_factor = !in.chance(4);
        flow_factor[0] = in.chance(2) ? 0.5 : in.value();

        dark_scans.resize(static_cast<std::size_t>(reference_scan_count) * n);
        reference_scans.resize(static_cast<std::size_t>(reference_scan_count) * n);
        sample_scans.resize(static_cast<std::size_t>(sample_scan_count) * n);
        for (std::uint32_t k = 0; k < reference_scan_count; ++k) {
            in.fill(dark_scans.data() + std::size_t{k} * n, n);
            in.fill(reference_scans.data() + std::size_t{k} * n, n);
        }
        for (std::uint32_t k = 0; k < sample_scan_count; ++k) {
            in.fill(sample_scans.data() + std::size_t{k} * n, n);
        }
        dark_spectrum.resize(n);
        reference_spectrum.resize(n);
        sample_spectrum.resize(n);
        in.fill(dark_spectrum.data(), n);
        in.fill(reference_spectrum.data(), n);
        in.fill(sample_spectrum.data(), n);

        sbc.clear();
        gpr.reset();
        if (is_gpr) {
            gpr = std::make_unique<gpr_calibration_values>();
            gpr->decode(in, n);
        } else {
            for (std::uint32_t i = 0; i < constituent_count; ++i) {
                auto v = std::make_unique<sbc_values>();
                v->decode(in, n);
                sbc.push_back(std::move(v));
            }
        }

        reference_hardware.decode(in);
        sample_hardware.decode(in);
        static constexpr std::uint32_t modes[] = {0, 1, 1, 2};
        blockage_mode = in.pick(modes);
        stored_count = in.in(0, 4);
        current_spectrum.resize(n);
        stored_spectra.resize(static_cast<std::size_t>(stored_count) * n);
        in.fill(current_spectrum.data(), n);
        for (std::uint32_t i = 0; i < stored_count; ++i) {
            in.fill(stored_spectra.data() + std::size_t{i} * n, n);
        }
        static constexpr std::uint32_t dft_modes[] = {0, 0, 1, 2};
        dft_enabled = in.pick(dft_modes);
        dft_values.resize(constituent_count);
        in.fill(dft_values.data(), constituent_count);
        wire();
    }

    sample_input *wire() {
        sbc_records.resize(sbc.size());
        for (std::size_t i = 0; i < sbc.size(); ++i) sbc_records[i] = sbc[i]->wired();
        return orvane_owned::measurement<buffer, cell, text, hardware>::wire(
            sbc_records.data(), gpr ? gpr->wire() : nullptr);
    }
};

}  // namespace fuzz

#endif

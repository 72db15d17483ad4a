// Records of the side entries, with storage of their own: the diagnostics
// records, a benchtop_result, contiguous batches of measurement and output
// records, sources of bias intercepts and a GPR calibration reduced to what
// combining two analyses reads. Like fixtures.h, get() wires the pointers to
// the current storage; call it after every change.
#ifndef ORVANE_TESTS_SIDE_FIXTURES_H
#define ORVANE_TESTS_SIDE_FIXTURES_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"

namespace side_fixtures {

// Both records of the diagnostics. The inputs pass every test by default;
// the outputs start at values no diagnostic writes (flags 7, values -1), so
// a test sees which fields a diagnostic leaves alone.
struct diagnostics_record : orvane_owned::diagnostics_values {
    diagnostics_input input{};

    std::array<std::uint32_t, 6> ok{7, 7, 7, 7, 7, 7};
    std::array<double, 6> values{-1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
    diagnostics_output output{};

    explicit diagnostics_record(std::uint32_t n) {
        pixel_count = n;
        first_pixel = 1;
        last_pixel = n;
        scans_per_group = group_count = noise_scale_code = noise_average_count = 1;
        temperature_0_min = 10.0;
        temperature_0_max = 30.0;
        temperature_1_min = 20.0;
        temperature_1_max = 40.0;
        temperature_2_min = 30.0;
        temperature_2_max = 50.0;
        level_min = 100.0;
        level_max = 200.0;
        deviation_limit = noise_limit = 1.0;
        temperature_0 = 20.0;
        temperature_1 = 30.0;
        temperature_2 = 40.0;
        level = 150.0;
        reference_spectrum.assign(n, 0.0);
    }
    diagnostics_record(const diagnostics_record &) = delete;
    diagnostics_record &operator=(const diagnostics_record &) = delete;

    // Scan k of `scans` (n values); the array grows to hold it.
    double *scan(std::uint32_t k) {
        const std::size_t need = (static_cast<std::size_t>(k) + 1) * pixel_count;
        if (scans.size() < need) scans.resize(need, 0.0);
        return scans.data() + static_cast<std::size_t>(k) * pixel_count;
    }

    const diagnostics_input *in() {
        input = wired();
        return &input;
    }

    diagnostics_output *out() {
        output = orvane_owned::wire_diagnostics_output(ok.data(), values.data());
        return &output;
    }
};

// A benchtop_result for c constituents; every value starts at -1.
struct benchtop_record {
    std::vector<double> means, medians, minima, maxima, standard_deviations;
    double kernel_temperature = -1.0;
    double hectolitre_weight = -1.0;
    benchtop_result record{};

    explicit benchtop_record(std::uint32_t c = 4)
        : means(c, -1.0), medians(c, -1.0), minima(c, -1.0), maxima(c, -1.0),
          standard_deviations(c, -1.0) {}
    benchtop_record(const benchtop_record &) = delete;
    benchtop_record &operator=(const benchtop_record &) = delete;

    benchtop_result *get() {
        record.means = means.data();
        record.medians = medians.data();
        record.minima = minima.data();
        record.maxima = maxima.data();
        record.standard_deviations = standard_deviations.data();
        record.kernel_temperature = &kernel_temperature;
        record.hectolitre_weight = &hectolitre_weight;
        return &record;
    }
};

// n output records of c constituents, handed over as one contiguous array
// of analysis_output (the layout the series entries walk).
struct output_batch {
    std::vector<std::unique_ptr<fixtures::output_record>> owned;
    std::vector<analysis_output> records;

    output_batch(std::size_t n, std::uint32_t c) {
        for (std::size_t i = 0; i < n; ++i) {
            owned.push_back(std::make_unique<fixtures::output_record>(0, c));
        }
    }

    fixtures::output_record &operator[](std::size_t i) { return *owned[i]; }
    std::size_t size() const { return owned.size(); }
    std::int32_t count() const { return static_cast<std::int32_t>(owned.size()); }

    analysis_output *get() {
        records.clear();
        for (auto &o : owned) records.push_back(*o->get());
        return records.data();
    }

    std::vector<unsigned char> outlier_flags() const {
        std::vector<unsigned char> flags;
        for (const auto &o : owned) flags.push_back(o->outlier_flag);
        return flags;
    }
};

// n measurement records of `pixels` pixels, as one contiguous array of
// sample_input.
struct measurement_batch {
    std::vector<std::unique_ptr<fixtures::measurement_record>> owned;
    std::vector<sample_input> records;

    measurement_batch(std::size_t n, std::uint32_t pixels) {
        for (std::size_t i = 0; i < n; ++i) {
            owned.push_back(std::make_unique<fixtures::measurement_record>(pixels, 0, 0));
        }
    }

    fixtures::measurement_record &operator[](std::size_t i) { return *owned[i]; }
    std::int32_t count() const { return static_cast<std::int32_t>(owned.size()); }

    const sample_input *get() {
        records.clear();
        for (auto &m : owned) records.push_back(*m->get());
        return records.data();
    }
};

// An array of sbc_constituent records of which only the bias intercepts
// are set (all that combining two analyses reads from a source).
struct intercept_source {
    std::vector<double> intercepts;
    std::vector<double> slopes;
    std::vector<sbc_constituent> records;

    explicit intercept_source(std::vector<double> values)
        : intercepts(std::move(values)), slopes(intercepts.size(), fixtures::NaN) {}

    const sbc_constituent *get() {
        records.assign(intercepts.size(), sbc_constituent{});
        for (std::size_t i = 0; i < intercepts.size(); ++i) {
            records[i].bias_slope = &slopes[i];
            records[i].bias_intercept = &intercepts[i];
        }
        return records.data();
    }
};

// A GPR calibration with what combining two analyses reads: one
// constituent model with the given target names (or no model at all) and
// the four constituent settings, whose bias values start at -7 and -9.
struct gpr_bias_record {
    std::vector<std::string> target_names;
    std::vector<gpr_target> targets;
    std::uint32_t target_count = 0;
    gpr_model model{};
    std::uint32_t constituent_model_count = 1;
    std::array<double, 4> bias_slope{-7.0, -7.0, -7.0, -7.0};
    std::array<double, 4> bias_intercept{-9.0, -9.0, -9.0, -9.0};
    std::array<gpr_constituent, 4> constituents{};
    gpr_calibration record{};

    explicit gpr_bias_record(std::vector<std::string> names) : target_names(std::move(names)) {}
    gpr_bias_record(const gpr_bias_record &) = delete;
    gpr_bias_record &operator=(const gpr_bias_record &) = delete;

    gpr_calibration *get() {
        targets.assign(target_names.size(), gpr_target{});
        for (std::size_t i = 0; i < target_names.size(); ++i) {
            targets[i].name = target_names[i].c_str();
        }
        target_count = static_cast<std::uint32_t>(targets.size());
        model.target_count = &target_count;
        model.targets = targets.data();
        for (std::size_t c = 0; c < 4; ++c) {
            constituents[c].bias_slope = &bias_slope[c];
            constituents[c].bias_intercept = &bias_intercept[c];
        }
        record.constituent_model_count = &constituent_model_count;
        // Without models the array pointer is null, so reading a model fails.
        record.constituent_models = constituent_model_count > 0 ? &model : nullptr;
        record.constituents = constituents.data();
        return &record;
    }
};

}  // namespace side_fixtures

#endif

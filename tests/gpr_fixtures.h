// GPR calibration records that own their storage, for the tests and the
// benchmarks (no test framework needed).
//
// The values structs hold what a host would fill; calibration_record::get()
// wires the library's records of pointers to the current storage, so call it
// after every change (vectors may be resized, texts changed). Not copyable:
// the records point into the objects.
#ifndef ORVANE_TESTS_GPR_FIXTURES_H
#define ORVANE_TESTS_GPR_FIXTURES_H

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../host/owned_records.h"
#include "orvane.h"

namespace gpr_fixtures {

using kernel_fn = double (*)(std::uint32_t, const double *, const double *, const double *);

struct named_kernel {
    const char *name;
    kernel_fn fn;
    bool ard;
    bool rational_quadratic;
};

// The ten kernels under the names a model selects them by, in table order.
inline constexpr named_kernel kernels[10] = {
    {"squaredexponential", squared_exp_kernel, false, false},
    {"exponential", exp_kernel, false, false},
    {"matern32", matern32_kernel, false, false},
    {"matern52", matern52_kernel, false, false},
    {"rationalquadratic", rationalquadratic_kernel, false, true},
    {"ardsquaredexponential", ard_squared_exp_kernel, true, false},
    {"ardexponential", ard_exp_kernel, true, false},
    {"ardmatern32", ard_matern32_kernel, true, false},
    {"ardmatern52", ard_matern52_kernel, true, false},
    {"ardrationalquadratic", ard_rationalquadratic_kernel, true, true},
};

inline const named_kernel *kernel_named(const std::string &name) {
    for (const named_kernel &k : kernels) {
        if (name == k.name) return &k;
    }
    return nullptr;
}

// One predicted quantity. Slopes 1 and intercepts 0: the raw prediction.
struct target_values : orvane_owned::gpr_target_values<> {
    target_values(std::string target_name = {}, std::vector<double> target_alpha = {},
                  std::vector<double> target_beta = {}, std::vector<double> theta = {}) {
        name = std::move(target_name);
        alpha = std::move(target_alpha);
        beta = std::move(target_beta);
        kernel_parameters = std::move(theta);
        milligram_slope = percentage_slope = 1.0;
    }
};

// Every switch off, no projection; the window is set by the builders.
struct preprocessing_values : orvane_owned::gpr_preprocessing_values<> {
    preprocessing_values() { window_start = window_end = 1; }
};

struct model_values {
    std::uint32_t input_count = 0;
    std::vector<double> training_inputs;
    // When set, used instead of training_inputs (large data shared by models).
    const double *shared_training_inputs = nullptr;
    std::uint32_t training_count = 0, feature_count = 0, basis_count = 0;
    std::string basis_function = "none";
    std::string kernel = "squaredexponential";
    std::vector<target_values> targets;
    preprocessing_values preprocessing;

    std::uint32_t target_count = 0;  // set from targets by wire()
    std::vector<gpr_target> target_records;
    gpr_preprocessing preprocessing_record{};

    // Wires the model's records; the gpr_model points into this object.
    gpr_model wire() {
        target_records.clear();
        for (const target_values &t : targets) target_records.push_back(t.wired());
        preprocessing_record = preprocessing.wired();
        target_count = static_cast<std::uint32_t>(targets.size());
        const double *inputs =
            shared_training_inputs != nullptr ? shared_training_inputs : training_inputs.data();
        return orvane_owned::wire_gpr_model(*this, inputs, target_records.data(),
                                            &preprocessing_record);
    }
};

// A model without training vectors whose targets predict fixed raw values
// (basis "constant": the prediction is exactly beta[0]). Features are the
// window 1 .. input_count of the spectrum, which none of them reads.
inline model_values constant_model(std::uint32_t input_count,
                                   const std::vector<std::pair<std::string, double>> &values) {
    model_values m;
    m.input_count = input_count;
    m.feature_count = input_count;
    m.basis_function = "constant";
    m.basis_count = 1;
    m.preprocessing.window_start = 1;
    m.preprocessing.window_end = input_count;
    for (const auto &[name, value] : values) {
        target_values t;
        t.name = name;
        t.beta = {value};
        t.kernel_parameters = {1.0, 1.0};
        m.targets.push_back(std::move(t));
    }
    return m;
}

// A model whose features are the window first .. last (from 1) of a spectrum
// of input_count values, with N training vectors of pseudo-random features
// and one target per name, each with pseudo-random weights and the kernel
// parameters of an isotropic kernel (l, sigma), of rationalquadratic (l, 0.8,
// sigma) or of an ARD kernel (l for every feature).
inline double pseudo_random(std::uint64_t &state) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);  // [0, 1)
}

// Kernel parameters in the layout of the kernel: (l, sigma), (l, alpha,
// sigma), or with l for each of the d features.
inline std::vector<double> kernel_parameters_for(const std::string &kernel, std::uint32_t d,
                                                 double l, double sigma, double alpha = 0.8) {
    const named_kernel *k = kernel_named(kernel);
    const bool ard = k != nullptr && k->ard;
    std::vector<double> theta(ard ? d : 1, l);
    if (k != nullptr && k->rational_quadratic) theta.push_back(alpha);
    theta.push_back(sigma);
    return theta;
}

inline model_values random_model(std::uint32_t input_count, std::uint32_t first,
                                 std::uint32_t last, std::uint32_t N, const std::string &kernel,
                                 const std::vector<std::string> &names, std::uint64_t seed) {
    model_values m;
    m.input_count = input_count;
    m.feature_count = last - first + 1;
    m.training_count = N;
    m.kernel = kernel;
    m.preprocessing.window_start = first;
    m.preprocessing.window_end = last;
    std::uint64_t state = seed;
    m.training_inputs.resize(static_cast<std::size_t>(N) * m.feature_count);
    for (double &v : m.training_inputs) v = pseudo_random(state);
    for (const std::string &name : names) {
        target_values t;
        t.name = name;
        t.alpha.resize(N);
        for (double &v : t.alpha) v = pseudo_random(state) - 0.5;
        t.kernel_parameters = kernel_parameters_for(kernel, m.feature_count,
                                                    0.5 * static_cast<double>(m.feature_count),
                                                    1.0 + pseudo_random(state));
        m.targets.push_back(std::move(t));
    }
    return m;
}

struct constituent_values : orvane_owned::gpr_constituent_values<> {
    constituent_values() {
        bias_slope = 1.0;
        moisture_basis = "dry";
    }
};

// A whole calibration: domain "milligram", default oil 2 %, no models, no
// bias, every percentage on the dry basis.
struct calibration_record {
    std::uint32_t max_feature_count = 0;
    std::string domain = "milligram";
    double default_oil = 2.0;
    std::vector<model_values> total_models, constituent_models;
    std::array<constituent_values, 4> constituents;

    std::uint32_t total_model_count = 0, constituent_model_count = 0;
    std::vector<gpr_model> total_records, constituent_records;
    std::array<gpr_constituent, 4> constituent_records4{};
    gpr_calibration record{};

    calibration_record() = default;
    calibration_record(const calibration_record &) = delete;
    calibration_record &operator=(const calibration_record &) = delete;

    gpr_calibration *get() {
        total_records.clear();
        for (model_values &m : total_models) total_records.push_back(m.wire());
        constituent_records.clear();
        for (model_values &m : constituent_models) constituent_records.push_back(m.wire());
        total_model_count = static_cast<std::uint32_t>(total_models.size());
        constituent_model_count = static_cast<std::uint32_t>(constituent_models.size());
        for (std::size_t c = 0; c < 4; ++c) constituent_records4[c] = constituents[c].wired();
        record = orvane_owned::wire_gpr_calibration(*this, total_records.data(),
                                                    constituent_records.data(),
                                                    constituent_records4.data());
        return &record;
    }
};

}  // namespace gpr_fixtures

#endif

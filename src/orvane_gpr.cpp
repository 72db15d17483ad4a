// Gaussian-process prediction, spectrum preprocessing and GPR results.
//
// The exported functions defined here are declared in orvane.h, inside
// extern "C"; their definitions take that linkage from the declarations.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "internal/gpr.h"
#include "internal/scratch.h"
#include "internal/text.h"
#include "orvane.h"

// ---------------------------------------------------------------------------
// Preprocessing and prediction
// ---------------------------------------------------------------------------

namespace {

constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();

enum class basis_kind { none, constant, linear, purequadratic, unknown };

basis_kind basis_named(const char *name) noexcept {
    if (orvane::text_is(name, "none")) return basis_kind::none;
    if (orvane::text_is(name, "constant")) return basis_kind::constant;
    if (orvane::text_is(name, "linear")) return basis_kind::linear;
    if (orvane::text_is(name, "purequadratic")) return basis_kind::purequadratic;
    return basis_kind::unknown;
}

// h(f) . beta over the first basis_count terms of h = (1, f, f^2), without
// storing h. A basis_count beyond the length of h (1 + d, or 1 + 2d) adds
// no terms that h does not have.
double basis_dot(basis_kind kind, std::uint32_t d, std::uint32_t basis_count, const double *f,
                 const double *beta) noexcept {
    const std::uint64_t length = kind == basis_kind::linear ? 1 + std::uint64_t{d}
                                                            : 1 + 2 * std::uint64_t{d};
    const std::uint64_t terms = std::min<std::uint64_t>(basis_count, length);
    double sum = 0.0;
    for (std::uint64_t i = 0; i < terms; ++i) {
        double h;
        if (i == 0) {
            h = 1.0;
        } else if (i <= d) {
            h = f[i - 1];
        } else {
            const double v = f[i - 1 - d];
            h = v * v;
        }
        sum = sum + h * beta[i];
    }
    return sum;
}

}  // namespace

namespace orvane {

std::int64_t gpr_written_feature_count(const gpr_model *model) noexcept {
    const gpr_preprocessing &pre = *model->preprocessing;
    if (*pre.projection == 1) return *model->feature_count;
    const std::int64_t w = std::int64_t{*pre.window_end} - std::int64_t{*pre.window_start} + 1;
    return w > 0 ? w : 0;
}

void preprocess_vendral(const gpr_model *model, double *x, double *features) noexcept {
    const gpr_preprocessing &pre = *model->preprocessing;
    const auto n = static_cast<std::int32_t>(*model->input_count);
    // Window positions count from 1 in the record, from 0 here.
    const std::int32_t first = static_cast<std::int32_t>(*pre.window_start) - 1;
    const std::int32_t last = static_cast<std::int32_t>(*pre.window_end) - 1;
    const std::int32_t w = last - first + 1;

    // Every step takes its statistics from the window as the steps before
    // left it, and changes all n values.
    if (*pre.derivative == 1) {
        const double step = 1.0;
        if (*pre.derivative_order == 1) {
            first_derivative(n, &step, x);
        } else if (*pre.derivative_order == 2) {
            second_derivative(n, &step, x);
        }
    }
    if (*pre.baseline_removal == 1) {
        double m;
        get_min(first, last, x, &m);
        vec_subtract_scalar(n, &m, x);
    }
    if (*pre.min_max_scaling == 1) {
        double lo, hi;
        get_min(first, last, x, &lo);
        get_max(first, last, x, &hi);
        const double range = hi - lo;
        for (std::int32_t i = 0; i < n; ++i) x[i] = (x[i] - lo) / range;
    }
    if (*pre.standardisation == 1) {
        double mu, s;
        mean(w, x + first, &mu);
        stdev(w, x + first, &mu, &s);
        z_score(n, x, &mu, &s, x);
    }
    if (*pre.unit_length == 1) {
        double squares;
        vec_dot(w, x + first, x + first, &squares);
        const double q = std::sqrt(squares);
        vec_divide_scalar(n, &q, x);
    }

    if (*pre.projection == 1) {
        const std::uint32_t p = *pre.projection_input_count;
        const std::uint32_t d = *model->feature_count;
        const double *L = pre.projection_loadings;
        const double *c = pre.projection_center;
        // Row k of the loadings at a time, so that they are read in memory
        // order; each features[j] still sums its terms over k = 0 .. p - 1
        // in order, from 0.
        for (std::uint32_t j = 0; j < d; ++j) features[j] = 0.0;
        for (std::uint32_t k = 0; k < p; ++k) {
            const double centred = x[first + static_cast<std::int64_t>(k)] - c[k];
            const double *row = L + static_cast<std::size_t>(k) * d;
            for (std::uint32_t j = 0; j < d; ++j) features[j] = features[j] + row[j] * centred;
        }
    } else {
        for (std::int32_t i = 0; i < w; ++i) features[i] = x[first + i];
    }
}

void predict_gpr(const gpr_model *model, const std::int32_t *target, const double *features,
                 double *result) noexcept {
    // Both names are decided before any kernel runs: a model that names an
    // unknown kernel or basis predicts NaN.
    const gpr_kernel kernel = gpr_kernel_named(model->kernel);
    const basis_kind basis = basis_named(model->basis_function);
    if (kernel == gpr_kernel::unknown || basis == basis_kind::unknown) {
        *result = quiet_nan;
        return;
    }
    const gpr_target &t = model->targets[*target];
    const std::uint32_t d = *model->feature_count;
    double *scratch = ORVANE_SCRATCH(double, d);
    double sum = gpr_kernel_sum(kernel, d, t.kernel_parameters, model->training_inputs,
                                *model->training_count, features, t.alpha, scratch);
    switch (basis) {
        case basis_kind::constant:
            sum = sum + t.beta[0];
            break;
        case basis_kind::linear:
        case basis_kind::purequadratic:
            sum = sum + basis_dot(basis, d, *model->basis_count, features, t.beta);
            break;
        case basis_kind::none:
        case basis_kind::unknown:
            break;
    }
    *result = sum;
}

}  // namespace orvane

// ---------------------------------------------------------------------------
// GPR results: total milligrams, constituent milligrams and percentages
// ---------------------------------------------------------------------------

namespace {

constexpr int protein = 0;
constexpr int moisture = 1;
constexpr int carbohydrate = 2;
constexpr int oil = 3;

// Length of the feature scratch for an array of models: the most that any
// model's preprocessing writes or its prediction reads. It is taken from the
// models themselves, so a max_feature_count smaller than a model's window
// cannot let the preprocessing write past the scratch.
std::int64_t feature_room(const gpr_model *models, std::uint32_t count) noexcept {
    std::int64_t room = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        room = std::max(room, orvane::gpr_written_feature_count(&models[i]));
        room = std::max(room, std::int64_t{*models[i].feature_count});
    }
    return room;
}

// Each model preprocesses its own copy of the spectrum: input_count values
// of the first model of the array.
void copy_spectrum(const double *spectrum, std::uint32_t n, double *copy) noexcept {
    if (n > 0) std::memcpy(copy, spectrum, sizeof(double) * n);
}

// Position of each constituent's target among the targets of a model; the
// last target of a name counts, -1 when there is none.
struct target_positions {
    std::int32_t at[4];
    bool has(int c) const noexcept { return at[c] >= 0; }
};

target_positions find_targets(const gpr_model &model) noexcept {
    static constexpr const char *names[4] = {"protein", "moisture", "carbohydrate", "oil"};
    target_positions found{{-1, -1, -1, -1}};
    const std::uint32_t count = *model.target_count;
    for (std::uint32_t t = 0; t < count; ++t) {
        for (int c = 0; c < 4; ++c) {
            if (orvane::text_is(model.targets[t].name, names[c])) {
                found.at[c] = static_cast<std::int32_t>(t);
            }
        }
    }
    return found;
}

enum class domain { milligram, percentage };

// The constituent results of both domains. P holds each model's protein,
// moisture and oil percentages in three rows of M. Carbohydrate is always
// the remainder of the averaged percentages, so its own predictions, per-model
// values and average would be overwritten unseen: they are not computed.
void constituent_results(const gpr_calibration *calibration, const double *spectrum,
                         analysis_output *output, domain kind) noexcept {
    const std::uint32_t M = *calibration->constituent_model_count;
    const gpr_model *models = calibration->constituent_models;
    const target_positions pos =
        M > 0 ? find_targets(models[0]) : target_positions{{-1, -1, -1, -1}};
    // Without a protein and a moisture target there is nothing to screen and
    // average: no model is read.
    const bool usable = pos.has(protein) && pos.has(moisture);
    const std::uint32_t n = usable ? *models[0].input_count : 0;
    const std::uint32_t models_read = usable ? M : 0;

    double *copy = ORVANE_SCRATCH(double, n);
    const std::int64_t room = feature_room(models, models_read);
    double *features = ORVANE_SCRATCH(double, room);
    const std::size_t cells = orvane::scratch_elements(3 * std::int64_t{models_read});
    double *P = ORVANE_SCRATCH(double, cells);
    std::uint32_t *flags = ORVANE_SCRATCH(std::uint32_t, models_read);

    double *percentages = output->percentages;
    double *milligrams = output->milligrams;
    if (!usable) {
        for (int c = 0; c < 4; ++c) {
            milligrams[c] = quiet_nan;
            percentages[c] = quiet_nan;
        }
        return;
    }
    for (std::int64_t j = 0; j < room; ++j) features[j] = 0.0;
    for (std::size_t j = 0; j < cells; ++j) P[j] = quiet_nan;
    double *P_protein = P;
    double *P_moisture = P + M;
    double *P_oil = P + 2 * std::size_t{M};

    const double T = *output->total_milligrams;
    const double default_oil = *calibration->default_oil;
    for (std::uint32_t m = 0; m < M; ++m) {
        const gpr_model &model = models[m];
        copy_spectrum(spectrum, n, copy);
        orvane::preprocess_vendral(&model, copy, features);
        double r[4];
        for (int c : {protein, moisture, oil}) {
            if (pos.has(c)) orvane::predict_gpr(&model, &pos.at[c], features, &r[c]);
        }
        const gpr_target &tp = model.targets[pos.at[protein]];
        const gpr_target &tm = model.targets[pos.at[moisture]];
        const gpr_target *to = pos.has(oil) ? &model.targets[pos.at[oil]] : nullptr;
        if (kind == domain::milligram) {
            const double g_protein = r[protein] * *tp.milligram_slope + *tp.milligram_intercept;
            const double g_moisture = r[moisture] * *tm.milligram_slope + *tm.milligram_intercept;
            const double g_oil = to != nullptr
                                     ? r[oil] * *to->milligram_slope + *to->milligram_intercept
                                     : ((T - g_moisture) * default_oil) / 100.0;
            const double W = T - g_moisture;  // dry matter
            P_protein[m] = ((g_protein / W) * 100.0) * *tp.percentage_slope +
                           *tp.percentage_intercept;
            P_moisture[m] = ((g_moisture / T) * 100.0) * *tm.percentage_slope +
                            *tm.percentage_intercept;
            P_oil[m] = to != nullptr
                           ? ((g_oil / W) * 100.0) * *to->percentage_slope +
                                 *to->percentage_intercept
                           : (g_oil / W) * 100.0;
        } else {
            P_protein[m] = r[protein] * *tp.percentage_slope + *tp.percentage_intercept;
            P_moisture[m] = r[moisture] * *tm.percentage_slope + *tm.percentage_intercept;
            P_oil[m] = to != nullptr ? r[oil] * *to->percentage_slope + *to->percentage_intercept
                                     : default_oil;
        }
    }

    // A model flagged on protein or on moisture leaves every average.
    for (std::uint32_t m = 0; m < M; ++m) flags[m] = 0;
    find_outliers_gesd(static_cast<std::int32_t>(M), P_protein, flags);
    find_outliers_gesd(static_cast<std::int32_t>(M), P_moisture, flags);
    std::uint32_t flagged = 0;
    for (std::uint32_t m = 0; m < M; ++m) flagged += flags[m] != 0 ? 1 : 0;
    const double K = static_cast<double>(M - flagged);
    double sums[3] = {0.0, 0.0, 0.0};
    for (std::uint32_t m = 0; m < M; ++m) {
        if (flags[m] != 0) continue;
        sums[0] = sums[0] + P_protein[m];
        sums[1] = sums[1] + P_moisture[m];
        sums[2] = sums[2] + P_oil[m];
    }
    percentages[protein] = sums[0] / K;
    percentages[moisture] = sums[1] / K;
    percentages[oil] = sums[2] / K;

    const gpr_constituent *settings = calibration->constituents;
    for (int c : {protein, moisture, oil}) {
        if (!pos.has(c)) continue;  // oil without a target keeps its value
        percentages[c] = percentages[c] * *settings[c].bias_slope + *settings[c].bias_intercept;
    }

    // Protein, carbohydrate and oil are percentages of the dry matter here,
    // moisture one of the whole sample.
    const double f = (100.0 - percentages[moisture]) / 100.0;
    percentages[carbohydrate] = (100.0 - percentages[protein]) - percentages[oil];

    milligrams[protein] = ((percentages[protein] * f) / 100.0) * T;
    milligrams[moisture] = (percentages[moisture] / 100.0) * T;
    milligrams[carbohydrate] = ((percentages[carbohydrate] * f) / 100.0) * T;
    milligrams[oil] = ((percentages[oil] * f) / 100.0) * T;

    for (int c : {protein, carbohydrate, oil}) {
        const char *basis = settings[c].moisture_basis;
        if (orvane::text_is(basis, "wet")) {
            percentages[c] = percentages[c] * f;
        } else if (orvane::text_is(basis, "fixed")) {
            percentages[c] = ((100.0 - *settings[c].fixed_moisture) * percentages[c]) / 100.0;
        }
    }
}

}  // namespace

namespace orvane {

namespace {

// predict_gpr of count feature vectors at once (count <= 8); scratch holds
// the model's feature_count values.
void predict_gpr_many(const gpr_model *model, const std::int32_t *target, int count,
                      const double *const *features, double *results, double *scratch) noexcept {
    const gpr_kernel kernel = gpr_kernel_named(model->kernel);
    const basis_kind basis = basis_named(model->basis_function);
    if (kernel == gpr_kernel::unknown || basis == basis_kind::unknown) {
        for (int c = 0; c < count; ++c) results[c] = quiet_nan;
        return;
    }
    const gpr_target &t = model->targets[*target];
    const std::uint32_t d = *model->feature_count;
    double sums[8];
    gpr_kernel_sums_many(kernel, d, t.kernel_parameters, model->training_inputs,
                         *model->training_count, count, features, t.alpha, scratch, sums);
    for (int c = 0; c < count; ++c) {
        double sum = sums[c];
        switch (basis) {
            case basis_kind::constant:
                sum = sum + t.beta[0];
                break;
            case basis_kind::linear:
            case basis_kind::purequadratic:
                sum = sum + basis_dot(basis, d, *model->basis_count, features[c], t.beta);
                break;
            case basis_kind::none:
            case basis_kind::unknown:
                break;
        }
        results[c] = sum;
    }
}

}  // namespace

void total_milligrams_gpr_many(const gpr_calibration *calibration, int count,
                               const double *const *spectra, double *totals) noexcept {
    const std::uint32_t M = *calibration->total_model_count;
    const gpr_model *models = calibration->total_models;
    const std::uint32_t n = M > 0 ? *models[0].input_count : 0;
    double *copy = ORVANE_SCRATCH(double, n);
    const std::int64_t room = feature_room(models, M);
    const std::size_t room_size = scratch_elements(room);
    double *features_store = ORVANE_SCRATCH(double, room_size * static_cast<std::size_t>(count));
    std::uint32_t widest = 0;
    for (std::uint32_t i = 0; i < M; ++i) widest = std::max(widest, *models[i].feature_count);
    double *scratch = ORVANE_SCRATCH(double, widest);
    double *features[8];
    double total[8];
    for (int c = 0; c < count; ++c) {
        features[c] = features_store + room_size * static_cast<std::size_t>(c);
        for (std::int64_t j = 0; j < room; ++j) features[c][j] = 0.0;
        total[c] = 0.0;
    }
    const std::int32_t first_target = 0;
    for (std::uint32_t i = 0; i < M; ++i) {
        for (int c = 0; c < count; ++c) {
            copy_spectrum(spectra[c], n, copy);
            preprocess_vendral(&models[i], copy, features[c]);
        }
        double p[8];
        predict_gpr_many(&models[i], &first_target, count, features, p, scratch);
        const gpr_target &t = models[i].targets[0];
        for (int c = 0; c < count; ++c) {
            total[c] = total[c] + (p[c] * *t.milligram_slope + *t.milligram_intercept);
        }
    }
    for (int c = 0; c < count; ++c) totals[c] = total[c] / static_cast<double>(M);
}

}  // namespace orvane

void calculate_total_milligrams_gpr(const gpr_calibration *calibration, const double *spectrum,
                                    analysis_output *output) {
    const std::uint32_t M = *calibration->total_model_count;
    const gpr_model *models = calibration->total_models;
    const std::uint32_t n = M > 0 ? *models[0].input_count : 0;
    double *copy = ORVANE_SCRATCH(double, n);
    const std::int64_t room = feature_room(models, M);
    double *features = ORVANE_SCRATCH(double, room);
    for (std::int64_t j = 0; j < room; ++j) features[j] = 0.0;

    const std::int32_t first_target = 0;
    double total = 0.0;
    for (std::uint32_t i = 0; i < M; ++i) {
        copy_spectrum(spectrum, n, copy);
        orvane::preprocess_vendral(&models[i], copy, features);
        double p;
        orvane::predict_gpr(&models[i], &first_target, features, &p);
        const gpr_target &t = models[i].targets[0];
        total = total + (p * *t.milligram_slope + *t.milligram_intercept);
    }
    // No models: 0 / 0, NaN.
    *output->total_milligrams = total / static_cast<double>(M);
}

void calculate_milligram_domain_gpr(const gpr_calibration *calibration, const double *spectrum,
                                    analysis_output *output) {
    constituent_results(calibration, spectrum, output, domain::milligram);
}

void calculate_percentage_domain_gpr(const gpr_calibration *calibration, const double *spectrum,
                                     analysis_output *output) {
    constituent_results(calibration, spectrum, output, domain::percentage);
}

void calculate_dft_milligrams_gpr(const sample_input *sample, analysis_output *output) {
    const auto n = static_cast<std::int32_t>(*sample->constituent_count);
    const double *supplied = sample->dft_milligrams->milligrams;
    double *milligrams = output->milligrams;
    double *percentages = output->percentages;
    for (std::int32_t i = 0; i < n; ++i) milligrams[i] = supplied[i];
    double total;
    vec_sum(n, milligrams, &total);
    *output->total_milligrams = total;
    // Percentages of the whole sample: the wet basis.
    for (std::int32_t i = 0; i < n; ++i) percentages[i] = (milligrams[i] / total) * 100.0;

    // The other bases need the moisture percentage, and convert only the
    // constituents the sample has.
    if (n <= moisture) return;
    const double u = percentages[moisture];
    const gpr_constituent *settings = sample->gpr_calibration->constituents;
    for (int c : {protein, carbohydrate, oil}) {
        if (c >= n) continue;
        const char *basis = settings[c].moisture_basis;
        if (orvane::text_is(basis, "dry")) {
            percentages[c] = (percentages[c] * 100.0) / (100.0 - u);
        } else if (orvane::text_is(basis, "fixed")) {
            percentages[c] = (percentages[c] * (100.0 - *settings[c].fixed_moisture)) / (100.0 - u);
        }
    }
}

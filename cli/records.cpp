/*
 * Turns JSON documents into checked data that owns its arrays, and that data into the records of
 * pointers the library reads. A document's format is settled first; then counts are read and
 * bounded before the arrays they size, and parts that depend on others (limits, samples) come
 * after them. A bad value ends the parse with an error naming the file and field. The record
 * classes at the end, like Calibration, mostly store addresses, so the data behind them must stay
 * alive and unchanged while a record is in use.
 */
#include "records.h"

#include <cmath>
#include <filesystem>
#include <limits>

namespace orvane_cli {

namespace {

// Marks output values that nothing has written yet; the output records below are filled with it
// before a run.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The text comes from an input file, so it goes through printable before it enters an error
// message.
std::string in_quotes(const std::string &text) { return "\"" + printable(text) + "\""; }

std::string str(std::uint64_t value) { return std::to_string(value); }

// A count read from a file, bounded so that the arrays it sizes stay within
// what the host accepts.
std::uint32_t bounded_count(const Node &node, std::uint32_t low, std::uint32_t high) {
    const std::uint32_t value = node.u32();
    // Both bounds are inclusive. With a low of 0 this test cannot fail, which is how empty arrays
    // are let through: a count of 0 then asks for an array of no elements.
    if (value < low) {
        node.fail("too small (expected at least " + str(low) + ", found " + str(value) + ")");
    }
    if (value > high) {
        node.fail("too large (expected at most " + str(high) + ", found " + str(value) + ")");
    }
    return value;
}

// Both ends are inclusive, and low must not exceed high, or no value would pass. Callers chain the
// ranges: with 3 pixels, first_pixel can be nothing but 2, and last_pixel then runs from that 2 to
// 2.
std::uint32_t in_range(const Node &node, std::uint32_t low, std::uint32_t high) {
    const std::uint32_t value = node.u32();
    if (value < low || value > high) {
        node.fail("out of range (expected " + str(low) + " to " + str(high) + ", found " +
                  str(value) + ")");
    }
    return value;
}

// Returns the text when it equals an entry of the list, compared exactly and with case. No return
// follows the failure at the end, so fail must not come back.
std::string one_of(const Node &node, const std::vector<std::string> &allowed, const char *what) {
    const std::string value = node.text();
    for (const std::string &a : allowed) {
        if (value == a) return value;
    }
    std::string list;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        // Joins the choices as a sentence would: three entries read "wet", "dry" or "fixed", two
        // read "sbc" or "gpr", and one stands alone.
        if (i > 0) list += i + 1 == allowed.size() ? " or " : ", ";
        list += "\"" + allowed[i] + "\"";
    }
    node.fail(std::string("unknown ") + what + " (expected " + list + ", found " +
              in_quotes(value) + ")");
}

// An absent field gives nullopt and leaves the default to the caller; a field that is present is
// read as strictly as a required one.
std::optional<std::uint32_t> optional_u32(const Node &node, const char *key) {
    if (auto field = node.find(key)) return field->u32();
    return std::nullopt;
}

std::string optional_text(const Node &node, const char *key) {
    if (auto field = node.find(key)) return field->text();
    return {};
}

// An axis: `count` finite values, strictly increasing or non-decreasing.
std::vector<double> axis(const Node &node, std::size_t count, const std::string &why, bool strict) {
    // The length is compared before the vector is filled, so the loop can index both the array and
    // the vector up to count.
    const std::size_t found = node.array_size();
    if (found != count) {
        node.fail("wrong length (expected " + str(count) + " values, " + why + ", found " +
                  str(found) + ")");
    }
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Node element = node.element(i);
        values[i] = element.finite_number();
        if (i == 0) continue;
        // Each value is compared with the one before it, and the error is placed on the later of
        // the two. For 1, 2, 2 the strict form fails at index 2, while the other form accepts it.
        if (strict && !(values[i] > values[i - 1])) {
            element.fail("not strictly increasing (expected more than " +
                         format_double(values[i - 1]) + ", found " + format_double(values[i]) +
                         ")");
        }
        if (!strict && values[i] < values[i - 1]) {
            element.fail("decreasing (expected at least " + format_double(values[i - 1]) +
                         ", found " + format_double(values[i]) + ")");
        }
    }
    return values;
}

// The position of a name is the index of its reading in HardwareData, so reordering this list
// would put values in the wrong slots without an error.
const std::array<const char *, 6> hardware_reading_names = {
    "hw_reading_0", "hw_reading_1", "hw_reading_2", "hw_reading_3", "hw_reading_4", "hw_reading_5"};

HardwareData parse_hardware(const Node &node) {
    HardwareData hardware;
    for (std::size_t i = 0; i < hardware_reading_names.size(); ++i) {
        hardware.readings[i] = node.at(hardware_reading_names[i]).number();
    }
    // The copy below takes as many values as this call returns, so the count asked for here has to
    // match the size of the fixed array it fills.
    const std::vector<double> temperatures = node.at("kernel_temperatures")
        .numbers(ORVANE_KERNEL_TEMPERATURE_COUNT, "a reference reading and 16 kernel readings");
    std::copy(temperatures.begin(), temperatures.end(), hardware.kernel_temperatures.begin());
    node.finish();
    return hardware;
}

// pixel_count comes first because it sizes the axis and limits the window. The window comes next,
// in the order first, last, count, each checked against the ones before it.
InstrumentData parse_instrument(const Node &node) {
    InstrumentData in;
    in.pixel_count = bounded_count(node.at("pixel_count"), 3, Bounds::max_pixels);
    const std::uint32_t n = in.pixel_count;
    in.pixel_axis = axis(node.at("pixel_axis"), n, "one per pixel", true);
    // The spike tests read one pixel beyond each end of the window.
    in.first_pixel = in_range(node.at("first_pixel"), 2, n - 1);
    // Starting the range at first_pixel keeps the window at one pixel or more, so the unsigned
    // subtraction below cannot wrap.
    in.last_pixel = in_range(node.at("last_pixel"), in.first_pixel, n - 1);
    const Node count = node.at("window_pixel_count");
    in.window_pixel_count = count.u32();
    // Both ends belong to the window: first_pixel 2 and last_pixel 9 make 8 pixels. The file
    // states the count as well, and a disagreement is an error instead of one value overriding the
    // other.
    const std::uint32_t expected = in.last_pixel - in.first_pixel + 1;
    if (in.window_pixel_count != expected) {
        count.fail("inconsistent with the window (expected " + str(expected) +
                   " = last_pixel - first_pixel + 1, found " + str(in.window_pixel_count) + ")");
    }
    const Node lambda = node.at("smoothing_lambda");
    in.smoothing_lambda = lambda.finite_number();
    // Written as a negated range so that a value that compares false with everything, such as NaN,
    // would be refused too.
    if (!(in.smoothing_lambda > 0.0 && in.smoothing_lambda <= 1.0)) {
        lambda.fail("out of range (expected a value above 0 and at most 1, found " +
                    format_double(in.smoothing_lambda) + ")");
    }
    node.finish();
    return in;
}

// Needs the instrument and the calibration parsed beforehand: the window of the first sizes the
// screening arrays, and the constituent count of the second sizes the percentage limits.
LimitsData parse_limits(const Node &node, const InstrumentData &instrument,
                        const CalibrationData &calibration) {
    LimitsData limits;
    limits.mahalanobis_screening = node.at("mahalanobis_screening").u32();
    // The screening vector takes every second pixel of the window: h + 1
    // points. The arrays are read only when the screening is on.
    if (limits.mahalanobis_screening == 1) {
        // Integer division makes odd and even windows meet: 9 pixels give (9 - 1) / 2 + 1 = 5
        // points, and 10 pixels give 4 + 1 = 5 as well. The window holds at least one pixel, so
        // the subtraction does not wrap.
        const std::size_t points = (instrument.window_pixel_count - 1) / 2 + 1;
        const std::string why = "one per screened window point";
        limits.mahalanobis_mean = node.at("mahalanobis_mean").numbers(points, why);
        limits.mahalanobis_inverse_covariance =
            node.at("mahalanobis_inverse_covariance").rows(points, why, points, why);
    }
    // The two arrays may stay in the file while the screening is off. They are then neither read
    // nor checked, so mistakes in them show up once the screening is switched on.
    node.allow({"mahalanobis_mean", "mahalanobis_inverse_covariance"});
    // One table supplies the key and, by its index, the slot that limit(i) fills, so the order of
    // the table and that of the slots have to agree.
    for (std::size_t i = 0; i < double_limit_count; ++i) {
        limits.limit(i) = node.at(orvane_owned::double_limits[i].name).number();
    }
    const Node percentages = node.at("percentage_limits");
    const std::size_t c = calibration.constituent_count;
    if (percentages.array_size() != c) {
        percentages.fail("wrong length (expected " + str(c) +
                         " elements, one per constituent of the calibration, found " +
                         str(percentages.array_size()) + ")");
    }
    // Minimum and maximum go into two parallel vectors, and the position in the array alone ties a
    // pair to its constituent: element 0 belongs to the calibration's first constituent.
    for (std::size_t i = 0; i < c; ++i) {
        const Node element = percentages.element(i);
        limits.percentage_min.push_back(element.at("min").number());
        limits.percentage_max.push_back(element.at("max").number());
        element.finish();
    }
    node.finish();
    return limits;
}

// Serves twice: as the set of names a GPR constituent target may carry, and as the fixed order of
// the GPR results. Reordering it changes both the names reported and the files accepted.
const std::vector<std::string> constituent_order = {"protein", "moisture", "carbohydrate", "oil"};
const std::vector<std::string> moisture_bases = {"wet", "dry", "fixed"};

// Here n is the pixel count of the calibration, not of the instrument; parse_session later demands
// that the two are equal. The name is free text, unlike the constituent names of a GPR
// calibration.
SbcConstituentData parse_sbc_constituent(const Node &node, std::uint32_t n) {
    SbcConstituentData c;
    c.name = node.at("name").text();
    c.coefficients = node.at("coefficients").numbers(n, "one per calibration_axis point");
    c.milligram_slope = node.at("milligram_slope").number();
    c.milligram_intercept = node.at("milligram_intercept").number();
    c.percentage_slope = node.at("percentage_slope").number();
    c.percentage_intercept = node.at("percentage_intercept").number();
    c.bias_slope = node.at("bias_slope").number();
    c.bias_intercept = node.at("bias_intercept").number();
    c.moisture_basis = one_of(node.at("moisture_basis"), moisture_bases, "moisture basis");
    c.fixed_moisture = node.at("fixed_moisture").number();
    node.finish();
    return c;
}

// Describes how a kernel's parameter list is laid out: ard means one length scale per feature
// instead of a single shared one, and has_alpha adds one more value after the scales.
struct KernelShape {
    const char *name;
    bool ard;
    bool has_alpha;  // the rational quadratic kernels
};

// The list of accepted kernel names is built from this table, so a row added here is accepted by
// the parser at once; its two flags must match what the library reads for that name.
constexpr std::array<KernelShape, 10> kernels = {{
    {"squaredexponential", false, false},
    {"exponential", false, false},
    {"matern32", false, false},
    {"matern52", false, false},
    {"rationalquadratic", false, true},
    {"ardsquaredexponential", true, false},
    {"ardexponential", true, false},
    {"ardmatern32", true, false},
    {"ardmatern52", true, false},
    {"ardrationalquadratic", true, true},
}};

// The reference points into the constant table, so callers may keep it for as long as they like.
const KernelShape &kernel_shape(const std::string &name) {
    for (const KernelShape &k : kernels) {
        if (name == k.name) return k;
    }
    return kernels[0];  // not reached: the name was checked against the list
}

// theta: the length scales (one, or one per feature), then alpha for the
// rational quadratic kernels, then sigma. The kernels divide by the length
// scales and by alpha.
std::vector<double> parse_kernel_parameters(const Node &node, const KernelShape &kernel,
                                            std::uint32_t d) {
    // With 3 features, ardrationalquadratic takes 3 scales, alpha and sigma, 5 values in all;
    // matern32 takes 1 scale and sigma, 2 values, whatever the number of features.
    const std::size_t scales = kernel.ard ? d : 1;
    const std::size_t count = scales + (kernel.has_alpha ? 1 : 0) + 1;
    const std::vector<double> theta =
        node.numbers(count, std::string("as kernel \"") + kernel.name + "\" takes");
    // Stops before the last value, which is sigma and has a looser rule. The index tells the
    // others apart: below scales it is a length scale, otherwise alpha. The negated comparison
    // catches NaN, and the second test catches infinity.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const char *what = i < scales ? "a length scale" : "alpha";
        if (!(theta[i] > 0.0) || !std::isfinite(theta[i])) {
            node.element(i).fail(std::string("not a positive number (expected ") + what +
                                 " above 0, found " + format_double(theta[i]) + ")");
        }
    }
    // Sigma has to be finite but may be zero or negative, since it is not among the values the
    // kernels divide by.
    if (!std::isfinite(theta[count - 1])) {
        node.element(count - 1).fail("not a finite number (expected sigma, found " +
                                     format_double(theta[count - 1]) + ")");
    }
    return theta;
}

// The model is still being filled when this runs. Its training, basis and feature counts must
// already be set, because they give the lengths of alpha, beta and the kernel parameters.
GprTargetData parse_gpr_target(const Node &node, const GprModelData &model,
                               const KernelShape &kernel) {
    GprTargetData t;
    t.name = node.at("name").text();
    t.alpha = node.at("alpha").numbers(model.training_count, "one per training vector");
    t.beta = node.at("beta").numbers(model.basis_count, "as basis_count says");
    t.kernel_parameters = parse_kernel_parameters(node.at("kernel_parameters"), kernel,
                                                  model.feature_count);
    t.milligram_slope = node.at("milligram_slope").number();
    t.milligram_intercept = node.at("milligram_intercept").number();
    t.percentage_slope = node.at("percentage_slope").number();
    t.percentage_intercept = node.at("percentage_intercept").number();
    node.finish();
    return t;
}

// The model's own node is passed along with the preprocessing node because one mismatch found here
// is reported on the model's feature_count field.
GprPreprocessingData parse_gpr_preprocessing(const Node &node, const GprModelData &model,
                                             const Node &model_node) {
    GprPreprocessingData p;
    // The steps are optional fields, and a missing one counts as 0. Values other than 0 and 1 are
    // kept as they are; for the projection, the branch below treats just 1 as on.
    p.derivative_order = optional_u32(node, "derivative_order").value_or(0);
    p.derivative = optional_u32(node, "derivative").value_or(0);
    p.min_max_scaling = optional_u32(node, "min_max_scaling").value_or(0);
    p.projection = optional_u32(node, "projection").value_or(0);
    p.standardisation = optional_u32(node, "standardisation").value_or(0);
    p.baseline_removal = optional_u32(node, "baseline_removal").value_or(0);
    p.unit_length = optional_u32(node, "unit_length").value_or(0);
    // Window positions count from 1 and both ends are included, so the lowest start is 1 and the
    // highest end is input_count.
    p.window_start = in_range(node.at("window_start"), 1, model.input_count);
    p.window_end = in_range(node.at("window_end"), p.window_start, model.input_count);
    const std::uint32_t d = model.feature_count;
    if (p.projection == 1) {
        // The projection reads projection_input_count values from window_start on.
        const std::uint32_t room = model.input_count - (p.window_start - 1);
        // The room runs from window_start to the end of the input: with input_count 100 and
        // window_start 11 it is 100 - 10 = 90 values. window_end plays no part in this limit.
        p.projection_input_count = in_range(node.at("projection_input_count"), 0, room);
        const std::size_t rows = p.projection_input_count;
        // The loadings have one row per projected input and one column per feature, so the
        // projection is what brings the spectrum down to feature_count values.
        p.projection_loadings = node.at("projection_loadings")
            .rows(rows, "as projection_input_count says", d, "as feature_count says");
        p.projection_center =
            node.at("projection_center").numbers(rows, "as projection_input_count says");
    } else {
        // Without a projection the window itself becomes the feature vector, so the sizes must
        // agree: a window from 5 to 24 has 20 values and needs feature_count 20.
        const std::uint32_t window = p.window_end - p.window_start + 1;
        if (window != d) {
            model_node.at("feature_count")
                .fail("differs from the preprocessing window without projection (expected " +
                      str(window) + " = window_end - window_start + 1, found " + str(d) + ")");
        }
    }
    // Keys of the projection may be present even when it is off; they are then left unread.
    node.allow({"projection_input_count", "projection_loadings", "projection_center"});
    node.finish();
    return p;
}

// The parameter n is the calibration's pixel count, the most values a model can take from a
// spectrum. The order of reading matters: the counts are stored in m first, then m is handed
// half-filled to the parsers of the targets and the preprocessing, which size their arrays by it.
GprModelData parse_gpr_model(const Node &node, std::uint32_t n) {
    GprModelData m;
    m.input_count = in_range(node.at("input_count"), 1, n);
    m.training_count = bounded_count(node.at("training_count"), 0, Bounds::max_training_vectors);
    m.feature_count = bounded_count(node.at("feature_count"), 1, Bounds::max_features);
    m.training_inputs = node.at("training_inputs")
        .rows(m.training_count, "as training_count says", m.feature_count,
              "as feature_count says");
    m.basis_function = one_of(node.at("basis_function"),
                              {"none", "constant", "linear", "purequadratic"}, "basis function");
    const Node basis_count = node.at("basis_count");
    m.basis_count = basis_count.u32();
    // Starts as the count found in the file, so that the bases without a formula pass the
    // comparison. With 4 features, linear expects 1 + 4 = 5 and purequadratic 1 + 2 * 4 = 9. The
    // sums are made in 64 bits so that they cannot wrap.
    std::uint64_t expected_basis = m.basis_count;
    if (m.basis_function == "linear") expected_basis = 1 + std::uint64_t{m.feature_count};
    if (m.basis_function == "purequadratic")
        expected_basis = 1 + 2 * std::uint64_t{m.feature_count};
    if (m.basis_count != expected_basis) {
        basis_count.fail("wrong count for basis \"" + m.basis_function + "\" (expected " +
                         str(expected_basis) + ", found " + str(m.basis_count) + ")");
    }
    // The comparison above cannot catch this case, since for "constant" it sets the count against
    // itself. Counts above 1 are accepted.
    if (m.basis_function == "constant" && m.basis_count < 1) {
        basis_count.fail("too small for basis \"constant\" (expected at least 1, found 0)");
    }
    std::vector<std::string> kernel_names;
    // Taking the names from the kernel table guarantees that kernel_shape finds the name that
    // one_of lets through.
    for (const KernelShape &k : kernels) kernel_names.emplace_back(k.name);
    m.kernel = one_of(node.at("kernel"), kernel_names, "kernel");
    const KernelShape &kernel = kernel_shape(m.kernel);

    m.target_count = bounded_count(node.at("target_count"), 1, Bounds::max_targets);
    const Node targets = node.at("targets");
    if (targets.array_size() != m.target_count) {
        targets.fail("wrong length (expected " + str(m.target_count) +
                     " targets, as target_count says, found " + str(targets.array_size()) + ")");
    }
    // Each target's arrays are sized by counts already stored in m, and its parameter list by the
    // kernel found above, so this loop cannot move further up.
    for (std::size_t i = 0; i < m.target_count; ++i) {
        m.targets.push_back(parse_gpr_target(targets.element(i), m, kernel));
    }
    m.preprocessing = parse_gpr_preprocessing(node.at("preprocessing"), m, node);
    node.finish();
    return m;
}

// Reads a count and the array it describes, and hands the count back through the last parameter,
// because the record for the library stores it beside the models. With low 0 an empty array is
// accepted.
std::vector<GprModelData> parse_gpr_models(const Node &gpr, const char *count_key,
                                           const char *array_key, std::uint32_t low,
                                           std::uint32_t n, std::uint32_t &count) {
    count = bounded_count(gpr.at(count_key), low, Bounds::max_models);
    const Node array = gpr.at(array_key);
    if (array.array_size() != count) {
        array.fail("wrong length (expected " + str(count) + " models, as " + count_key +
                   " says, found " + str(array.array_size()) + ")");
    }
    std::vector<GprModelData> models;
    for (std::size_t i = 0; i < count; ++i) {
        const Node element = array.element(i);
        models.push_back(parse_gpr_model(element, n));
        // Every model of an array gets the same number of spectrum values:
        // that of the first model.
        if (models[i].input_count != models[0].input_count) {
            element.at("input_count")
                .fail("differs from the first model of " + std::string(array_key) +
                      " (expected " + str(models[0].input_count) + ", found " +
                      str(models[i].input_count) + ")");
        }
    }
    return models;
}

// Target positions are taken from the first constituent model and used for
// every model, so all of them name the same targets in the same order;
// protein and moisture are required.
void check_constituent_targets(const Node &models, const std::vector<GprModelData> &parsed) {
    // Taking the first element relies on the lower bound of 1 with which the constituent models
    // were counted.
    const GprModelData &first = parsed[0];
    for (std::size_t m = 0; m < parsed.size(); ++m) {
        const GprModelData &model = parsed[m];
        const Node model_node = models.element(m);
        if (model.target_count != first.target_count) {
            model_node.at("target_count")
                .fail("differs from the first constituent model (expected " +
                      str(first.target_count) + ", found " + str(model.target_count) + ")");
        }
        for (std::size_t t = 0; t < model.targets.size(); ++t) {
            const Node name = model_node.at("targets").element(t).at("name");
            // Called for its check alone: the result is dropped, and a name outside the four
            // constituents ends the parse here.
            one_of(name, constituent_order, "constituent");
            if (model.targets[t].name != first.targets[t].name) {
                name.fail("differs from the first constituent model (expected " +
                          in_quotes(first.targets[t].name) + ", found " +
                          in_quotes(model.targets[t].name) + ")");
            }
        }
    }
    // Searching the first model is enough, since the loop above has shown that the others carry
    // the same names at the same positions.
    for (const char *needed : {"protein", "moisture"}) {
        bool found = false;
        for (const GprTargetData &t : first.targets) found = found || t.name == needed;
        if (!found) {
            models.element(0).at("targets").fail(std::string("no target named \"") + needed +
                                                 "\" (expected targets for protein and moisture)");
        }
    }
}

// The four constituents' corrections, in the fixed order of the results.
void parse_gpr_constituents(const Node &constituents, GprCalibrationData &g) {
    if (constituents.array_size() != 4) {
        constituents.fail("wrong length (expected 4 elements: protein, moisture, carbohydrate, "
                          "oil, found " + str(constituents.array_size()) + ")");
    }
    // The position decides the constituent, so a name is compared with the one entry at its own
    // index. The same four in another order are refused, not sorted.
    for (std::size_t i = 0; i < 4; ++i) {
        const Node element = constituents.element(i);
        GprConstituentData &c = g.constituents[i];
        const Node name = element.at("name");
        c.name = name.text();
        if (c.name != constituent_order[i]) {
            name.fail("wrong constituent (expected " + in_quotes(constituent_order[i]) +
                      ", found " + in_quotes(c.name) + ")");
        }
        c.bias_slope = element.at("bias_slope").number();
        c.bias_intercept = element.at("bias_intercept").number();
        c.moisture_basis = one_of(element.at("moisture_basis"), moisture_bases, "moisture basis");
        c.fixed_moisture = element.at("fixed_moisture").number();
        element.finish();
    }
}

// The per-model checks run while the arrays are read; the checks that span several models follow
// once both arrays are complete.
GprCalibrationData parse_gpr_calibration(const Node &node, std::uint32_t n) {
    GprCalibrationData g;
    const Node max_features = node.at("max_feature_count");
    g.max_feature_count = bounded_count(max_features, 1, Bounds::max_features);
    g.domain = one_of(node.at("domain"), {"milligram", "percentage"}, "domain");
    g.default_oil = node.at("default_oil").number();
    // A lower bound of 0 lets a calibration do without total models; the constituent models below
    // start at 1.
    g.total_models = parse_gpr_models(node, "total_model_count", "total_models", 0, n,
                                      g.total_model_count);
    // The constituent results read the target names of the first model.
    g.constituent_models = parse_gpr_models(node, "constituent_model_count",
                                            "constituent_models", 1, n,
                                            g.constituent_model_count);

    // A preprocessed spectrum is written into a vector of max_feature_count.
    auto check_features = [&](const std::vector<GprModelData> &models, const char *key) {
        // The key and index go into the message, but the error is placed on max_feature_count,
        // because that is the field found too small. If it is 20 and a model has 25 features, the
        // message asks for at least 25.
        for (std::size_t i = 0; i < models.size(); ++i) {
            if (models[i].feature_count > g.max_feature_count) {
                max_features.fail("too small for " + std::string(key) + "[" + str(i) +
                                  "] (expected at least " + str(models[i].feature_count) +
                                  ", found " + str(g.max_feature_count) + ")");
            }
        }
    };
    check_features(g.total_models, "total_models");
    check_features(g.constituent_models, "constituent_models");

    check_constituent_targets(node.at("constituent_models"), g.constituent_models);
    parse_gpr_constituents(node.at("constituents"), g);
    node.finish();
    return g;
}

// The current spectrum is required even when no spectra are stored; with stored_count 0 the stored
// array has to be there and hold no rows.
BlockageData parse_blockage(const Node &node, std::uint32_t n) {
    BlockageData b;
    b.stored_count = bounded_count(node.at("stored_count"), 0, Bounds::max_stored_spectra);
    b.current_spectrum = node.at("current_spectrum").numbers(n, "one per pixel");
    b.stored_spectra = node.at("stored_spectra")
        .rows(b.stored_count, "as stored_count says", n, "one per pixel");
    node.finish();
    return b;
}

// Both scan arrays share one count, so there are as many dark scans as reference scans. A count of
// 0 is accepted here and leaves both without rows.
ReferenceData parse_reference(const Node &node, std::uint32_t n) {
    ReferenceData r;
    r.reference_scan_count = bounded_count(node.at("reference_scan_count"), 0, Bounds::max_scans);
    const std::string why = "as reference_scan_count says";
    r.dark_scans = node.at("dark_scans").rows(r.reference_scan_count, why, n, "one per pixel");
    r.reference_scans =
        node.at("reference_scans").rows(r.reference_scan_count, why, n, "one per pixel");
    r.reference_hardware = parse_hardware(node.at("reference_hardware"));
    node.finish();
    return r;
}

// Drops the directory and the last extension: "runs/wheat.json" gives "wheat", and "a.b.json"
// gives "a.b".
std::string file_stem(const std::string &path) {
    return std::filesystem::path(path).stem().string();
}

}  // namespace

// Checks the two header fields and returns the format, so that a caller which accepts more than
// one kind can branch on the result. Parsers call it before reading other fields, so a file of the
// wrong kind is reported as such and not as one with fields missing.
std::string document_format(const Node &document, const std::vector<std::string> &expected) {
    document.require_object();
    const Node format_node = document.at("format");
    const std::string format = format_node.text();
    bool accepted = false;
    for (const std::string &e : expected) accepted = accepted || e == format;
    if (!accepted) {
        std::string list;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) list += i + 1 == expected.size() ? " or " : ", ";
            list += "\"" + expected[i] + "\"";
        }
        // Affects the wording alone: a session given where diagnostics are expected is "not a file
        // this command reads", while a misspelt name is an "unknown format". Both are refused.
        const bool known = format == session_format || format == sample_format ||
                           format == calibration_format || format == benchtop_format ||
                           format == diagnostics_format || format == "orvane/composition";
        format_node.fail(std::string(known ? "not a file this command reads" : "unknown format") +
                         " (expected " + list + ", found " + in_quotes(format) + ")");
    }
    const Node version = document.at("format_version");
    // The version has to match exactly; older and newer numbers are refused alike.
    if (version.u32() != format_version) {
        version.fail("unsupported version (expected " + str(format_version) + ", found " +
                     str(version.u32()) + ")");
    }
    return format;
}

// For "gpr" the names are the fixed four; otherwise they are the constituents' own names in file
// order, the same order in which the constructor below builds their records.
std::vector<std::string> CalibrationData::result_names() const {
    if (method == "gpr") return constituent_order;
    std::vector<std::string> names;
    for (const SbcConstituentData &c : sbc_constituents) names.push_back(c.name);
    return names;
}

// The records are built from the member data_, not from the parameter, which has been moved from
// by then. Building from the parameter would wire up emptied data.
Calibration::Calibration(CalibrationData data) : data_(std::move(data)) {
    for (SbcConstituentData &c : data_.sbc_constituents) sbc_records_.push_back(c.wired());
    if (data_.gpr_calibration) build_gpr();
}

void Calibration::build_gpr() {
    GprCalibrationData &g = *data_.gpr_calibration;
    gpr_ = std::make_unique<GprRecords>();
    GprRecords &r = *gpr_;
    const std::size_t model_count = g.total_models.size() + g.constituent_models.size();
    // Reserved up front: the model records point into these vectors.
    r.targets.reserve(model_count);
    // One slot for each build call below. Were this vector to grow instead, it would move its
    // elements and leave the models built earlier with pointers to freed memory.
    r.preprocessing.reserve(model_count);

    // Stores the target and preprocessing records in r first and takes their addresses afterwards,
    // since the model record refers to the stored copies. Using the local vector's address would
    // leave a dangling pointer once the lambda returns.
    auto build = [&](const GprModelData &m) {
        std::vector<gpr_target> targets;
        for (const GprTargetData &t : m.targets) targets.push_back(t.wired());
        r.targets.push_back(std::move(targets));
        r.preprocessing.push_back(m.preprocessing.wired());
        return orvane_owned::wire_gpr_model(m, m.training_inputs.data(), r.targets.back().data(),
                                            &r.preprocessing.back());
    };
    for (const GprModelData &m : g.total_models) r.total_models.push_back(build(m));
    for (const GprModelData &m : g.constituent_models) r.constituent_models.push_back(build(m));
    for (std::size_t i = 0; i < 4; ++i) r.constituents[i] = g.constituents[i].wired();
    // Comes last because it takes the start addresses of the model arrays: these grow by push_back
    // without a reserve, so an address taken earlier could go stale.
    r.calibration = orvane_owned::wire_gpr_calibration(g, r.total_models.data(),
                                                       r.constituent_models.data(),
                                                       r.constituents.data());
}

// A relative name is taken from the directory of the file that mentions it, not from the working
// directory: base "runs/day1/s.json" with name "../cal.json" gives "runs/cal.json". An absolute
// name ignores the base. The path is tidied as text, without looking at the disk.
std::string resolve_relative(const std::string &base, const std::string &name) {
    const std::filesystem::path p(name);
    // With "/" between the parts on every system, so results name files alike.
    if (p.is_absolute()) return p.lexically_normal().generic_string();
    return (std::filesystem::path(base).parent_path() / p).lexically_normal().generic_string();
}

// Handles a calibration in a file of its own and one embedded in a session. Just the first has a
// format header to check; for the second, the place inside the session is kept in where, so that a
// later error can name the full field.
std::shared_ptr<const Calibration> parse_calibration(const Node &node, bool standalone) {
    if (standalone) document_format(node, {calibration_format});
    CalibrationData c;
    c.file = node.file();
    c.where = standalone ? "" : node.where();
    c.description = optional_text(node, "description");
    c.method = one_of(node.at("method"), {"sbc", "gpr"}, "method");
    c.pixel_count = bounded_count(node.at("pixel_count"), 3, Bounds::max_pixels);
    // Equal neighbours are accepted here, unlike on the instrument's pixel axis, which has to rise
    // strictly.
    c.calibration_axis =
        axis(node.at("calibration_axis"), c.pixel_count, "one per pixel", false);
    const Node count = node.at("constituent_count");
    // The method decides which block is read, and the block of the other method must be absent, so
    // a file cannot carry two calibrations of which one would be ignored without notice.
    if (c.method == "sbc") {
        c.constituent_count = bounded_count(count, 1, Bounds::max_constituents);
        if (auto gpr = node.find("gpr_calibration")) {
            gpr->fail("not used with method \"sbc\" (expected no gpr_calibration)");
        }
        const Node list = node.at("sbc_constituents");
        if (list.array_size() != c.constituent_count) {
            list.fail("wrong length (expected " + str(c.constituent_count) +
                      " constituents, as constituent_count says, found " +
                      str(list.array_size()) + ")");
        }
        for (std::size_t i = 0; i < c.constituent_count; ++i) {
            c.sbc_constituents.push_back(parse_sbc_constituent(list.element(i), c.pixel_count));
        }
    } else {
        // The GPR results are always protein, moisture, carbohydrate, oil.
        c.constituent_count = count.u32();
        if (c.constituent_count != 4) {
            count.fail("wrong count for method \"gpr\" (expected 4: protein, moisture, "
                       "carbohydrate, oil, found " + str(c.constituent_count) + ")");
        }
        if (auto sbc = node.find("sbc_constituents")) {
            sbc->fail("not used with method \"gpr\" (expected no sbc_constituents)");
        }
        c.gpr_calibration = parse_gpr_calibration(node.at("gpr_calibration"), c.pixel_count);
    }
    node.finish();
    // The data is moved in and the result is shared as const, so several sessions can hold one
    // calibration without changing it under each other.
    return std::make_shared<const Calibration>(std::move(c));
}

std::shared_ptr<const Calibration> read_calibration_file(const std::string &path) {
    const json document = read_json_file(path);
    return parse_calibration(Node(document, path), true);
}

// Reads and parses the file anew at each call; no result is kept here for a second request of the
// same path.
std::shared_ptr<const Calibration> PlainCalibrationLoader::load(const std::string &path) {
    return read_calibration_file(path);
}

// The parts are read in order of need: the instrument, then the calibration, then the limits,
// which depend on both, then the reference, and the samples last. A calibration passed by the
// caller takes the place of the one in the file.
SessionData parse_session(const Node &document, CalibrationLoader &calibrations,
                          std::shared_ptr<const Calibration> calibration_override,
                          BadSamples bad_samples) {
    document_format(document, {session_format});
    SessionData s;
    s.file = document.file();
    s.description = optional_text(document, "description");
    s.instrument = parse_instrument(document.at("instrument"));

    if (calibration_override) {
        s.calibration = std::move(calibration_override);
        // The file may still have its calibration field, but it is not read, so even a name that
        // leads nowhere does no harm.
        document.allow({"calibration"});
    } else {
        const Node node = document.at("calibration");
        // A string names a separate file, looked up relative to the session file; an object is the
        // calibration itself. Other types are refused below.
        if (node.value().is_string()) {
            const std::string path = resolve_relative(s.file, node.text());
            try {
                s.calibration = calibrations.load(path);
            } catch (const InputError &e) {
                // A calibration file that cannot be read is the session's
                // problem; one with bad content is the calibration's.
                if (e.file() != path || e.field() != "(file)") throw;
                node.fail("calibration file " + in_quotes(path) + " " + e.problem());
            }
        } else {
            if (!node.value().is_object()) {
                node.fail("wrong type (expected the name of a calibration file or a calibration "
                          "object, found " + describe(node.value()) + ")");
            }
            s.calibration = parse_calibration(node, false);
        }
    }
    const CalibrationData &cal = s.calibration->data();
    if (cal.pixel_count != s.instrument.pixel_count) {
        // The error is placed in the calibration, whether that is a file of its own or part of the
        // session; in the second case its place is put in front of the field name.
        const std::string field = cal.where.empty() ? "pixel_count" : cal.where + ".pixel_count";
        throw InputError(cal.file, field,
                         "differs from the instrument (expected " +
                             str(s.instrument.pixel_count) + ", the pixel_count of " + s.file +
                             ", found " + str(cal.pixel_count) + ")");
    }
    s.limits = parse_limits(document.at("limits"), s.instrument, cal);
    s.reference = parse_reference(document.at("reference"), s.instrument.pixel_count);
    if (auto samples = document.find("samples")) {
        // An empty array is no error: with a count of 0 both the accepted and the rejected list
        // stay empty, and the session is returned without samples.
        const std::size_t count = samples->array_size();
        for (std::size_t i = 0; i < count; ++i) {
            try {
                // The session is passed while it is still being built. That works because
                // parse_sample takes just the pixel count and the constituent count from it, and
                // both are final by now.
                s.samples.push_back(parse_sample(samples->element(i), s, false));
            } catch (const InputError &e) {
                // The samples of a session are independent of each other.
                if (bad_samples == BadSamples::refuse_session) throw;
                // The error is kept in place of the sample, so the caller can report it later.
                // With three samples of which the second is bad, samples ends up with two entries
                // and rejected_samples with one.
                s.rejected_samples.push_back(e);
            }
        }
        // Without a single good sample there is nothing to evaluate.
        if (count > 0 && s.samples.empty()) throw s.rejected_samples.front();
    }
    document.finish();
    return s;
}

SessionData read_session_file(const std::string &path, CalibrationLoader &calibrations,
                              std::shared_ptr<const Calibration> calibration_override,
                              BadSamples bad_samples) {
    const json document = read_json_file(path);
    return parse_session(Node(document, path), calibrations, std::move(calibration_override),
                         bad_samples);
}

// Turns "this session file cannot be read" into an error on the session field of the file that
// names it. The match is by exact path, so load has to report the file under the same string as
// session_path. Errors about the session's content pass through unchanged.
std::shared_ptr<const SessionData> load_named_session(
    const Node &naming, const std::string &session_path,
    const std::function<std::shared_ptr<const SessionData>()> &load) {
    try {
        return load();
    } catch (const InputError &e) {
        if (e.file() == session_path && e.field() == "(file)") {
            naming.at("session").fail("session file " + in_quotes(session_path) + " " +
                                      e.problem());
        }
        throw;
    }
}

// Separate from parse_sample because a sample cannot be checked without its session: the caller
// gets the path here, loads the session, and then parses the sample against it.
std::string sample_session_path(const Node &document) {
    document_format(document, {sample_format});
    return resolve_relative(document.file(), document.at("session").text());
}

// Serves sample files, the samples inside a session and the measurements of a benchtop document. A
// sample has no sizes of its own beyond its scan count: the row length comes from the session's
// instrument and the constituent count from its calibration.
SampleData parse_sample(const Node &node, const SessionData &session, bool standalone) {
    if (standalone) {
        document_format(node, {sample_format});
        // The session is read by sample_session_path; a sample file may
        // describe itself.
        node.allow({"session", "description"});
    }
    const std::uint32_t n = session.instrument.pixel_count;
    const std::uint32_t c = session.calibration->data().constituent_count;
    SampleData s;
    s.file = node.file();
    s.path = standalone ? "" : node.where();
    if (auto name = node.find("name")) {
        s.name = name->text();
    } else {
        // Without a name, a sample file is called after its file, and an embedded sample after its
        // place in the document, so that results can still be told apart.
        s.name = standalone ? file_stem(s.file) : s.path;
    }
    s.sample_scan_count = bounded_count(node.at("sample_scan_count"), 0, Bounds::max_scans);
    s.sample_scans = node.at("sample_scans")
        .rows(s.sample_scan_count, "as sample_scan_count says", n, "one per pixel");
    s.sample_hardware = parse_hardware(node.at("sample_hardware"));
    // Left unset when absent, with no default number: the measurement record then passes a null
    // pointer for it.
    if (auto flow = node.find("flow_factor")) s.flow_factor = flow->number();
    s.scan_results_enabled = optional_u32(node, "scan_results_enabled").value_or(0);
    s.blockage_mode = optional_u32(node, "blockage_mode").value_or(0);
    // A history that is present is parsed and checked whatever the mode; its absence is an error
    // just for mode 1.
    if (auto history = node.find("blockage_history")) {
        s.blockage_history = parse_blockage(*history, n);
    } else if (s.blockage_mode == 1) {
        throw InputError(node.file(), node.child_path("blockage_history"),
                         "missing (expected the blockage history when blockage_mode is 1)");
    }
    // Filled with one zero per constituent first, so that the array has its full length even when
    // the file has no dft_milligrams and the record still points to it.
    s.dft_milligrams.assign(c, 0.0);
    if (auto dft = node.find("dft_milligrams")) {
        s.dft_enabled = dft->at("enabled").u32();
        s.dft_milligrams =
            dft->at("milligrams").numbers(c, "one per constituent of the calibration");
        dft->finish();
    }
    node.finish();
    return s;
}

// Accepts a session or a sample. A sample leads to its session first and is then parsed against
// it; for a session, the sample in the result stays unset.
AnalysisInput read_analysis_input(const std::string &path, const json &document,
                                  const SessionSource &sessions) {
    const Node node(document, path);
    AnalysisInput input;
    if (document_format(node, {session_format, sample_format}) == session_format) {
        // The document already read is handed over, so the source need not read the file again.
        // For a sample's session, below, it gets a null pointer and has to go by the path.
        input.session = sessions(path, &document);
        return input;
    }
    const std::string session_path = sample_session_path(node);
    input.session = load_named_session(node, session_path,
                                       [&] { return sessions(session_path, nullptr); });
    input.sample = parse_sample(node, *input.session, true);
    return input;
}

// As with samples, the session must be loaded before the document that names it can be parsed.
std::string benchtop_session_path(const Node &document) {
    document_format(document, {benchtop_format});
    return resolve_relative(document.file(), document.at("session").text());
}

// Expects the session that benchtop_session_path led to, since the measurements are sized by it.
// The path is resolved once more below so that the result carries it.
BenchtopData parse_benchtop(const Node &document, const SessionData &session) {
    document_format(document, {benchtop_format});
    BenchtopData b;
    b.file = document.file();
    b.description = optional_text(document, "description");
    b.session_file = resolve_relative(b.file, document.at("session").text());
    b.outlier_method = document.at("outlier_method").u32();
    // This and the look-back are read as signed numbers and not limited here, so code that uses
    // them has to expect zero and negative values.
    b.outlier_window = document.at("outlier_window").i32();
    b.autostop_lookback = document.at("autostop_lookback").i32();
    if (auto hl = document.find("hectolitre_weight")) {
        HectolitreData h;
        h.mass = hl->at("mass").number();
        h.volume = hl->at("volume").number();
        h.grain = hl->at("grain").text();
        h.grain_specific = hl->at("grain_specific").boolean();
        h.unit = one_of(hl->at("unit"), {"kg_hl", "lb_bu_usa", "lb_bu_imperial"}, "unit");
        hl->finish();
        b.hectolitre_weight = h;
    }
    const Node measurements = document.at("measurements");
    const std::size_t count = measurements.array_size();
    // At least one measurement is needed, unlike the samples of a session, which may be none.
    if (count < 1 || count > Bounds::max_measurements) {
        measurements.fail("wrong length (expected 1 to " + str(Bounds::max_measurements) +
                          " measurements, found " + str(count) + ")");
    }
    for (std::size_t i = 0; i < count; ++i) {
        // No error is caught here: one bad measurement refuses the whole document, whereas a
        // session can be told to set bad samples aside.
        b.measurements.push_back(parse_sample(measurements.element(i), session, false));
    }
    document.finish();
    return b;
}

using orvane_owned::diagnostics_limits;
using orvane_owned::diagnostics_readings;

DiagnosticsData parse_diagnostics(const Node &document) {
    document_format(document, {diagnostics_format});
    DiagnosticsData d;
    d.file = document.file();
    d.description = optional_text(document, "description");
    // The noise level takes singular values of a matrix with one column
    // per pixel, which needs at least three columns.
    const std::uint32_t n = bounded_count(document.at("pixel_count"), 3, Bounds::max_pixels);
    // The window may start at pixel 1 and end at pixel n, whereas that of a session's instrument
    // keeps one pixel free at each end.
    const std::uint32_t first = in_range(document.at("first_pixel"), 1, n);
    const std::uint32_t last = in_range(document.at("last_pixel"), first, n);
    const std::uint32_t s = bounded_count(document.at("scans_per_group"), 0, Bounds::max_scans);
    const std::uint32_t g = bounded_count(document.at("group_count"), 1, Bounds::max_groups);
    const std::uint32_t scale = document.at("noise_scale_code").u32();
    const std::uint32_t average = document.at("noise_average_count").u32();
    // The values are told apart by position alone, so this order has to stay in step with the code
    // that wires d.counts into the library's record.
    d.counts = {n, first, last, s, g, scale, average};
    for (std::size_t i = 0; i < std::size(diagnostics_limits); ++i) {
        d.limits[i] = document.at(diagnostics_limits[i].name).number();
    }
    d.reference_spectrum = document.at("reference_spectrum").numbers(n, "one per pixel");
    // Multiplied in 64 bits, since a product of two 32-bit counts could wrap and slip under the
    // limit below. With 2 groups of 5 scans the array needs 10 rows; with scans_per_group 0 it
    // needs none.
    const std::uint64_t scans = std::uint64_t{g} * s;
    const Node scans_node = document.at("scans");
    if (scans > Bounds::max_diagnostic_scans) {
        // Checked before the rows are read, so the total is bounded as well as each factor. The
        // error is placed on group_count, with scans_per_group quoted in the message.
        document.at("group_count")
            .fail("too many scans with scans_per_group " + str(s) + " (expected at most " +
                  str(Bounds::max_diagnostic_scans) + " scans, found " + str(scans) + ")");
    }
    d.scans = scans_node.rows(static_cast<std::size_t>(scans),
                              "group_count x scans_per_group", n, "one per pixel");
    // As with the limits above, the table gives both the key and the index of the slot, so its
    // order is part of the data layout.
    for (std::size_t i = 0; i < std::size(diagnostics_readings); ++i) {
        d.readings[i] = document.at(diagnostics_readings[i].name).number();
    }
    document.finish();
    return d;
}

// ---- Records ----------------------------------------------------------------

OutputStorage::OutputStorage(std::uint32_t n, std::uint32_t c, std::uint32_t scan_rows) {
    // Sizing has to come first: the loops below fill what it allocates, and wired, called last,
    // builds the record from the final storage. Resizing the arrays afterwards could leave the
    // record with stale addresses.
    size(n, c, scan_rows);
    // Fields a pipeline may leave unwritten start as missing values.
    for (double &v : scan_percentages) v = NaN;
    for (double &v : running_averages) v = NaN;
    flow_rate = NaN;
    accepted_scan_percentage = NaN;
    record_ = wired();
}

// The record is given the address of percentage_limits_, which must therefore be declared before
// record_ in the class: members are initialised in order of declaration, whatever order is written
// here.
LimitsRecord::LimitsRecord(const LimitsData &limits)
    : percentage_limits_(limits.percentage_min.size()),
      record_(limits.wired(percentage_limits_.data())) {}

// Builds the input of one measurement, or of the reference role when sample is null. Given dark
// and reference spectra are copied, and absent ones become zeros, one per pixel. The rest of the
// record points into the session, its calibration and the sample, and at members of this object,
// so the session and the sample must outlive it.
MeasurementRecord::MeasurementRecord(const SessionData &session, const SampleData *sample,
                                     const std::vector<double> *dark,
                                     const std::vector<double> *reference)
    : dark_spectrum(dark ? *dark : std::vector<double>(session.instrument.pixel_count, 0.0)),
      reference_spectrum(reference ? *reference
                                   : std::vector<double>(session.instrument.pixel_count, 0.0)),
      sample_spectrum(session.instrument.pixel_count, 0.0) {
    const InstrumentData &in = session.instrument;
    const Calibration &cal = *session.calibration;
    reference_hardware_ = session.reference.reference_hardware.wired();
    // In the reference role the sample fields are not read; they point to
    // empty data so that nothing is left dangling.
    sample_hardware_ = (sample ? sample->sample_hardware : session.reference.reference_hardware)
                           .wired();
    // Filled just when there is a history; otherwise the record gets a null pointer for it further
    // down, and blockage_ is not referred to.
    if (sample && sample->blockage_history) {
        blockage_.stored_count = &sample->blockage_history->stored_count;
        blockage_.current_spectrum = sample->blockage_history->current_spectrum.data();
        blockage_.stored_spectra = sample->blockage_history->stored_spectra.data();
    }
    // The library takes scalars by address, so a switch or count that does not apply points to the
    // zero_ member instead of a temporary, whose address would be dead after the statement.
    dft_.enabled = sample ? &sample->dft_enabled : &zero_;
    dft_.milligrams = sample ? sample->dft_milligrams.data() : nullptr;

    sample_input &r = record_;
    r.method = cal.data().method.c_str();
    r.pixel_count = &in.pixel_count;
    r.sample_scan_count = sample ? &sample->sample_scan_count : &zero_;
    r.reference_scan_count = &session.reference.reference_scan_count;
    r.first_pixel = &in.first_pixel;
    r.last_pixel = &in.last_pixel;
    r.window_pixel_count = &in.window_pixel_count;
    // Set to zero in both roles: no history rows are passed in this way.
    r.history_row_count = &zero_;
    r.scan_results_enabled = sample ? &sample->scan_results_enabled : &zero_;
    r.pixel_axis = in.pixel_axis.data();
    r.dark_scans = session.reference.dark_scans.data();
    r.reference_scans = session.reference.reference_scans.data();
    r.sample_scans = sample ? sample->sample_scans.data() : nullptr;
    r.dark_spectrum = dark_spectrum.data();
    r.reference_spectrum = reference_spectrum.data();
    r.sample_spectrum = sample_spectrum.data();
    r.calibration_axis = cal.data().calibration_axis.data();
    r.smoothing_lambda = &in.smoothing_lambda;
    // Points at the value inside the optional, so the sample's flow_factor must not be reset or
    // replaced while the record is in use. A null pointer tells "not given" apart from a factor of
    // 0.
    r.flow_factor = sample && sample->flow_factor ? &*sample->flow_factor : nullptr;
    r.constituent_count = &cal.data().constituent_count;
    r.sbc_constituents = cal.sbc_records();
    r.gpr_calibration = cal.gpr_record();
    r.reference_hardware = &reference_hardware_;
    r.sample_hardware = &sample_hardware_;
    r.blockage_mode = sample ? &sample->blockage_mode : &zero_;
    // Depends on whether a history is there, not on blockage_mode, so a history can be passed
    // along with a mode other than 1.
    r.blockage_history = sample && sample->blockage_history ? &blockage_ : nullptr;
    r.dft_milligrams = &dft_;
}

// The spectrum and the scans are handed over by address, so d must stay alive and unchanged for as
// long as the record is used. The output record points at this object's own flags and values.
DiagnosticsRecord::DiagnosticsRecord(const DiagnosticsData &d)
    : input_(orvane_owned::wire_diagnostics(d.counts, d.limits, d.readings,
                                            d.reference_spectrum.data(), d.scans.data())),
      output_(orvane_owned::wire_diagnostics_output(flags.data(), values.data())) {
    // Writes into the array in place, so the address stored in output_ stays good. A value the run
    // does not set then reads as missing and not as a plausible 0.
    values.fill(NaN);
}

}  // namespace orvane_cli

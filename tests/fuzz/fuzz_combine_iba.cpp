// combine_iba and calculate_combine_iba for "sbc" targets of 0 to 300
// constituents (past what an 8-bit index reaches), "gpr" targets whose
// first constituent model has 0 to 300 targets (or no model at all), other
// method texts, and a second source that is the target itself.
//
// Invariants: "sbc" sets every bias slope to 1 and every intercept to the
// sum (twice the first source's when the second source is the target);
// "gpr" does so for the four constituents, with intercept 0 for those the
// first model has no target for; any other method changes nothing; only
// bias_intercept is read from the sources; the two entries agree.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

// An array of constituent records of which only the bias fields are set:
// all that a source offers.
struct bias_records {
    fuzz::buffer<double> slopes, intercepts;
    fuzz::buffer<sbc_constituent> records;

    void decode(fuzz::input &in, std::size_t n) {
        slopes.resize(n);
        intercepts.resize(n);
        in.fill(slopes.data(), n);
        in.fill(intercepts.data(), n);
    }
    sbc_constituent *wire() {
        records.resize(slopes.size());
        for (std::size_t i = 0; i < slopes.size(); ++i) {
            records[i] = sbc_constituent{};
            records[i].bias_slope = &slopes[i];
            records[i].bias_intercept = &intercepts[i];
        }
        return records.data();
    }
};

struct scenario {
    fuzz::text method;
    std::uint32_t constituent_count = 0;
    bias_records target, first, second;
    bool second_is_target = false;
    // The GPR calibration as far as combining reads it.
    std::uint32_t model_count = 0, target_count = 0;
    std::vector<std::unique_ptr<fuzz::text>> names;
    fuzz::buffer<gpr_target> targets;
    fuzz::buffer<gpr_model> models;
    fuzz::buffer<double> settings{8};  // bias slope, bias intercept of each constituent
    fuzz::buffer<gpr_constituent> constituents{4};
    gpr_calibration calibration{};
    sample_input sample{};

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        method.decode(in, fuzz::method_texts);
        constituent_count = in.chance(16) ? in.in(0, 300) : in.in(0, 8);
        target.decode(in, constituent_count);
        // The GPR path reads the sources at positions 0 .. 3.
        const std::size_t sources = std::max<std::size_t>(constituent_count, 4);
        first.decode(in, sources);
        second.decode(in, sources);
        second_is_target = in.chance(4) && constituent_count >= 4;

        model_count = in.in(0, 3);
        target_count = in.chance(16) ? in.in(0, 300) : in.in(0, 6);
        for (std::uint32_t t = 0; t < target_count; ++t) {
            auto name = std::make_unique<fuzz::text>();
            name->decode(in, fuzz::constituent_names);
            names.push_back(std::move(name));
        }
        in.fill(settings.data(), settings.size());
    }

    sample_input *wire() {
        targets.resize(names.size());
        for (std::size_t t = 0; t < names.size(); ++t) {
            targets[t] = gpr_target{};
            targets[t].name = names[t]->c_str();
        }
        models.resize(model_count);
        for (std::size_t m = 0; m < model_count; ++m) {
            models[m] = gpr_model{};
            models[m].target_count = &target_count;
            models[m].targets = targets.data();
        }
        for (std::size_t c = 0; c < 4; ++c) {
            constituents[c] = gpr_constituent{};
            constituents[c].bias_slope = &settings[2 * c];
            constituents[c].bias_intercept = &settings[2 * c + 1];
        }
        calibration = gpr_calibration{};
        calibration.constituent_model_count = &model_count;
        calibration.constituent_models = models.data();
        calibration.constituents = constituents.data();
        sample = sample_input{};
        sample.method = method.c_str();
        sample.constituent_count = &constituent_count;
        sample.sbc_constituents = target.wire();
        sample.gpr_calibration = &calibration;
        return &sample;
    }

    const sbc_constituent *second_source() {
        return second_is_target ? sample.sbc_constituents : second.wire();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario a(data, size);
    scenario b(data, size);
    sample_input *ta = a.wire();
    const sbc_constituent *fa = a.first.wire();
    const sbc_constituent *sa = a.second_source();
    calculate_combine_iba(fa, sa, ta);
    sample_input *tb = b.wire();
    const sbc_constituent *fb = b.first.wire();
    const sbc_constituent *sb = b.second_source();
    combine_iba(fb, sb, tb);
    fuzz::check_same_array(a.target.slopes, b.target.slopes, "sbc slopes");
    fuzz::check_same_array(a.target.intercepts, b.target.intercepts, "sbc intercepts");
    fuzz::check_same_array(a.settings, b.settings, "gpr settings");

    const scenario fresh(data, size);
    const char *method = a.method.c_str();
    const bool sbc = std::strcmp(method, "sbc") == 0;
    const bool gpr = std::strcmp(method, "gpr") == 0;
    for (std::size_t i = 0; i < a.constituent_count; ++i) {
        if (!sbc) {
            FUZZ_CHECK(fuzz::same_bits(a.target.slopes[i], fresh.target.slopes[i]) &&
                           fuzz::same_bits(a.target.intercepts[i], fresh.target.intercepts[i]),
                       "method \"%s\" changed sbc constituent %zu", method, i);
            continue;
        }
        const double f = fresh.first.intercepts[i];
        const double expected = f + (a.second_is_target ? f : fresh.second.intercepts[i]);
        FUZZ_CHECK(fuzz::same_bits(a.target.slopes[i], 1.0), "slope %zu is %a", i,
                   a.target.slopes[i]);
        FUZZ_CHECK(fuzz::same_value(a.target.intercepts[i], expected),
                   "intercept %zu is %a, expected %a", i, a.target.intercepts[i], expected);
    }
    static constexpr const char *order[4] = {"protein", "moisture", "carbohydrate", "oil"};
    for (std::size_t c = 0; c < 4; ++c) {
        if (!gpr) {
            FUZZ_CHECK(fuzz::same_bits(a.settings[2 * c], fresh.settings[2 * c]) &&
                           fuzz::same_bits(a.settings[2 * c + 1], fresh.settings[2 * c + 1]),
                       "method \"%s\" changed gpr constituent %zu", method, c);
            continue;
        }
        bool named = false;
        if (a.model_count > 0) {
            for (const auto &name : a.names) named = named || std::strcmp(name->c_str(), order[c]) == 0;
        }
        const double second = a.second_is_target ? fresh.target.intercepts[c]
                                                 : fresh.second.intercepts[c];
        const double expected = named ? fresh.first.intercepts[c] + second : 0.0;
        FUZZ_CHECK(fuzz::same_bits(a.settings[2 * c], 1.0), "gpr slope %zu is %a", c,
                   a.settings[2 * c]);
        FUZZ_CHECK(fuzz::same_value(a.settings[2 * c + 1], expected),
                   "gpr intercept %zu is %a, expected %a", c, a.settings[2 * c + 1], expected);
    }
    return 0;
}

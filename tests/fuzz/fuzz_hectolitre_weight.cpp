// calculate_hectolitre_weight with masses and volumes of every kind
// (negative, zero, NaN), the four grains and other texts, a switch byte of
// its own (one byte: nothing past it may be read) and the three units and
// others.
//
// Invariants: a negative volume becomes 1.0 in the caller's variable and
// any other keeps its bits; the weight is the documented formula bit for
// bit (any NaN for a NaN); only hectolitre_weight of the result is written.
#include <cstdint>
#include <cstring>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

constexpr const char *grains[] = {"wheat", "barley", "oat", "rye", "Wheat", "maize", ""};
constexpr const char *units[] = {"kg_hl", "lb_bu_usa", "lb_bu_imperial", "lb_bu", "KG_HL", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::input in(data, size);
    fuzz::buffer<double> mass{1}, volume{1};
    mass[0] = in.value();
    volume[0] = in.chance(4) ? -in.positive() : in.value();
    fuzz::text grain, unit;
    grain.decode(in, grains);
    unit.decode(in, units);
    fuzz::buffer<char> grain_switch{1};
    grain_switch[0] = static_cast<char>(in.chance(2) ? 0 : in.byte());
    fuzz::buffer<double> values{2};
    values[0] = values[1] = fuzz::output::pattern;
    benchtop_result result{};
    result.kernel_temperature = &values[0];
    result.hectolitre_weight = &values[1];

    const double volume_before = volume[0];
    calculate_hectolitre_weight(mass.data(), volume.data(), grain.c_str(), grain_switch.data(),
                                unit.c_str(), &result);

    if (volume_before < 0.0) {
        FUZZ_CHECK(fuzz::same_bits(volume[0], 1.0), "negative volume %a became %a",
                   volume_before, volume[0]);
    } else {
        FUZZ_CHECK(fuzz::same_bits(volume[0], volume_before), "volume %a became %a",
                   volume_before, volume[0]);
    }
    double slope = 0.1, intercept = 0.0;
    if (grain_switch[0] != 0) {
        const char *g = grain.c_str();
        if (std::strcmp(g, "wheat") == 0) slope = 0.1002, intercept = 0.53;
        if (std::strcmp(g, "barley") == 0) slope = 0.1036, intercept = -2.22;
        if (std::strcmp(g, "oat") == 0) slope = 0.1013, intercept = -0.61;
        if (std::strcmp(g, "rye") == 0) slope = 0.1017, intercept = -0.08;
    }
    double w = (mass[0] / volume[0]) * slope + intercept;
    if (std::strcmp(unit.c_str(), "lb_bu_usa") == 0) w = w * 0.7717;
    if (std::strcmp(unit.c_str(), "lb_bu_imperial") == 0) w = w * 0.765;
    FUZZ_CHECK(fuzz::same_value(values[1], w), "weight %a, expected %a", values[1], w);
    FUZZ_CHECK(fuzz::same_bits(values[0], fuzz::output::pattern), "kernel temperature written");
    return 0;
}

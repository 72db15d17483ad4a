// The public header compiles as C++ and its records hold their fields in the
// documented order.
#include <cstddef>
#include <type_traits>

#include "orvane.h"

namespace {

// Turns a byte offset into a field index from 0: with 8-byte pointers, offset 168 gives 21.
template <typename T>
constexpr std::size_t field_index(std::size_t offset) {
    return offset / sizeof(void *);
}

// The message spells out type and field, so a failed build names the field that moved.
#define AT(type, field, index) \
    static_assert(field_index<type>(offsetof(type, field)) == (index), #type "::" #field)

// offsetof is only guaranteed for standard-layout types in C++, so the index checks rest on this
// property.
static_assert(std::is_standard_layout_v<sample_input>);
// With one type behind both names, the sample_input checks below hold for reference_input too.
static_assert(std::is_same_v<sample_input, reference_input>);
static_assert(sizeof(bool) == 1, "run_benchtop_autostop returns one byte");
AT(sample_input, method, 0);
AT(sample_input, scan_results_enabled, 8);
AT(sample_input, calibration_axis, 16);
AT(sample_input, gpr_calibration, 21);
AT(sample_input, blockage_history, 25);
AT(sbc_constituent, bias_intercept, 7);
AT(analysis_output, errors, 12);
AT(check_limits, running_average_z_limit, 17);
AT(check_limits, kernel_temperature_difference_limit, 35);
AT(gpr_calibration, domain, 5);
AT(gpr_calibration, total_models, 8);
AT(gpr_model, kernel, 8);
AT(gpr_target, kernel_parameters, 4);
AT(gpr_preprocessing, projection_loadings, 10);
AT(gpr_constituent, fixed_moisture, 4);
AT(benchtop_result, hectolitre_weight, 6);
AT(diagnostics_output, noise, 11);
AT(hardware_input, kernel_temperatures, 6);
AT(dft_milligrams, milligrams, 3);

}  // namespace

// Gives 0 when the record is exactly 27 pointers long and 1 otherwise.
int orvane_header_compiles_as_cxx() { return sizeof(sample_input) == 27 * sizeof(void *) ? 0 : 1; }

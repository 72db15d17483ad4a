// Every function of the catalogue, reached through the public header: the
// table takes the address of each one (so a function that is declared but
// not built fails to link), its names are exactly the header's
// declarations, and the dynamic linker finds each name at that address.
// Built only with ORVANE_EXACT_EXPORTS, once the whole catalogue exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#include <thread>
#else
#include <dlfcn.h>
#endif

#include "orvane.h"

namespace {

using any_function = void (*)();

struct export_entry {
    const char *name;
    any_function address;
};

#define ENTRY(function) export_entry{#function, reinterpret_cast<any_function>(&function)}

// In the order of the header.
const export_entry catalogue[] = {
    ENTRY(get_version), ENTRY(run_test_reference), ENTRY(run_calculate), ENTRY(run_test_hardware),
    ENTRY(initialize_output_structure), ENTRY(flipbit_in_array), ENTRY(nth_bit_in_array),
    ENTRY(print_errors), ENTRY(calculate_references_from_scans),
    ENTRY(calculate_sample_from_scans), ENTRY(calculate_vendral), ENTRY(calculate_to_new_x_axis),
    ENTRY(calculate_flow_rate), ENTRY(calculate_milligrams_sbc), ENTRY(calculate_percentages),
    ENTRY(calculate_results_sbc), ENTRY(calculate_results_gpr),
    ENTRY(calculate_diagnostics_temperature), ENTRY(calculate_diagnostics_spectrum_level),
    ENTRY(calculate_diagnostics_noise_level), ENTRY(run_calculate_diagnostics_temperature),
    ENTRY(run_calculate_diagnostics_spectrum_level), ENTRY(run_calculate_diagnostics_noise_level),
    ENTRY(calculate_running_average), ENTRY(run_average), ENTRY(calculate_find_outliers),
    ENTRY(run_find_outliers), ENTRY(calculate_benchtop_output),
    ENTRY(calculate_benchtop_autostop), ENTRY(run_benchtop_output), ENTRY(run_benchtop_autostop),
    ENTRY(calculate_hectolitre_weight), ENTRY(calculate_combine_iba), ENTRY(combine_iba),
    ENTRY(check_hw_nan), ENTRY(check_hw_limits), ENTRY(check_hw_stability),
    ENTRY(check_reference_spectra_limits), ENTRY(check_reference_scans_stability),
    ENTRY(check_raw_spectra_outliers_reference), ENTRY(check_raw_spectra_outliers_sample),
    ENTRY(check_sample_scans_outliers), ENTRY(check_vendral_limits),
    ENTRY(check_vendral_outliers), ENTRY(check_pixel_nans_and_interpolate),
    ENTRY(check_milligrams), ENTRY(check_percentages), ENTRY(check_blockage),
    ENTRY(check_kernel_temperature), ENTRY(run_benchtop_kernel_temperature_test),
    ENTRY(squared_exp_kernel), ENTRY(exp_kernel), ENTRY(matern32_kernel), ENTRY(matern52_kernel),
    ENTRY(rationalquadratic_kernel), ENTRY(ard_squared_exp_kernel), ENTRY(ard_exp_kernel),
    ENTRY(ard_matern32_kernel), ENTRY(ard_matern52_kernel), ENTRY(ard_rationalquadratic_kernel),
    ENTRY(calculate_total_milligrams_gpr), ENTRY(calculate_milligram_domain_gpr),
    ENTRY(calculate_percentage_domain_gpr), ENTRY(calculate_dft_milligrams_gpr),
    ENTRY(print_vector), ENTRY(mean), ENTRY(mean_lims), ENTRY(stdev), ENTRY(z_score),
    ENTRY(is_larger), ENTRY(is_smaller), ENTRY(get_median), ENTRY(get_min), ENTRY(get_max),
    ENTRY(get_max_i), ENTRY(get_absmax), ENTRY(get_min_max), ENTRY(vec_add_scalar),
    ENTRY(vec_subtract_scalar), ENTRY(vec_multiply_scalar), ENTRY(vec_divide_scalar),
    ENTRY(vec_sum), ENTRY(vec_abssum), ENTRY(vec_add), ENTRY(vec_mult), ENTRY(vec_diff),
    ENTRY(vec_absdiff), ENTRY(vec_dot), ENTRY(vec_distance), ENTRY(cosine_similarity),
    ENTRY(vecmat_dot), ENTRY(vecmat_dot4), ENTRY(mat_dot), ENTRY(mahalanobis_distance),
    ENTRY(linear_interpolation), ENTRY(cubic_spline), ENTRY(cubic_spline_smooth),
    ENTRY(first_derivative), ENTRY(second_derivative), ENTRY(savitzkygolay), ENTRY(moving_mean),
    ENTRY(polyfit1), ENTRY(polynomial_coefficients_1), ENTRY(polynomial_coefficients_2),
    ENTRY(polynomial_coefficients_3), ENTRY(singular_values), ENTRY(find_outliers_z_score),
    ENTRY(find_outliers_median), ENTRY(find_outliers_gesd), ENTRY(t_ppf), ENTRY(xor_cipher_d),
};

#undef ENTRY

// The functions the header declares: the name before the first "(" of
// every line that starts with ORVANE_API (the rule the build's export list
// and the symbol check use).
std::vector<std::string> declared_functions() {
    std::ifstream header(ORVANE_HEADER_PATH);
    const std::regex declaration("^ORVANE_API [^(]*?([A-Za-z_][A-Za-z0-9_]*)\\(");
    std::vector<std::string> names;
    std::string line;
    while (std::getline(header, line)) {
        std::smatch match;
        if (std::regex_search(line, match, declaration)) names.push_back(match[1]);
    }
    return names;
}

}  // namespace

TEST(ExportTable, HoldsTheCatalogueOnce) {
    constexpr std::size_t count = sizeof catalogue / sizeof catalogue[0];
    EXPECT_EQ(count, 111u);
    std::set<std::string> names;
    for (const export_entry &e : catalogue) {
        EXPECT_NE(e.address, nullptr) << e.name;
        EXPECT_TRUE(names.insert(e.name).second) << e.name << " is listed twice";
    }
    std::set<any_function> addresses;
    for (const export_entry &e : catalogue) addresses.insert(e.address);
    EXPECT_EQ(addresses.size(), count) << "two names share one address";
}

TEST(ExportTable, NamesAreTheHeadersDeclarations) {
    const std::vector<std::string> declared = declared_functions();
    ASSERT_EQ(declared.size(), 111u) << "cannot read " << ORVANE_HEADER_PATH;
    std::vector<std::string> listed;
    for (const export_entry &e : catalogue) listed.push_back(e.name);
    EXPECT_EQ(listed, declared);
}

#if !defined(_WIN32)
TEST(ExportTable, TheDynamicLinkerFindsEachNameAtItsAddress) {
    // The library is already loaded by this executable; this only looks it up.
    void *library = dlopen(ORVANE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const export_entry &e : catalogue) {
        void *symbol = dlsym(library, e.name);
        EXPECT_NE(symbol, nullptr) << e.name;
        EXPECT_EQ(reinterpret_cast<any_function>(symbol), e.address) << e.name;
    }
    dlclose(library);
}
#else
// The DLL's file name, from the build's path to it.
std::string library_file_name() {
    const std::string path = ORVANE_LIBRARY_PATH;
    return path.substr(path.find_last_of("/\\") + 1);
}

// The address a program takes of an imported function can be its import
// thunk, "jmp *slot(%rip)"; the function is where the slot points.
any_function through_thunk(any_function function) {
    const auto *code = reinterpret_cast<const unsigned char *>(function);
    if (code[0] != 0xFF || code[1] != 0x25) return function;
    std::int32_t displacement = 0;
    std::memcpy(&displacement, code + 2, sizeof displacement);
    void *target = nullptr;
    std::memcpy(&target, code + 6 + displacement, sizeof target);
    return reinterpret_cast<any_function>(target);
}

TEST(ExportTable, TheLoaderFindsEachNameAtItsAddress) {
    // The DLL is already loaded by this program; this only looks it up.
    HMODULE library = GetModuleHandleA(library_file_name().c_str());
    ASSERT_NE(library, nullptr) << library_file_name() << " is not loaded";
    for (const export_entry &e : catalogue) {
        FARPROC symbol = GetProcAddress(library, e.name);
        EXPECT_NE(symbol, nullptr) << e.name;
        EXPECT_EQ(reinterpret_cast<any_function>(symbol), through_thunk(e.address)) << e.name;
    }
    EXPECT_EQ(GetProcAddress(library, "DllMain"), nullptr) << "DllMain is exported";
}

// DllMain reports success for every notification: loading a second copy
// (process attach; a failure makes LoadLibrary fail), a thread that starts
// and ends while it is loaded (thread attach and detach) and unloading it
// (process detach) leave a working program.
TEST(ExportTable, ASecondCopyLoadsRunsAndUnloads) {
    namespace fs = std::filesystem;
    const fs::path copy = fs::temp_directory_path() /
                          ("orvane_copy_" + std::to_string(GetCurrentProcessId()) + ".dll");
    std::error_code ec;
    fs::copy_file(ORVANE_LIBRARY_PATH, copy, fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    HMODULE library = LoadLibraryW(copy.c_str());
    ASSERT_NE(library, nullptr) << "LoadLibrary failed: " << GetLastError();
    EXPECT_NE(library, GetModuleHandleA(library_file_name().c_str()));
    using version_fn = void (*)(char *);
    auto version = reinterpret_cast<version_fn>(
        reinterpret_cast<void *>(GetProcAddress(library, "get_version")));
    ASSERT_NE(version, nullptr);
    char text[16] = "";
    std::thread([&] { version(text); }).join();
    EXPECT_STREQ(text, "2.2.0");
    EXPECT_NE(FreeLibrary(library), 0);
    EXPECT_EQ(GetModuleHandleW(copy.c_str()), nullptr) << "the copy is still loaded";
    fs::remove(copy, ec);
}
#endif

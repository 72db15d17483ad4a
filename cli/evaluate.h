// Running checked data through the library the way an instrument program
// does, and collecting what comes back as plain results.
#ifndef ORVANE_CLI_EVALUATE_H
#define ORVANE_CLI_EVALUATE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records.h"

namespace orvane_cli {

struct ReferenceResult {
    std::uint32_t reference_scan_count = 0;
    std::vector<std::uint32_t> codes;
    // The spectra the reference pipeline wrote; every sample of the session
    // is evaluated against them.
    std::vector<double> dark_spectrum, reference_spectrum;
    // Window extremes as the reference checks see them (NaN pixels passed over).
    double dark_min = 0, dark_max = 0, reference_max = 0;
};

// A session with its reference measurement evaluated.
struct EvaluatedSession {
    std::shared_ptr<const SessionData> session;
    ReferenceResult reference;
};

ReferenceResult evaluate_reference(const SessionData &session);

struct MeasurementResult {
    std::string file;  // where the sample was read from
    std::string path;  // where in that file ("" for a sample file)
    std::string name;
    std::string method;
    std::vector<std::string> names;  // the constituents, in result order
    std::vector<double> milligrams, percentages;
    double total_milligrams = 0, flow_rate = 0;
    std::uint32_t sample_scan_count = 0, accepted_scan_count = 0;
    double accepted_scan_percentage = 0;
    std::vector<std::uint32_t> codes;
    bool scan_results = false;
    std::uint32_t scan_rows = 0;          // rows of scan_percentages written
    std::vector<double> scan_percentages;  // scan_rows x names.size()
};

MeasurementResult evaluate_sample(const EvaluatedSession &session, const SampleData &sample);

struct BenchtopResult {
    EvaluatedSession session;
    std::vector<MeasurementResult> measurements;  // codes include the kernel temperature test
    std::vector<unsigned char> outlier_flags;     // 1: left out of the statistics
    // The auto-stop decision after each measurement; empty when the
    // instrument has too few pixels for it.
    std::vector<bool> autostop;
    std::vector<double> means, medians, minima, maxima, standard_deviations;
    double kernel_temperature = 0;
    std::optional<double> hectolitre_weight;
    double volume_used = 0;
};

// The measurements in order through the sample pipeline, with the auto-stop
// decision after each; then the statistics (outliers screened first), the
// kernel temperature test over the run and the hectolitre weight.
BenchtopResult evaluate_benchtop(const EvaluatedSession &session, const BenchtopData &run);

// The auto-stop rule reads the vendral peak over pixels 8 to 58.
inline constexpr std::uint32_t autostop_min_pixels = 59;

struct DiagnosticsResult {
    std::array<std::uint32_t, 6> flags{};  // temperature_0_ok ... noise_ok
    std::array<double, 6> values{};        // temperature_0 ... noise
};

DiagnosticsResult evaluate_diagnostics(const DiagnosticsData &data);

std::string library_version();

}  // namespace orvane_cli

#endif

// The measurement files of the command-line host as data that owns its
// storage, parsed and checked against every size and contract the library
// relies on but does not check, and the library's records built over it.
//
// Data (the *Data structs) is plain and movable. The records the library
// takes are records of pointers into that data; they are built by the
// non-movable classes at the end of this header, which must not outlive the
// data they point into.
#ifndef ORVANE_CLI_RECORDS_H
#define ORVANE_CLI_RECORDS_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json_io.h"
#include "orvane.h"
#include "../host/owned_records.h"

namespace orvane_cli {

// Sizes the host accepts. The library keeps its scratch memory on the
// calling thread's stack and sizes it from these counts, so they are bounded
// here (and the evaluation threads get stacks large enough for the bounds).
struct Bounds {
    static constexpr std::uint32_t max_pixels = 4096;
    static constexpr std::uint32_t max_scans = 1024;
    static constexpr std::uint32_t max_constituents = 64;
    static constexpr std::uint32_t max_stored_spectra = 256;
    static constexpr std::uint32_t max_models = 64;
    static constexpr std::uint32_t max_training_vectors = 20000;
    static constexpr std::uint32_t max_features = 4096;
    static constexpr std::uint32_t max_targets = 16;
    static constexpr std::uint32_t max_groups = 256;
    static constexpr std::uint32_t max_diagnostic_scans = 4096;
    static constexpr std::uint32_t max_measurements = 1024;
};

// The file formats, by the text of their "format" field.
inline constexpr const char *session_format = "orvane/session";
inline constexpr const char *sample_format = "orvane/sample";
inline constexpr const char *calibration_format = "orvane/calibration";
inline constexpr const char *benchtop_format = "orvane/benchtop";
inline constexpr const char *diagnostics_format = "orvane/diagnostics";
inline constexpr std::uint32_t format_version = 1;

// The "format" of a parsed document after checking "format" and
// "format_version"; `expected` lists the formats the caller accepts.
std::string document_format(const Node &document, const std::vector<std::string> &expected);

using HardwareData = orvane_owned::hardware<>;

struct InstrumentData {
    std::uint32_t pixel_count = 0;
    std::vector<double> pixel_axis;
    std::uint32_t first_pixel = 0, last_pixel = 0, window_pixel_count = 0;
    double smoothing_lambda = 1.0;
};

// The limits: the 40 double limits by name (orvane_owned::double_limits
// lists them), the Mahalanobis screening's arrays and one percentage range
// per constituent.
using LimitsData = orvane_owned::limits<>;
using orvane_owned::double_limit_count;

using SbcConstituentData = orvane_owned::sbc<>;
using GprTargetData = orvane_owned::gpr_target_values<>;
using GprPreprocessingData = orvane_owned::gpr_preprocessing_values<>;

struct GprModelData {
    std::uint32_t input_count = 0, training_count = 0, feature_count = 0, basis_count = 0,
                  target_count = 0;
    std::vector<double> training_inputs;  // training_count x feature_count
    std::string basis_function, kernel;
    std::vector<GprTargetData> targets;
    GprPreprocessingData preprocessing;
};

struct GprConstituentData : orvane_owned::gpr_constituent_values<> {
    std::string name;
};

struct GprCalibrationData {
    std::uint32_t max_feature_count = 0;
    std::string domain;
    double default_oil = 0;
    std::uint32_t total_model_count = 0, constituent_model_count = 0;
    std::vector<GprModelData> total_models, constituent_models;
    std::array<GprConstituentData, 4> constituents;
};

struct CalibrationData {
    std::string file;   // where it was read from, for messages
    std::string where;  // its path in that file: "" for a calibration file
    std::string description;
    std::string method;  // "sbc" or "gpr"
    std::uint32_t pixel_count = 0;
    std::vector<double> calibration_axis;
    std::uint32_t constituent_count = 0;
    std::vector<SbcConstituentData> sbc_constituents;
    std::optional<GprCalibrationData> gpr_calibration;

    // The names of the results in output order: the linear model's
    // constituents, or protein, moisture, carbohydrate, oil for "gpr".
    std::vector<std::string> result_names() const;
};

// A checked calibration and the library's records over it (the linear
// model's constituent records or the GPR tree). Shared read-only by every
// measurement evaluated with it; not movable, as the records point into it.
class Calibration {
public:
    explicit Calibration(CalibrationData data);
    Calibration(const Calibration &) = delete;
    Calibration &operator=(const Calibration &) = delete;

    const CalibrationData &data() const { return data_; }
    // The records the library reads; it writes into neither during
    // run_calculate, so one calibration serves concurrent measurements.
    sbc_constituent *sbc_records() const { return sbc_records_.data(); }
    gpr_calibration *gpr_record() const { return gpr_ ? &gpr_->calibration : nullptr; }

private:
    struct GprRecords {
        gpr_calibration calibration{};
        std::vector<gpr_model> total_models, constituent_models;
        std::vector<std::vector<gpr_target>> targets;  // one vector per model
        std::vector<gpr_preprocessing> preprocessing;  // one per model
        std::array<gpr_constituent, 4> constituents{};
    };
    void build_gpr();

    CalibrationData data_;
    mutable std::vector<sbc_constituent> sbc_records_;
    mutable std::unique_ptr<GprRecords> gpr_;
};

struct ReferenceData {
    std::uint32_t reference_scan_count = 0;
    std::vector<double> dark_scans, reference_scans;  // scan after scan
    HardwareData reference_hardware;
};

struct BlockageData {
    std::uint32_t stored_count = 0;
    std::vector<double> current_spectrum, stored_spectra;
};

struct SampleData {
    std::string file;  // the file it was read from
    std::string path;  // where in it ("samples[3]"; empty for a sample file)
    std::string name;
    std::uint32_t sample_scan_count = 0;
    std::vector<double> sample_scans;
    HardwareData sample_hardware;
    std::optional<double> flow_factor;
    std::uint32_t scan_results_enabled = 0;
    std::uint32_t blockage_mode = 0;
    std::optional<BlockageData> blockage_history;
    std::uint32_t dft_enabled = 0;
    std::vector<double> dft_milligrams;  // constituent_count values
};

// What a measurement is checked against: the instrument, the limits and the
// calibration of its session.
struct SessionData {
    std::string file;
    std::string description;
    InstrumentData instrument;
    LimitsData limits;
    std::shared_ptr<const Calibration> calibration;
    ReferenceData reference;
    std::vector<SampleData> samples;
    // The problems of the samples left out of `samples` (BadSamples::
    // keep_good_samples), one per sample in file order.
    std::vector<InputError> rejected_samples;
};

// Reads the calibration files that sessions name; a batch shares one
// loader so that each file is read once.
class CalibrationLoader {
public:
    virtual ~CalibrationLoader() = default;
    // `path` is already resolved against the session's directory.
    virtual std::shared_ptr<const Calibration> load(const std::string &path) = 0;
};
// Reads the file on every call.
class PlainCalibrationLoader : public CalibrationLoader {
public:
    std::shared_ptr<const Calibration> load(const std::string &path) override;
};

// A file name relative to the directory of `base`, unless it is absolute.
std::string resolve_relative(const std::string &base, const std::string &name);

// Parsers. Each checks everything it reads and throws InputError for the
// first problem, naming the file and the field.
std::shared_ptr<const Calibration> parse_calibration(const Node &node, bool standalone);
std::shared_ptr<const Calibration> read_calibration_file(const std::string &path);

// What a session does with a malformed sample: refuse the whole session
// (the first problem is thrown), or keep the good samples and note the bad
// ones in rejected_samples. A bad instrument, calibration, limits or
// reference always refuses the session, and so does a session none of
// whose samples is good (with the problem of its first sample).
enum class BadSamples { refuse_session, keep_good_samples };

// A session; `calibration_override`, when given, replaces the session's own
// calibration (which is then not read).
SessionData parse_session(const Node &document, CalibrationLoader &calibrations,
                          std::shared_ptr<const Calibration> calibration_override = nullptr,
                          BadSamples bad_samples = BadSamples::refuse_session);
SessionData read_session_file(const std::string &path, CalibrationLoader &calibrations,
                              std::shared_ptr<const Calibration> calibration_override = nullptr,
                              BadSamples bad_samples = BadSamples::refuse_session);

// The session a sample or benchtop file names, from `load`. A session file
// that cannot be read is reported against the naming file ("FILE: session:
// session file ... cannot be read"); one with bad content as its own.
std::shared_ptr<const SessionData> load_named_session(
    const Node &naming, const std::string &session_path,
    const std::function<std::shared_ptr<const SessionData>()> &load);

// A sample in a session's "samples" or in a sample file (which also names
// its session), checked against the session.
SampleData parse_sample(const Node &node, const SessionData &session, bool standalone);
// The session file named by a sample file, resolved against its directory.
std::string sample_session_path(const Node &document);

// What `analyse` makes of one file: a session file (with the samples it
// holds) or a sample file with the session it names. `sessions` supplies a
// session from its path (and its parsed document when it is the file
// itself), so that a batch reads each session once.
struct AnalysisInput {
    std::shared_ptr<const SessionData> session;
    std::optional<SampleData> sample;  // empty for a session file
};
using SessionSource = std::function<std::shared_ptr<const SessionData>(
    const std::string &path, const json *document)>;
AnalysisInput read_analysis_input(const std::string &path, const json &document,
                                  const SessionSource &sessions);

struct HectolitreData {
    double mass = 0, volume = 0;
    std::string grain;
    bool grain_specific = false;
    std::string unit;  // "kg_hl", "lb_bu_usa", "lb_bu_imperial"
};

struct BenchtopData {
    std::string file;
    std::string description;
    std::string session_file;
    std::uint32_t outlier_method = 0;
    std::int32_t outlier_window = 0;
    std::int32_t autostop_lookback = 0;
    std::optional<HectolitreData> hectolitre_weight;
    std::vector<SampleData> measurements;
};
// A benchtop run, checked against its session (read by the caller, from
// benchtop_session_path).
BenchtopData parse_benchtop(const Node &document, const SessionData &session);
std::string benchtop_session_path(const Node &document);

struct DiagnosticsData {
    std::string file;
    std::string description;
    std::array<std::uint32_t, 7> counts{};  // pixel_count ... noise_average_count
    std::array<double, 10> limits{};        // temperature_0_min ... noise_limit
    std::vector<double> reference_spectrum, scans;
    std::array<double, 4> readings{};  // temperature_0 ... temperature_2, level
};
DiagnosticsData parse_diagnostics(const Node &document);

// ---- The library's records over the data --------------------------------

// Output storage for one measurement: an analysis_output with arrays of its
// own, sized for n pixels, c constituents and `scan_rows` per-scan rows.
class OutputStorage : public orvane_owned::output<> {
public:
    OutputStorage(std::uint32_t n, std::uint32_t c, std::uint32_t scan_rows);
    OutputStorage(const OutputStorage &) = delete;
    OutputStorage &operator=(const OutputStorage &) = delete;

    analysis_output *get() { return &record_; }
    const analysis_output *get() const { return &record_; }

private:
    analysis_output record_{};
};

// The limits record over LimitsData.
class LimitsRecord {
public:
    explicit LimitsRecord(const LimitsData &limits);
    LimitsRecord(const LimitsRecord &) = delete;
    LimitsRecord &operator=(const LimitsRecord &) = delete;
    const check_limits *get() const { return &record_; }

private:
    std::vector<percentage_limit> percentage_limits_;
    check_limits record_{};
};

// One measurement record (sample_input) over a session and, in the sample
// role, one of its samples. The record owns its three spectra: in the
// reference role the library writes the dark and reference spectra into
// them; in the sample role they start as copies of the spectra that the
// reference measurement produced, and the library writes the sample
// spectrum.
class MeasurementRecord {
public:
    MeasurementRecord(const SessionData &session, const SampleData *sample,
                      const std::vector<double> *dark = nullptr,
                      const std::vector<double> *reference = nullptr);
    MeasurementRecord(const MeasurementRecord &) = delete;
    MeasurementRecord &operator=(const MeasurementRecord &) = delete;

    sample_input *get() { return &record_; }
    std::vector<double> dark_spectrum, reference_spectrum, sample_spectrum;

private:
    hardware_input reference_hardware_{}, sample_hardware_{};
    blockage_history blockage_{};
    dft_milligrams dft_{};
    std::uint32_t zero_ = 0;
    sample_input record_{};
};

// The diagnostics records over DiagnosticsData, with output storage.
class DiagnosticsRecord {
public:
    explicit DiagnosticsRecord(const DiagnosticsData &data);
    DiagnosticsRecord(const DiagnosticsRecord &) = delete;
    DiagnosticsRecord &operator=(const DiagnosticsRecord &) = delete;

    const diagnostics_input *input() const { return &input_; }
    diagnostics_output *output() { return &output_; }

    std::array<std::uint32_t, 6> flags{};  // temperature_0_ok ... noise_ok
    std::array<double, 6> values{};        // temperature_0 ... noise

private:
    diagnostics_input input_{};
    diagnostics_output output_{};
};

}  // namespace orvane_cli

#endif

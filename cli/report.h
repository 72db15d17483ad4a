// Results as a readable table, as JSON or as CSV. Nothing here calls the
// library: the renderers take plain results, so their layout is testable.
// Each report works out what it shows once and has one function per
// format over that, so the formats carry the same content.
#ifndef ORVANE_CLI_REPORT_H
#define ORVANE_CLI_REPORT_H

#include <string>
#include <vector>

#include "codes_text.h"
#include "composition.h"
#include "evaluate.h"

namespace orvane_cli {

enum class Format { table, as_json, as_csv };

// One session as the reports show it: where it and its calibration came
// from, and the outcome of its reference measurement.
struct SessionBlock {
    std::string file;
    std::string calibration_file;
    std::string method;
    std::vector<std::string> names;
    std::uint32_t first_pixel = 0, last_pixel = 0;
    ReferenceResult reference;
};
SessionBlock session_block(const EvaluatedSession &evaluated);

struct Rejected {
    std::string file;
    std::string message;  // the whole one-line message
};

// The constituent columns of the analysis CSV: by name when every
// measurement has the same constituents, else numbered.
struct ConstituentColumns {
    bool by_name = true;
    std::size_t count = 0;
    bool every_count = true;  // every measurement has `count` constituents
};

// Finds the constituent columns one measurement at a time, in report order,
// so that a batch collected as it is read needs no pass over it for them.
class ColumnFinder {
public:
    void add(const std::vector<std::string> &names);
    std::size_t measurements() const { return seen_; }
    const ConstituentColumns &columns() const { return columns_; }

private:
    ConstituentColumns columns_;
    std::vector<std::string> first_names_;
    std::string first_key_;
    std::size_t seen_ = 0;
};

struct AnalysisReport {
    std::string library_version;
    std::vector<SessionBlock> sessions;
    std::vector<MeasurementResult> measurements;
    std::vector<std::size_t> measurement_session;  // index into sessions, per measurement
    // The table's sections in input order: a session and the measurements
    // that follow it (none for a session without samples).
    struct Block {
        std::size_t session;
        std::vector<std::size_t> measurements;
    };
    std::vector<Block> blocks;
    std::vector<Rejected> rejected;
    // analyse --composition: the known values and errors beside the results.
    const CompositionData *composition = nullptr;
    // Per measurement, its CSV row as analysis_csv_row_by_name renders it,
    // made while the batch was read; empty when none were made. Used when
    // the CSV has those columns.
    std::vector<std::string> csv_rows;
    // The constituent columns of `measurements`, when it has seen them all.
    ColumnFinder columns;
};

// A measurement's row of the analysis CSV when every measurement has its
// constituents, by name, and no known composition is shown.
std::string analysis_csv_row_by_name(const MeasurementResult &m, const SessionBlock &session);

// CSV rows are rendered on `jobs` threads.
std::string render_analysis(const AnalysisReport &report, Format format, unsigned jobs = 1);
// The same text as render_analysis, to be written as `text` followed by each
// of `rows` in order when rows is given: the CSV's rows as they were
// rendered while the batch was read, not first copied into one text.
struct RenderedAnalysis {
    std::string text;
    const std::vector<std::string> *rows = nullptr;  // into the report
};
RenderedAnalysis render_analysis_parts(const AnalysisReport &report, Format format,
                                       unsigned jobs = 1);
std::string render_reference(const SessionBlock &session, const std::vector<double> &pixel_axis,
                             Format format);
std::string render_benchtop(const BenchtopResult &result, const BenchtopData &run,
                            const SessionBlock &session, Format format);
std::string render_diagnostics(const DiagnosticsResult &result, const DiagnosticsData &data,
                               Format format);
// The codes given, in their order (all_codes() for the whole catalogue).
std::string render_codes(const std::vector<CodeInfo> &codes, Format format);
std::string render_version(const std::string &program_version, const std::string &library,
                           Format format);

// A field for CSV: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string &text);

}  // namespace orvane_cli

#endif

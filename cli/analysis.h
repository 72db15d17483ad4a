// The `analyse` command's work without its command line: read a batch of
// session files, sample files and directories of them, evaluate what was
// read, and say how it went. The program and liborvane_host (host_api.h)
// both run this, so that the two give the same messages, results and
// statuses.
#ifndef ORVANE_CLI_ANALYSIS_H
#define ORVANE_CLI_ANALYSIS_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composition.h"
#include "evaluate.h"
#include "records.h"
#include "report.h"

namespace orvane_cli {

// `-` as an input file or as --out.
inline constexpr const char *standard_stream = "-";
// How standard input is named in messages and results.
inline const std::string standard_input_name = "(standard input)";

// The whole of standard input as a JSON document.
json read_standard_input();

// Runs task(0) ... task(count - 1) on `jobs` threads; with `progress`, a
// progress line shows on a terminal (never for one item).
void run_with_progress(const char *unit, std::size_t count, unsigned jobs, bool progress,
                       const std::function<void(std::size_t)> &task);

// One file to read.
struct Input {
    std::string path;  // as messages name it
    bool from_directory = false;
    bool standard_input = false;
    std::size_t argument = 0;  // the command-line argument it came from
};

// What reading one input gave.
struct ReadFile {
    std::string passed_over;  // why the file was passed over; "" when it was read
    std::shared_ptr<const SessionData> session;
    bool is_session = false;
    // On the heap: a file whose sample was let go then keeps little (a batch
    // holds thousands).
    std::unique_ptr<SampleData> sample;
    std::vector<std::string> errors;
    std::vector<std::string> left_out;  // the bad samples of a session, each left out
    // Its session with the reference evaluated, and its measurements in file
    // order, evaluated on the thread that read it while its data are still
    // in that core's cache (run_analysis moves them into the report).
    std::shared_ptr<const EvaluatedSession> evaluated;
    std::vector<MeasurementResult> results;
    std::vector<std::string> csv_rows;  // per result, with AnalysisRequest::csv_rows
    // The thread that read it (its memory is that thread's), and where its
    // results are in the report once they are moved there.
    std::size_t reader = 0;
    std::size_t first_measurement = 0, measurement_count = 0;
};

// Every input of a batch and what reading it gave.
struct Batch {
    std::vector<std::string> arguments;
    std::vector<char> directories;      // per argument: 1 where it is a directory
    std::vector<std::string> problems;  // directories that cannot be read
    std::vector<Input> inputs;
    std::vector<std::unique_ptr<ReadFile>> files;  // one per input
};

struct AnalysisRequest {
    std::vector<std::string> inputs;  // files and directories; `-` for standard input
    std::string calibration;          // replaces the sessions' own when not empty
    // Replaces the sessions' own when given, already read (`calibration` is
    // then not read): one calibration shared by many analyses.
    std::shared_ptr<const Calibration> parsed_calibration;
    std::string composition;          // known values shown beside the results when not empty
    unsigned jobs = 1;
    bool progress = false;  // a progress line on a terminal
    // false: a sample file's data are let go once it is evaluated, so that
    // memory does not grow with the batch (the program reports only results;
    // Analysis::samples is then empty).
    bool keep_sample_data = true;
    // true: each measurement's CSV row is rendered on the thread that
    // evaluated it (AnalysisReport::csv_rows), for a CSV written afterwards.
    bool csv_rows = false;
};

// Everything an analysis read and evaluated; the report points into nothing
// outside it (so an Analysis stays where it was made).
struct Analysis {
    Analysis() = default;
    Analysis(const Analysis &) = delete;
    Analysis &operator=(const Analysis &) = delete;

    Batch batch;
    std::vector<EvaluatedSession> evaluated;  // as report.sessions
    std::optional<CompositionData> composition;  // report.composition points here
    AnalysisReport report;
    std::vector<const SampleData *> samples;  // per measurement, into batch (if kept)
    bool evaluated_any = false;               // false: the program writes no results
    int status = 2;                           // the exit status (commands.h)
};

// One line of standard error.
using ErrorSink = std::function<void(const std::string &line)>;

// Reads, evaluates and reports as `orvane analyse` does: every problem and
// every file passed over is one line to `error`, each line once, in input
// order.
void run_analysis(const AnalysisRequest &request, Analysis &analysis, const ErrorSink &error);

// Frees what an analysis holds per file and per measurement on up to
// `jobs` threads, each freeing what one reading thread allocated (so that
// they do not wait for each other's memory); what is left is an empty
// Analysis.
void release_analysis(Analysis &analysis, unsigned jobs);

}  // namespace orvane_cli

#endif

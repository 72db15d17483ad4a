#include "commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "codes_text.h"
#include "evaluate.h"
#include "example_path.h"
#include "output_file.h"
#include "pool.h"
#include "progress.h"
#include "records.h"
#include "report.h"

#ifndef ORVANE_CLI_VERSION
#define ORVANE_CLI_VERSION "unknown"
#endif
#ifndef ORVANE_EXAMPLE_SESSION
#define ORVANE_EXAMPLE_SESSION "examples/data/session.json"
#endif
#ifndef ORVANE_EXAMPLES_FROM_BINDIR
#define ORVANE_EXAMPLES_FROM_BINDIR "../share/orvane/examples"
#endif

namespace orvane_cli {

namespace {

struct Options {
    bool json = false, csv = false;
    std::string out;
    unsigned jobs = 1;
    std::string calibration;
    std::vector<std::string> inputs;
    std::vector<std::string> codes;  // of `orvane codes`

    Format format() const { return json ? Format::as_json : csv ? Format::as_csv : Format::table; }
};

void print_error(const std::string &line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// ---- Standard input and output ----------------------------------------------

// `-` as an input file or as --out.
constexpr const char *standard_stream = "-";
// How standard input is named in messages and results.
const std::string standard_input_name = "(standard input)";

const std::string &input_name(const std::string &argument) {
    return argument == standard_stream ? standard_input_name : argument;
}

json read_standard_input() {
    std::string text(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) throw InputError(standard_input_name, "(file)", "cannot be read");
    return parse_json_text(text, standard_input_name);
}

// The document of an input argument: a file, or standard input for `-`.
json read_input_document(const std::string &argument) {
    return argument == standard_stream ? read_standard_input() : read_json_file(argument);
}

// Writes the results where the options say; a failure to write is an
// input/output problem of the run (exit status 2).
int deliver(const std::string &text, const Options &options, int status) {
    if (!options.out.empty() && options.out != standard_stream) {
        try {
            write_file_atomically(options.out, text);
        } catch (const std::exception &e) {
            print_error(std::string("orvane: ") + e.what());
            return exit_bad_input;
        }
        return status;
    }
    if (!write_stdout(text)) {
        print_error("orvane: cannot write the results to standard output");
        return exit_bad_input;
    }
    return status;
}

// ---- Reading each file once ---------------------------------------------------

std::string key_of(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// Loads each file once for the whole run, whichever thread asks first; the
// others wait for it and get the same result, or the same error.
template <typename T>
class OnceCache {
public:
    template <typename Load>
    std::shared_ptr<const T> get(const std::string &path, Load &&load) {
        std::promise<std::shared_ptr<const T>> promise;
        std::shared_future<std::shared_ptr<const T>> future;
        bool mine = false;
        const std::string key = key_of(path);  // file system calls: outside the lock
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(key);
            if (it == entries_.end()) {
                future = promise.get_future().share();
                entries_.emplace(key, future);
                mine = true;
            } else {
                future = it->second;
            }
        }
        if (mine) {
            try {
                promise.set_value(load());
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        }
        return future.get();
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_future<std::shared_ptr<const T>>> entries_;
};

class CachedCalibrations : public CalibrationLoader {
public:
    std::shared_ptr<const Calibration> load(const std::string &path) override {
        return cache_.get(path, [&] { return read_calibration_file(path); });
    }

private:
    OnceCache<Calibration> cache_;
};

std::shared_ptr<const Calibration> calibration_override(const Options &options) {
    if (options.calibration.empty()) return nullptr;
    return read_calibration_file(options.calibration);
}

// The progress line shows only on a terminal, and never for one item.
bool show_progress(std::size_t count) { return count > 1 && Progress::stderr_is_terminal(); }

void run_with_progress(const char *unit, std::size_t count, unsigned jobs,
                       const std::function<void(std::size_t)> &task) {
    Progress progress(unit, count, show_progress(count));
    run_parallel(count, jobs, task, [&](std::size_t done) { progress.update(done); });
    progress.finish();
}

// ---- analyse: reading -----------------------------------------------------------

struct Input {
    std::string path;  // as messages name it
    bool from_directory = false;
    bool standard_input = false;
    std::size_t argument = 0;  // the command-line argument it came from
};

// The .json files below a directory, in name order.
std::vector<std::string> json_files_below(const std::string &directory, std::error_code &ec) {
    std::vector<std::string> found;
    std::filesystem::recursive_directory_iterator it(directory, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".json") {
            found.push_back(it->path().lexically_normal().generic_string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Files and directories as given; a directory stands for the .json files
// below it, in name order; `-` for standard input.
std::vector<Input> expand_inputs(const std::vector<std::string> &arguments,
                                 std::vector<std::string> &problems) {
    std::vector<Input> inputs;
    for (std::size_t a = 0; a < arguments.size(); ++a) {
        const std::string &argument = arguments[a];
        std::error_code ec;
        if (argument == standard_stream) {
            inputs.push_back({standard_input_name, false, true, a});
        } else if (!std::filesystem::is_directory(argument, ec)) {
            inputs.push_back({argument, false, false, a});
        } else {
            const std::vector<std::string> found = json_files_below(argument, ec);
            if (ec) {
                problems.push_back(argument + ": (directory): cannot be read (" + ec.message() +
                                   ")");
                continue;
            }
            for (const std::string &f : found) inputs.push_back({f, true, false, a});
        }
    }
    return inputs;
}

// The "format" of a document when it has a text there, else "".
std::string peek_format(const json &document) {
    if (!document.is_object()) return "";
    auto it = document.find("format");
    return it != document.end() && it->is_string() ? it->get<std::string>() : "";
}

// The number of single-character edits that turn a into b, ignoring case.
std::size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            const std::size_t next =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

// What the other files of ours are, for the line that passes them over.
std::string other_kind(const std::string &format) {
    const std::pair<const char *, const char *> kinds[] = {
        {calibration_format, "a calibration file"},
        {benchtop_format, "a benchtop file"},
        {diagnostics_format, "a diagnostics file"},
        {"orvane/composition", "a composition file"}};
    for (const auto &[known, what] : kinds) {
        if (format == known) return what;
    }
    const std::string results = "-results";
    if (format.rfind("orvane/", 0) == 0 && format.size() > results.size() &&
        format.compare(format.size() - results.size(), results.size(), results) == 0) {
        return "results written by orvane";
    }
    return "";
}

// Whether a document of no known format looks like a measurement: a format
// that is a misspelt session or sample format, or none but the fields of a
// session or sample.
bool looks_like_measurement(const json &document, const std::string &format) {
    if (!format.empty()) {
        return edit_distance(format, session_format) <= 2 ||
               edit_distance(format, sample_format) <= 2;
    }
    return document.is_object() &&
           (document.contains("sample_scans") ||
            (document.contains("instrument") && document.contains("reference")));
}

// Why a file found in a directory is passed over, or "" when it is read. A
// file that looks like a measurement is read, and so refused as it is.
std::string pass_over_reason(const json &document) {
    const std::string format = peek_format(document);
    if (format == session_format || format == sample_format) return "";
    const std::string kind = other_kind(format);
    if (!kind.empty()) return "passed over (" + kind + ", not a session or sample)";
    if (looks_like_measurement(document, format)) return "";
    if (format.empty()) return "passed over (no \"format\": not a session or sample file)";
    return "passed over (format \"" + printable(format) + "\" is not a session or sample)";
}

// What reading one input gave.
struct ReadFile {
    std::string passed_over;  // why the file was passed over; "" when it was read
    std::shared_ptr<const SessionData> session;
    bool is_session = false;
    std::optional<SampleData> sample;
    std::vector<std::string> errors;
    std::vector<std::string> left_out;  // the bad samples of a session, each left out
};

// Reads one input with its session. A sample whose session has errors gets
// the session's line, then its own.
void read_input(const Input &input, const SessionSource &load_session, ReadFile &file) {
    try {
        const json document =
            input.standard_input ? read_standard_input() : read_json_file(input.path);
        if (input.from_directory) {
            file.passed_over = pass_over_reason(document);
            if (!file.passed_over.empty()) return;
        }
        const std::string format = peek_format(document);
        AnalysisInput read;
        try {
            read = read_analysis_input(input.path, document, load_session);
        } catch (const InputError &e) {
            if (format != sample_format || e.file() == input.path) throw;
            file.errors.push_back(e.what());
            throw InputError(input.path, "session",
                             "cannot be evaluated (\"" + printable(e.file()) + "\" has errors)");
        }
        file.session = read.session;
        file.is_session = !read.sample;
        file.sample = std::move(read.sample);
        if (file.is_session) {
            for (const InputError &e : file.session->rejected_samples) {
                file.left_out.push_back(e.what());
            }
        }
    } catch (const InputError &e) {
        file.errors.push_back(e.what());
        file.session = nullptr;
    }
}

// Every input of a batch and what reading it gave.
struct Batch {
    std::vector<std::string> arguments;
    std::vector<std::string> problems;  // directories that cannot be read
    std::vector<Input> inputs;
    std::vector<ReadFile> files;  // one per input
};

void read_batch(Batch &batch, const Options &options,
                std::shared_ptr<const Calibration> override_calibration) {
    batch.arguments = options.inputs;
    batch.inputs = expand_inputs(options.inputs, batch.problems);
    batch.files.resize(batch.inputs.size());
    CachedCalibrations calibrations;
    OnceCache<SessionData> sessions;
    const SessionSource load_session = [&](const std::string &path, const json *document) {
        return sessions.get(path, [&]() -> std::shared_ptr<const SessionData> {
            // One bad sample leaves out that sample, not the session.
            const BadSamples keep = BadSamples::keep_good_samples;
            if (document) {
                return std::make_shared<const SessionData>(parse_session(
                    Node(*document, path), calibrations, override_calibration, keep));
            }
            return std::make_shared<const SessionData>(
                read_session_file(path, calibrations, override_calibration, keep));
        });
    };
    run_with_progress("files", batch.inputs.size(), options.jobs, [&](std::size_t i) {
        read_input(batch.inputs[i], load_session, batch.files[i]);
    });
}

// A directory argument from which no session or sample file was read.
bool nothing_read_from(const Batch &batch, std::size_t argument) {
    std::error_code ec;
    if (!std::filesystem::is_directory(batch.arguments[argument], ec)) return false;
    for (std::size_t i = 0; i < batch.inputs.size(); ++i) {
        const bool read = batch.files[i].passed_over.empty();
        if (batch.inputs[i].argument == argument && read) return false;
    }
    return true;
}

// Prints a line for every problem and every file passed over, each line
// once, in input order; returns the files that were not evaluated.
std::vector<Rejected> report_reading(const Batch &batch) {
    std::vector<Rejected> rejected;
    for (const std::string &p : batch.problems) rejected.push_back({p.substr(0, p.find(':')), p});
    for (const std::string &p : batch.problems) print_error(p);
    std::set<std::string> printed;
    for (std::size_t i = 0; i < batch.inputs.size(); ++i) {
        const ReadFile &file = batch.files[i];
        if (!file.passed_over.empty()) {
            print_error(printable(batch.inputs[i].path, batch.inputs[i].path.size()) + ": " +
                        file.passed_over);
        }
        for (const std::string &line : file.left_out) {
            if (printed.insert(line).second) print_error(line);
        }
        for (const std::string &line : file.errors) {
            if (printed.insert(line).second) print_error(line);
        }
        if (!file.errors.empty()) rejected.push_back({batch.inputs[i].path, file.errors.back()});
    }
    for (std::size_t a = 0; a < batch.arguments.size(); ++a) {
        if (!nothing_read_from(batch, a)) continue;
        const std::string line =
            batch.arguments[a] + ": (directory): no session or sample files found";
        print_error(line);
        rejected.push_back({batch.arguments[a], line});
    }
    return rejected;
}

// ---- analyse: evaluating --------------------------------------------------------

// The sessions in order of first use, each with its reference evaluated.
std::vector<EvaluatedSession> evaluate_sessions(const Batch &batch, unsigned jobs,
                                                std::map<const SessionData *, std::size_t> &index) {
    std::vector<std::shared_ptr<const SessionData>> used;
    for (const ReadFile &file : batch.files) {
        if (file.session && index.emplace(file.session.get(), used.size()).second) {
            used.push_back(file.session);
        }
    }
    std::vector<EvaluatedSession> evaluated(used.size());
    run_with_progress("references", used.size(), jobs, [&](std::size_t s) {
        evaluated[s].session = used[s];
        evaluated[s].reference = evaluate_reference(*used[s]);
    });
    return evaluated;
}

// Every measurement in input order, with the blocks of the table.
struct Measurement {
    std::size_t session;
    const SampleData *sample;
};

std::vector<Measurement> list_measurements(const Batch &batch,
                                           const std::map<const SessionData *, std::size_t> &index,
                                           AnalysisReport &report) {
    std::vector<Measurement> work;
    for (const ReadFile &file : batch.files) {
        if (!file.session) continue;
        const std::size_t s = index.at(file.session.get());
        if (report.blocks.empty() || report.blocks.back().session != s) {
            report.blocks.push_back({s, {}});
        }
        auto add = [&](const SampleData &sample) {
            report.blocks.back().measurements.push_back(work.size());
            work.push_back({s, &sample});
        };
        if (file.is_session) {
            for (const SampleData &sample : file.session->samples) add(sample);
        } else {
            add(*file.sample);
        }
    }
    return work;
}

AnalysisReport evaluate_batch(const Batch &batch, unsigned jobs) {
    std::map<const SessionData *, std::size_t> index;
    const std::vector<EvaluatedSession> evaluated = evaluate_sessions(batch, jobs, index);
    AnalysisReport report;
    report.library_version = library_version();
    for (const EvaluatedSession &e : evaluated) report.sessions.push_back(session_block(e));
    const std::vector<Measurement> work = list_measurements(batch, index, report);
    report.measurements.resize(work.size());
    run_with_progress("measurements", work.size(), jobs, [&](std::size_t i) {
        report.measurements[i] = evaluate_sample(evaluated[work[i].session], *work[i].sample);
    });
    for (const Measurement &w : work) report.measurement_session.push_back(w.session);
    return report;
}

int analysis_status(const AnalysisReport &report, bool samples_left_out) {
    if (!report.rejected.empty() || samples_left_out) return exit_bad_input;
    for (const SessionBlock &s : report.sessions) {
        if (!s.reference.codes.empty()) return exit_findings;
    }
    for (const MeasurementResult &m : report.measurements) {
        if (!m.codes.empty()) return exit_findings;
    }
    return exit_clean;
}

// Read every file, evaluate what was read, report, and say how it went.
int analyse(const Options &options) {
    if (std::count(options.inputs.begin(), options.inputs.end(), standard_stream) > 1) {
        print_error("orvane: standard input (-) can be read only once");
        return exit_bad_input;
    }
    std::shared_ptr<const Calibration> override_calibration;
    try {
        override_calibration = calibration_override(options);
    } catch (const InputError &e) {
        print_error(e.what());
        return exit_bad_input;
    }
    Batch batch;
    read_batch(batch, options, override_calibration);
    const std::vector<Rejected> rejected = report_reading(batch);
    AnalysisReport report = evaluate_batch(batch, options.jobs);
    report.rejected = rejected;
    if (report.sessions.empty()) return exit_bad_input;  // nothing evaluated: no output at all
    const bool samples_left_out =
        std::any_of(batch.files.begin(), batch.files.end(),
                    [](const ReadFile &file) { return !file.left_out.empty(); });
    return deliver(render_analysis(report, options.format()), options,
                   analysis_status(report, samples_left_out));
}

// ---- The single-file commands ---------------------------------------------------

// Runs one evaluation on an evaluation thread (the library's scratch
// memory needs its large stack).
template <typename Fn>
void on_evaluation_thread(Fn &&fn) {
    run_parallel(1, 1, [&](std::size_t) { fn(); });
}

int reference(const Options &options) {
    const std::string &name = input_name(options.inputs.at(0));
    PlainCalibrationLoader calibrations;
    SessionData session;
    try {
        const json document = read_input_document(options.inputs.at(0));
        session = parse_session(Node(document, name), calibrations);
    } catch (const InputError &e) {
        print_error(e.what());
        return exit_bad_input;
    }
    EvaluatedSession evaluated;
    evaluated.session = std::make_shared<const SessionData>(std::move(session));
    on_evaluation_thread([&] { evaluated.reference = evaluate_reference(*evaluated.session); });
    const SessionBlock block = session_block(evaluated);
    const int status = block.reference.codes.empty() ? exit_clean : exit_findings;
    return deliver(render_reference(block, evaluated.session->instrument.pixel_axis,
                                    options.format()),
                   options, status);
}

int benchtop(const Options &options) {
    const std::string &path = input_name(options.inputs.at(0));
    std::shared_ptr<const SessionData> session;
    BenchtopData run;
    try {
        const std::shared_ptr<const Calibration> override_calibration =
            calibration_override(options);
        const json document = read_input_document(options.inputs.at(0));
        const Node node(document, path);
        const std::string session_path = benchtop_session_path(node);
        PlainCalibrationLoader calibrations;
        session = load_named_session(node, session_path, [&] {
            return std::make_shared<const SessionData>(
                read_session_file(session_path, calibrations, override_calibration));
        });
        run = parse_benchtop(node, *session);
    } catch (const InputError &e) {
        print_error(e.what());
        return exit_bad_input;
    }
    EvaluatedSession evaluated;
    evaluated.session = session;
    BenchtopResult result;
    on_evaluation_thread([&] {
        evaluated.reference = evaluate_reference(*session);
        result = evaluate_benchtop(evaluated, run);
    });
    int status = evaluated.reference.codes.empty() ? exit_clean : exit_findings;
    for (const MeasurementResult &m : result.measurements) {
        if (!m.codes.empty()) status = exit_findings;
    }
    return deliver(render_benchtop(result, run, session_block(evaluated), options.format()),
                   options, status);
}

int diagnostics(const Options &options) {
    DiagnosticsData data;
    try {
        const std::string &path = input_name(options.inputs.at(0));
        const json document = read_input_document(options.inputs.at(0));
        data = parse_diagnostics(Node(document, path));
    } catch (const InputError &e) {
        print_error(e.what());
        return exit_bad_input;
    }
    DiagnosticsResult result;
    on_evaluation_thread([&] { result = evaluate_diagnostics(data); });
    int status = exit_clean;
    for (std::uint32_t flag : result.flags) {
        if (flag != 1) status = exit_findings;
    }
    return deliver(render_diagnostics(result, data, options.format()), options, status);
}

// The codes named on the command line, or the whole catalogue.
int codes(const Options &options) {
    if (options.codes.empty()) {
        return deliver(render_codes(all_codes(), options.format()), options, exit_clean);
    }
    std::vector<CodeInfo> chosen;
    for (const std::string &text : options.codes) {
        std::uint32_t code = 0;
        const bool digits = !text.empty() && text.size() <= 9 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        if (digits) code = static_cast<std::uint32_t>(std::stoul(text));
        if (!digits || !is_known_code(code)) {
            print_error("orvane: codes: " + printable(text) +
                        " is not a quality code (orvane codes lists them all)");
            return exit_bad_input;
        }
        chosen.push_back(code_info(code));
    }
    return deliver(render_codes(chosen, options.format()), options, exit_clean);
}

// ---- The command line -----------------------------------------------------------

// A path below the working directory is shown relative to it.
std::string shown_path(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path relative =
        std::filesystem::relative(path, std::filesystem::current_path(ec), ec);
    if (ec || relative.empty() || *relative.begin() == "..") return path;
    return relative.generic_string();
}

// Every --help ends with this.
constexpr const char *exit_status_help =
    "\nExit status:\n"
    "  0    every measurement evaluated and none raised a code (every diagnostic passed)\n"
    "  1    every file evaluated; some reference or sample raised codes (or a diagnostic "
    "failed)\n"
    "  2    bad input or usage: a file could not be read or broke a rule of its format, an "
    "option was wrong, or the results could not be written\n"
    "  130  interrupted (Ctrl-C): stopped at once, nothing written\n"
    "\nA FILE of - is standard input; --out - is standard output.";

void add_output_options(CLI::App *command, Options &options) {
    CLI::Option *json_flag = command->add_flag("--json", options.json, "write the results as JSON");
    CLI::Option *csv_flag = command->add_flag("--csv", options.csv, "write the results as CSV");
    json_flag->excludes(csv_flag);
    command->add_option("--out", options.out,
                        "write the results to FILE, replaced in one step (never a partial file)")
        ->type_name("FILE");
}

// A command that reads one file.
CLI::App *add_file_command(CLI::App &app, const char *name, const char *description,
                           const char *file_description, Options &options) {
    CLI::App *command = app.add_subcommand(name, description);
    command->add_option("file", options.inputs, file_description)
        ->required()
        ->expected(1)
        ->type_name("FILE");
    return command;
}

struct Commands {
    CLI::App *analyse, *reference, *benchtop, *diagnostics, *codes, *version;
};

Commands add_commands(CLI::App &app, Options &options) {
    Commands c{};
    c.analyse = app.add_subcommand(
        "analyse", "evaluate sessions and samples: the reference, then every sample");
    c.analyse->alias("analyze");
    c.analyse->add_option("files", options.inputs,
                          "session files, sample files, or directories of them")
        ->required()
        ->type_name("FILE");
    c.analyse->add_option("--jobs,-j", options.jobs, "evaluate on N threads (default 1)")
        ->check(CLI::Range(1, 256))
        ->type_name("N");
    c.analyse->add_option("--calibration", options.calibration,
                          "evaluate with this calibration file instead of the sessions' own")
        ->type_name("FILE");
    c.reference = add_file_command(app, "reference",
                                   "evaluate the reference measurement of a session",
                                   "session file", options);
    c.benchtop = add_file_command(app, "benchtop",
                                  "evaluate a benchtop run: results, outliers, statistics, "
                                  "auto-stop, kernel temperature, hectolitre weight",
                                  "benchtop file", options);
    c.benchtop->add_option("--calibration", options.calibration,
                           "evaluate with this calibration file instead of the session's")
        ->type_name("FILE");
    c.diagnostics = add_file_command(
        app, "diagnostics", "run the temperature, spectrum level and noise level diagnostics",
        "diagnostics file", options);
    c.codes = app.add_subcommand(
        "codes", "list every quality code with its flag bit and meaning, or just the codes given");
    c.codes->add_option("code", options.codes, "the codes to describe (default: all)")
        ->type_name("CODE");
    c.version = app.add_subcommand("version", "show the program and library versions");
    for (CLI::App *command :
         {c.analyse, c.reference, c.benchtop, c.diagnostics, c.codes, c.version}) {
        add_output_options(command, options);
    }
    return c;
}

// The status of a command line that does not run a command (help, version,
// a usage error), or nullopt.
std::optional<int> parse(CLI::App &app, int argc, char **argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string message = e.what();
        std::replace(message.begin(), message.end(), '\n', ' ');
        print_error("orvane: " + message + " (see orvane --help)");
        return exit_bad_input;
    }
    return std::nullopt;
}

int run(const CLI::App &app, const Commands &c, Options &options) {
    if (!options.out.empty() && options.out != standard_stream) {
        try {
            check_output_path(options.out);
        } catch (const std::exception &e) {
            print_error(std::string("orvane: ") + e.what());
            return exit_bad_input;
        }
    }
    if (c.analyse->parsed()) return analyse(options);
    if (c.reference->parsed()) return reference(options);
    if (c.benchtop->parsed()) return benchtop(options);
    if (c.diagnostics->parsed()) return diagnostics(options);
    if (c.codes->parsed()) return codes(options);
    if (c.version->parsed()) {
        return deliver(render_version(ORVANE_CLI_VERSION, library_version(), options.format()),
                       options, exit_clean);
    }
    const std::string example =
        example_session(ORVANE_EXAMPLES_FROM_BINDIR, ORVANE_EXAMPLE_SESSION);
    if (example.empty()) {
        std::fputs(app.help().c_str(), stderr);
        print_error("orvane: the bundled example session is not installed: give a command");
        return exit_bad_input;
    }
    options.inputs = {shown_path(example)};
    return analyse(options);
}

}  // namespace

int run_command_line(int argc, char **argv) {
    exit_on_interrupt();
    CLI::App app{"orvane: evaluates recorded measurements of the grain analyser exactly as the "
                 "instrument does.\nWith no command it evaluates the bundled example session.",
                 "orvane"};
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", std::string("orvane ") + ORVANE_CLI_VERSION);
    app.footer(exit_status_help);  // before the commands, which take it over
    Options options;
    const Commands commands = add_commands(app, options);
    if (const std::optional<int> status = parse(app, argc, argv)) return *status;
    try {
        return run(app, commands, options);
    } catch (const InputError &e) {
        print_error(e.what());
    } catch (const std::exception &e) {
        print_error(std::string("orvane: ") + e.what());
    }
    return exit_bad_input;
}

}  // namespace orvane_cli

#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "evaluate.h"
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

namespace orvane_cli {

namespace {

struct Options {
    bool json = false, csv = false;
    std::string out;
    unsigned jobs = 1;
    std::string calibration;
    std::string composition;  // analyse --composition
    std::vector<std::string> inputs;

    Format format() const { return json ? Format::as_json : csv ? Format::as_csv : Format::table; }
};

void print_error(const std::string &line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// Writes the results where the options say; a failure to write is an
// input/output problem of the run (exit status 2).
int deliver(const std::string &text, const Options &options, int status) {
    if (!options.out.empty()) {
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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(key_of(path));
            if (it == entries_.end()) {
                future = promise.get_future().share();
                entries_.emplace(key_of(path), future);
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

struct Input {
    std::string path;
    bool from_directory = false;
    std::size_t argument = 0;  // the command-line argument it came from
};

// Files and directories as given; a directory stands for the .json files
// below it, in name order.
std::vector<Input> expand_inputs(const std::vector<std::string> &arguments,
                                 std::vector<std::string> &problems) {
    std::vector<Input> inputs;
    for (std::size_t a = 0; a < arguments.size(); ++a) {
        const std::string &argument = arguments[a];
        std::error_code ec;
        if (!std::filesystem::is_directory(argument, ec)) {
            inputs.push_back({argument, false, a});
            continue;
        }
        std::vector<std::string> found;
        std::filesystem::recursive_directory_iterator it(argument, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file(ec) && it->path().extension() == ".json") {
                found.push_back(it->path().lexically_normal().string());
            }
        }
        if (ec) {
            problems.push_back(argument + ": (directory): cannot be read (" + ec.message() + ")");
            continue;
        }
        std::sort(found.begin(), found.end());
        for (const std::string &f : found) inputs.push_back({f, true, a});
    }
    return inputs;
}

// The "format" of a document when it has a text there, else "".
std::string peek_format(const json &document) {
    if (!document.is_object()) return "";
    auto it = document.find("format");
    return it != document.end() && it->is_string() ? it->get<std::string>() : "";
}

int analyse(const Options &options) {
    std::vector<std::string> problems;
    const std::vector<Input> inputs = expand_inputs(options.inputs, problems);
    std::vector<Rejected> rejected;
    for (const std::string &p : problems) rejected.push_back({p.substr(0, p.find(':')), p});

    std::shared_ptr<const Calibration> override_calibration;
    std::optional<CompositionData> composition;
    try {
        override_calibration = calibration_override(options);
        if (!options.composition.empty()) composition = read_composition_file(options.composition);
    } catch (const InputError &e) {
        print_error(e.what());
        return exit_bad_input;
    }

    CachedCalibrations calibrations;
    OnceCache<SessionData> sessions;
    const SessionSource load_session = [&](const std::string &path, const json *document) {
        return sessions.get(path, [&]() -> std::shared_ptr<const SessionData> {
            if (document) {
                return std::make_shared<const SessionData>(
                    parse_session(Node(*document, path), calibrations, override_calibration));
            }
            return std::make_shared<const SessionData>(
                read_session_file(path, calibrations, override_calibration));
        });
    };

    // Reading and checking every file.
    struct Parsed {
        bool skipped = false;
        std::shared_ptr<const SessionData> session;
        bool is_session = false;
        std::optional<SampleData> sample;
        std::vector<std::string> errors;
    };
    std::vector<Parsed> parsed(inputs.size());
    run_with_progress("files", inputs.size(), options.jobs, [&](std::size_t i) {
        const Input &input = inputs[i];
        Parsed &p = parsed[i];
        try {
            const json document = read_json_file(input.path);
            const std::string format = peek_format(document);
            if (input.from_directory && format != session_format && format != sample_format) {
                p.skipped = true;  // calibrations and other files beside the measurements
                return;
            }
            AnalysisInput read;
            try {
                read = read_analysis_input(input.path, document, load_session);
            } catch (const InputError &e) {
                // A sample whose session has errors: the session's line,
                // then the sample's own.
                if (format != sample_format || e.file() == input.path) throw;
                p.errors.push_back(e.what());
                throw InputError(input.path, "session",
                                 "cannot be evaluated (\"" + printable(e.file()) + "\" has errors)");
            }
            p.session = read.session;
            p.is_session = !read.sample;
            p.sample = std::move(read.sample);
        } catch (const InputError &e) {
            p.errors.push_back(e.what());
            p.session = nullptr;
        }
    });

    std::set<std::string> printed;
    for (const std::string &p : problems) print_error(p);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (const std::string &line : parsed[i].errors) {
            if (printed.insert(line).second) print_error(line);
        }
        if (!parsed[i].errors.empty()) rejected.push_back({inputs[i].path, parsed[i].errors.back()});
    }
    // A directory without a single session or sample file is an error.
    for (std::size_t a = 0; a < options.inputs.size(); ++a) {
        std::error_code ec;
        if (!std::filesystem::is_directory(options.inputs[a], ec)) continue;
        bool any = false;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            any = any || (inputs[i].argument == a && !parsed[i].skipped);
        }
        if (!any) {
            const std::string line =
                options.inputs[a] + ": (directory): no session or sample files found";
            print_error(line);
            rejected.push_back({options.inputs[a], line});
        }
    }

    // The sessions in order of first use, each with its reference evaluated.
    std::vector<std::shared_ptr<const SessionData>> used;
    std::map<const SessionData *, std::size_t> index;
    for (const Parsed &p : parsed) {
        if (p.session && index.emplace(p.session.get(), used.size()).second) {
            used.push_back(p.session);
        }
    }
    std::vector<EvaluatedSession> evaluated(used.size());
    run_with_progress("references", used.size(), options.jobs, [&](std::size_t s) {
        evaluated[s].session = used[s];
        evaluated[s].reference = evaluate_reference(*used[s]);
    });

    // Every measurement, in input order.
    struct Work {
        std::size_t session;
        const SampleData *sample;
    };
    AnalysisReport report;
    report.library_version = library_version();
    for (const EvaluatedSession &e : evaluated) report.sessions.push_back(session_block(e));
    std::vector<Work> work;
    for (const Parsed &p : parsed) {
        if (!p.session) continue;
        const std::size_t s = index.at(p.session.get());
        if (report.blocks.empty() || report.blocks.back().session != s) {
            report.blocks.push_back({s, {}});
        }
        auto add = [&](const SampleData &sample) {
            report.blocks.back().measurements.push_back(work.size());
            work.push_back({s, &sample});
        };
        if (p.is_session) {
            for (const SampleData &sample : p.session->samples) add(sample);
        } else {
            add(*p.sample);
        }
    }
    report.measurements.resize(work.size());
    run_with_progress("measurements", work.size(), options.jobs, [&](std::size_t i) {
        report.measurements[i] = evaluate_sample(evaluated[work[i].session], *work[i].sample);
    });
    for (const Work &w : work) report.measurement_session.push_back(w.session);
    report.rejected = rejected;
    if (composition) report.composition = &*composition;

    if (used.empty()) return exit_bad_input;  // nothing evaluated: no output at all
    int status = exit_clean;
    for (const SessionBlock &s : report.sessions) {
        if (!s.reference.codes.empty()) status = exit_findings;
    }
    for (const MeasurementResult &m : report.measurements) {
        if (!m.codes.empty()) status = exit_findings;
    }
    if (!rejected.empty()) status = exit_bad_input;
    return deliver(render_analysis(report, options.format()), options, status);
}

// Runs one evaluation on an evaluation thread (the library's scratch
// memory needs its large stack).
template <typename Fn>
void on_evaluation_thread(Fn &&fn) {
    run_parallel(1, 1, [&](std::size_t) { fn(); });
}

int reference(const Options &options) {
    PlainCalibrationLoader calibrations;
    SessionData session;
    try {
        session = read_session_file(options.inputs.at(0), calibrations);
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
    const std::string &path = options.inputs.at(0);
    std::shared_ptr<const SessionData> session;
    BenchtopData run;
    try {
        const std::shared_ptr<const Calibration> override_calibration =
            calibration_override(options);
        const json document = read_json_file(path);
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
        const std::string &path = options.inputs.at(0);
        const json document = read_json_file(path);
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

// A path below the working directory is shown relative to it.
std::string shown_path(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path relative =
        std::filesystem::relative(path, std::filesystem::current_path(ec), ec);
    if (ec || relative.empty() || *relative.begin() == "..") return path;
    return relative.string();
}

void add_output_options(CLI::App *command, Options &options) {
    CLI::Option *json_flag = command->add_flag("--json", options.json, "write the results as JSON");
    CLI::Option *csv_flag = command->add_flag("--csv", options.csv, "write the results as CSV");
    json_flag->excludes(csv_flag);
    command->add_option("--out", options.out,
                        "write the results to FILE, replaced in one step (never a partial file)")
        ->type_name("FILE");
}

}  // namespace

int run_command_line(int argc, char **argv) {
    CLI::App app{"orvane: evaluates recorded measurements of the grain analyser exactly as the "
                 "instrument does.\nWith no command it evaluates the bundled example session.",
                 "orvane"};
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", std::string("orvane ") + ORVANE_CLI_VERSION);
    Options options;

    CLI::App *analyse_command = app.add_subcommand(
        "analyse", "evaluate sessions and samples: the reference, then every sample");
    analyse_command->alias("analyze");
    analyse_command->add_option("files", options.inputs,
                                "session files, sample files, or directories of them")
        ->required()
        ->type_name("FILE");
    analyse_command->add_option("--jobs,-j", options.jobs, "evaluate on N threads (default 1)")
        ->check(CLI::Range(1, 256))
        ->type_name("N");
    analyse_command->add_option("--calibration", options.calibration,
                                "evaluate with this calibration file instead of the sessions' own")
        ->type_name("FILE");
    analyse_command->add_option("--composition", options.composition,
                                "show the known composition of the samples in this file and "
                                "the errors of the results")
        ->type_name("FILE");
    add_output_options(analyse_command, options);

    CLI::App *reference_command =
        app.add_subcommand("reference", "evaluate the reference measurement of a session");
    reference_command->add_option("file", options.inputs, "session file")
        ->required()
        ->expected(1)
        ->type_name("FILE");
    add_output_options(reference_command, options);

    CLI::App *benchtop_command = app.add_subcommand(
        "benchtop", "evaluate a benchtop run: results, outliers, statistics, auto-stop, "
                    "kernel temperature, hectolitre weight");
    benchtop_command->add_option("file", options.inputs, "benchtop file")
        ->required()
        ->expected(1)
        ->type_name("FILE");
    benchtop_command->add_option("--calibration", options.calibration,
                                 "evaluate with this calibration file instead of the session's")
        ->type_name("FILE");
    add_output_options(benchtop_command, options);

    CLI::App *diagnostics_command = app.add_subcommand(
        "diagnostics", "run the temperature, spectrum level and noise level diagnostics");
    diagnostics_command->add_option("file", options.inputs, "diagnostics file")
        ->required()
        ->expected(1)
        ->type_name("FILE");
    add_output_options(diagnostics_command, options);

    CLI::App *codes_command =
        app.add_subcommand("codes", "list every quality code with its flag bit and meaning");
    add_output_options(codes_command, options);

    CLI::App *version_command = app.add_subcommand("version", "show the program and library versions");
    add_output_options(version_command, options);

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

    try {
        if (analyse_command->parsed()) return analyse(options);
        if (reference_command->parsed()) return reference(options);
        if (benchtop_command->parsed()) return benchtop(options);
        if (diagnostics_command->parsed()) return diagnostics(options);
        if (codes_command->parsed()) return deliver(render_codes(options.format()), options, exit_clean);
        if (version_command->parsed()) {
            return deliver(render_version(ORVANE_CLI_VERSION, library_version(), options.format()),
                           options, exit_clean);
        }
        options.inputs = {shown_path(ORVANE_EXAMPLE_SESSION)};
        return analyse(options);
    } catch (const InputError &e) {
        print_error(e.what());
    } catch (const std::exception &e) {
        print_error(std::string("orvane: ") + e.what());
    }
    return exit_bad_input;
}

}  // namespace orvane_cli

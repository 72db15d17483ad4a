/*
 * Turns a command line into one evaluation run and an exit status. run_command_line builds the
 * parser, whose command options write into a single Options object; parse then settles help,
 * version and usage errors, and run picks the handler for the chosen command. analyse and
 * other_command compute first and hand the finished text to deliver, which writes it to a file or
 * to standard output and replaces the status with exit_bad_input if that fails. Messages go to
 * standard error through print_error, so they never mix with results. Exceptions that escape a
 * handler end as status 2 at the top.
 */
#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "analysis.h"
#include "codes_text.h"
#include "evaluate.h"
#include "example_path.h"
#include "output_file.h"
#include "pool.h"
#include "progress.h"
#include "records.h"
#include "report.h"
#include "run_command.h"

#ifndef ORVANE_CLI_VERSION
#define ORVANE_CLI_VERSION "unknown"
#endif
#ifndef ORVANE_EXAMPLE_SESSION
// A relative path, so this fallback is resolved against the directory the program is started from.
#define ORVANE_EXAMPLE_SESSION "examples/data/session.json"
#endif
#ifndef ORVANE_EXAMPLES_FROM_BINDIR
// Joined to the directory of the running executable, not to the working directory.
#define ORVANE_EXAMPLES_FROM_BINDIR "../share/orvane/examples"
#endif

namespace orvane_cli {

namespace {

// One object serves every command: a run accepts at most one subcommand, so commands can share
// fields such as inputs without mixing their values.
struct Options {
    bool json = false, csv = false;
    std::string out;
    unsigned jobs = 1;
    std::string calibration;
    std::string composition;  // analyse --composition
    std::vector<std::string> inputs;
    std::vector<std::string> codes;  // of `orvane codes`
    // Held in MiB, as the user types it; run shifts it back to bytes, so 64 becomes 64 << 20 =
    // 67108864.
    std::uint64_t max_file_mib = default_file_size_limit >> 20;  // --max-file-size

    // The parser refuses --json together with --csv, so the order tested here never has to settle
    // a conflict. With neither flag the result is the table.
    Format format() const { return json ? Format::as_json : csv ? Format::as_csv : Format::table; }
};

void print_error(const std::string &line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// ---- Output ----------------------------------------------------------------------

// Writes the results where the options say; a failure to write is an
// input/output problem of the run (exit status 2).
// `more` (when given) follows text.
int deliver(const std::string &text, const Options &options, int status,
            const std::vector<std::string> *more = nullptr) {
    // An empty --out and - both mean standard output; anything else is a file name.
    if (!options.out.empty() && options.out != standard_stream) {
        try {
            write_file_atomically(options.out, text, more);
        } catch (const std::exception &e) {
            print_error(std::string("orvane: ") + e.what());
            return exit_bad_input;
        }
        // A successful write keeps the status of the evaluation, so a run with findings still ends
        // with 1 although its results were stored.
        return status;
    }
    if (!write_stdout(text, more)) {
        print_error("orvane: cannot write the results to standard output");
        return exit_bad_input;
    }
    return status;
}

// ---- analyse ----------------------------------------------------------------------

// What an analysis leaves when the program ends.
struct Kept {
    Kept *previous = nullptr;  // of an earlier call
    Analysis analysis;
    RenderedAnalysis text;
};

// Read every file, evaluate what was read, report, and say how it went.
int analyse(const Options &options) {
    AnalysisRequest request;
    request.inputs = options.inputs;
    request.calibration = options.calibration;
    request.composition = options.composition;
    request.jobs = options.jobs;
    request.progress = true;
    request.keep_sample_data = false;
    request.csv_rows = options.format() == Format::as_csv && options.composition.empty();
    // The program ends once the results are out: what the run holds goes
    // back with the process, far faster than freeing it object by object on
    // one thread (the pointer keeps it reachable for leak checkers).
    static Kept *kept = nullptr;
    Kept *const previous = kept;
    kept = new Kept;
    // Linking the earlier object keeps it reachable if analyse is called again; overwriting the
    // static pointer alone would lose it.
    kept->previous = previous;
    Analysis &analysis = kept->analysis;
    run_analysis(request, analysis, print_error);
    // Returning before deliver means that a file named by --out is not replaced when nothing could
    // be evaluated.
    if (!analysis.evaluated_any) return analysis.status;  // no output at all
    kept->text = render_analysis_parts(analysis.report, options.format(), options.jobs);
    return deliver(kept->text.text, options, analysis.status, kept->text.rows);
}

// ---- The other commands ----------------------------------------------------------

// reference, benchtop, diagnostics and codes: run, then the results where
// the options say.
int other_command(const char *command, const Options &options) {
    CommandRequest request;
    request.command = command;
    // The std::string makes this a comparison of text; two const char pointers would compare
    // addresses. The version command declares no arguments of its own, so it passes an empty
    // inputs list.
    request.arguments = command == std::string("codes") ? options.codes : options.inputs;
    request.calibration = options.calibration;
    const CommandResult result = run_command(request, print_error);
    if (!result.render) return result.status;  // no output at all
    return deliver(result.render(options.format()), options, result.status);
}

// ---- The command line -----------------------------------------------------------

// A path below the working directory is shown relative to it.
std::string shown_path(const std::string &path) {
    std::error_code ec;
    // The result is empty when no relative form exists, as between two Windows drives, and starts
    // with .. for a file outside the working directory; both keep the path as given. From
    // /home/work, /home/work/data/a.json becomes data/a.json.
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

// The parser keeps references into options, so that object must stay alive until parsing is done.
// The excludes call makes --json with --csv a usage error.
void add_output_options(CLI::App *command, Options &options) {
    CLI::Option *json_flag = command->add_flag("--json", options.json, "write the results as JSON");
    CLI::Option *csv_flag = command->add_flag("--csv", options.csv, "write the results as CSV");
    json_flag->excludes(csv_flag);
    command->add_option("--out", options.out,
                        "write the results to FILE, replaced in one step (never a partial file)")
        ->type_name("FILE");
}

// Every command that reads files refuses one larger than this.
void add_size_option(CLI::App *command, Options &options) {
    // The lower bound of 1 rules out a limit of zero, and the upper bound of 1 << 20 MiB becomes 1
    // << 40 bytes in run, well inside 64 bits.
    command->add_option("--max-file-size", options.max_file_mib,
                        "read no file larger than N MiB (default 64)")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 20))
        ->type_name("N");
}

// A command that reads one file.
CLI::App *add_file_command(CLI::App &app, const char *name, const char *description,
                           const char *file_description, Options &options) {
    CLI::App *command = app.add_subcommand(name, description);
    // required and expected(1) together turn both a missing file and a second one into usage
    // errors, so the handler gets exactly one input.
    command->add_option("file", options.inputs, file_description)
        ->required()
        ->expected(1)
        ->type_name("FILE");
    add_size_option(command, options);
    return command;
}

// Borrowed pointers: the parser owns the subcommands, so these are valid only while it lives. run
// asks them in turn whether they were parsed.
struct Commands {
    CLI::App *analyse, *reference, *benchtop, *diagnostics, *codes, *version;
};

// Declares the whole command tree. --calibration is offered by analyse and benchtop alone and the
// size limit by the commands that read files, while the closing loop gives the output options to
// all six; a new command must be added to that loop to get them.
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
    add_size_option(c.analyse, options);
    c.analyse->add_option("--composition", options.composition,
                          "show the known composition of the samples in this file and the "
                          "errors of the results")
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
    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must stand before it; otherwise a plain --help would be reported as a usage error with
    // status 2. For these requests app.exit prints the text and returns 0.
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
        // Joins a message of several lines into one, so that the hint about --help ends the same
        // line.
        std::replace(message.begin(), message.end(), '\n', ' ');
        print_error("orvane: " + message + " (see orvane --help)");
        return exit_bad_input;
    }
    return std::nullopt;
}

int run(const CLI::App &app, const Commands &c, Options &options) {
    // Must come before any handler runs: the handlers do not pass the size on in their requests,
    // so this call is what puts the option into effect.
    set_file_size_limit(options.max_file_mib << 20);
    // Refuses a bad output path before a possibly long evaluation whose results could not be
    // stored. deliver still handles failures that arise later.
    if (!options.out.empty() && options.out != standard_stream) {
        try {
            check_output_path(options.out);
        } catch (const std::exception &e) {
            print_error(std::string("orvane: ") + e.what());
            return exit_bad_input;
        }
    }
    if (c.analyse->parsed()) return analyse(options);
    if (c.reference->parsed()) return other_command("reference", options);
    if (c.benchtop->parsed()) return other_command("benchtop", options);
    if (c.diagnostics->parsed()) return other_command("diagnostics", options);
    if (c.codes->parsed()) return other_command("codes", options);
    if (c.version->parsed()) return other_command("version", options);
    // Reached only when no subcommand was parsed. The output options belong to the subcommands, so
    // this run keeps the defaults: table format, one thread, standard output.
    const std::string example =
        example_session(ORVANE_EXAMPLES_FROM_BINDIR, ORVANE_EXAMPLE_SESSION);
    if (example.empty()) {
        // Help goes to standard error here because this is a failure, and standard output stays
        // empty.
        std::fputs(app.help().c_str(), stderr);
        print_error("orvane: the bundled example session is not installed: give a command");
        return exit_bad_input;
    }
    // The shortened path still opens, as it is relative to the working directory of this same
    // process.
    options.inputs = {shown_path(example)};
    return analyse(options);
}

}  // namespace

// Both process-wide set-up calls come before parsing, and so before any evaluation begins.
int run_command_line(int argc, char **argv) {
    exit_on_interrupt();
    give_threads_own_descriptors();
    CLI::App app{"orvane: evaluates recorded measurements of the grain analyser exactly as the "
                 "instrument does.\nWith no command it evaluates the bundled example session.",
                 "orvane"};
    // Zero commands are allowed so that a bare orvane reaches the example branch of run; two
    // commands are a usage error.
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", std::string("orvane ") + ORVANE_CLI_VERSION);
    app.footer(exit_status_help);  // before the commands, which take it over
    Options options;
    const Commands commands = add_commands(app, options);
    if (const std::optional<int> status = parse(app, argc, argv)) return *status;
    // Handlers are tried in order, so InputError stands before the general one; its message is
    // printed without the orvane: prefix. Both fall through to the last return, which gives status
    // 2.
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

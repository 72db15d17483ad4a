/*
 * Turns a request into an exit status and a function that renders the results later. run_command
 * checks the argument count and picks a handler. The handlers that take a file parse it inside a
 * try block, evaluate it on an evaluation thread and derive the status from the codes or flags
 * that come back. Their render functions run after the handler has returned, so they hold the data
 * through shared pointers. An input problem goes to the error sink as one message and ends in a
 * default CommandResult: status 2 with no render function.
 */
#include "run_command.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "codes_text.h"
#include "commands.h"
#include "evaluate.h"
#include "pool.h"
#include "records.h"

#ifndef ORVANE_CLI_VERSION
// Used when the build does not define the version itself.
#define ORVANE_CLI_VERSION "unknown"
#endif

namespace orvane_cli {

namespace {

const std::string &input_name(const std::string &argument) {
    return argument == standard_stream ? standard_input_name : argument;
}

// The document of an input argument: a file, or standard input for `-`.
json read_input_document(const std::string &argument) {
    return argument == standard_stream ? read_standard_input() : read_json_file(argument);
}

// Runs one evaluation on an evaluation thread (the library's scratch
// memory needs its large stack).
template <typename Fn>
void on_evaluation_thread(Fn &&fn) {
    // One job on one thread. Callers pass lambdas that capture locals by reference and read the
    // results on the next line, so this relies on run_parallel returning only once the job is
    // done.
    run_parallel(1, 1, [&](std::size_t) { fn(); });
}

CommandResult reference(const std::string &argument, const ErrorSink &error) {
    const std::string &name = input_name(argument);
    PlainCalibrationLoader calibrations;
    SessionData session;
    try {
        const json document = read_input_document(argument);
        session = parse_session(Node(document, name), calibrations);
    } catch (const InputError &e) {
        error(e.what());
        return {};
    }
    // The local session is moved from here on; later steps must go through evaluated->session.
    auto evaluated = std::make_shared<EvaluatedSession>();
    evaluated->session = std::make_shared<const SessionData>(std::move(session));
    on_evaluation_thread([&] { evaluated->reference = evaluate_reference(*evaluated->session); });
    auto block = std::make_shared<const SessionBlock>(session_block(*evaluated));
    const int status = block->reference.codes.empty() ? exit_clean : exit_findings;
    // The block alone is not enough for rendering: the pixel axis is read from the session, so the
    // function keeps both alive.
    return {status, [evaluated, block](Format format) {
                return render_reference(*block, evaluated->session->instrument.pixel_axis, format);
            }};
}

CommandResult benchtop(const std::string &argument, const std::string &calibration,
                       const ErrorSink &error) {
    const std::string &path = input_name(argument);
    std::shared_ptr<const SessionData> session;
    auto run = std::make_shared<BenchtopData>();
    try {
        // Read before the input document, so when both files are bad only the calibration's error
        // is reported. It stays null when no replacement was named.
        const std::shared_ptr<const Calibration> override_calibration =
            calibration.empty() ? nullptr : read_calibration_file(calibration);
        const json document = read_input_document(argument);
        const Node node(document, path);
        const std::string session_path = benchtop_session_path(node);
        PlainCalibrationLoader calibrations;
        // parse_benchtop takes the loaded session, so this has to come before it.
        session = load_named_session(node, session_path, [&] {
            return std::make_shared<const SessionData>(
                read_session_file(session_path, calibrations, override_calibration));
        });
        *run = parse_benchtop(node, *session);
    } catch (const InputError &e) {
        error(e.what());
        return {};
    }
    auto evaluated = std::make_shared<EvaluatedSession>();
    evaluated->session = session;
    auto result = std::make_shared<BenchtopResult>();
    on_evaluation_thread([&] {
        // evaluate_benchtop receives the whole EvaluatedSession, so the reference result must be
        // stored in it first; in the other order it would be handed an unfilled one.
        evaluated->reference = evaluate_reference(*session);
        *result = evaluate_benchtop(*evaluated, *run);
    });
    // Findings can come from the reference or from a measurement: a clean reference with one
    // flagged measurement out of five still gives exit_findings.
    int status = evaluated->reference.codes.empty() ? exit_clean : exit_findings;
    for (const MeasurementResult &m : result->measurements) {
        if (!m.codes.empty()) status = exit_findings;
    }
    auto block = std::make_shared<const SessionBlock>(session_block(*evaluated));
    return {status, [result, run, block](Format format) {
                return render_benchtop(*result, *run, *block, format);
            }};
}

CommandResult diagnostics(const std::string &argument, const ErrorSink &error) {
    auto data = std::make_shared<DiagnosticsData>();
    try {
        const std::string &path = input_name(argument);
        const json document = read_input_document(argument);
        *data = parse_diagnostics(Node(document, path));
    } catch (const InputError &e) {
        error(e.what());
        return {};
    }
    auto result = std::make_shared<DiagnosticsResult>();
    on_evaluation_thread([&] { *result = evaluate_diagnostics(*data); });
    int status = exit_clean;
    // Only the value 1 counts as a pass. Flags of 1, 0, 1 give exit_findings, and so would 1, 2,
    // 1.
    for (std::uint32_t flag : result->flags) {
        if (flag != 1) status = exit_findings;
    }
    return {status,
            [result, data](Format format) { return render_diagnostics(*result, *data, format); }};
}

// The codes named, or the whole catalogue.
CommandResult codes(const std::vector<std::string> &arguments, const ErrorSink &error) {
    auto chosen = std::make_shared<std::vector<CodeInfo>>();
    if (arguments.empty()) *chosen = all_codes();
    // Codes keep the order given, and a repeated one is listed twice. The first bad argument ends
    // the command, dropping those already chosen.
    for (const std::string &text : arguments) {
        std::uint32_t code = 0;
        // Nine digits at most keep the value within 32 bits: 999999999 fits, while 9999999999
        // would not. Signs and spaces are refused, but leading zeros pass, so 007 is looked up as
        // 7.
        const bool digits = !text.empty() && text.size() <= 9 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        if (digits) code = static_cast<std::uint32_t>(std::stoul(text));
        // When digits is false, code is still 0 and is not looked up.
        if (!digits || !is_known_code(code)) {
            error("orvane: codes: " + printable(text) +
                  " is not a quality code (orvane codes lists them all)");
            return {};
        }
        chosen->push_back(code_info(code));
    }
    return {exit_clean, [chosen](Format format) { return render_codes(*chosen, format); }};
}

}  // namespace

CommandResult run_command(const CommandRequest &request, const ErrorSink &error) {
    const std::string &command = request.command;
    const std::size_t count = request.arguments.size();
    const bool one_file =
        command == "reference" || command == "benchtop" || command == "diagnostics";
    // The handlers below read arguments[0], which is valid only because of this check.
    if (one_file && count != 1) {
        error("orvane: " + command + ": expected one FILE, found " + std::to_string(count));
        return {};
    }
    if (command == "reference") return reference(request.arguments[0], error);
    if (command == "benchtop") return benchtop(request.arguments[0], request.calibration, error);
    if (command == "diagnostics") return diagnostics(request.arguments[0], error);
    if (command == "codes") return codes(request.arguments, error);
    if (command == "version" && count == 0) {
        // Both strings are fetched now and copied into the function, so rendering needs no further
        // library call.
        const std::string program = ORVANE_CLI_VERSION, library = library_version();
        return {exit_clean, [program, library](Format format) {
                    return render_version(program, library, format);
                }};
    }
    if (command == "version") {
        error("orvane: version: expected no arguments, found " + std::to_string(count));
        return {};
    }
    error("orvane: unknown command \"" + printable(command) + "\"");
    return {};
}

}  // namespace orvane_cli
